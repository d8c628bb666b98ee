// SPDX-License-Identifier: Apache-2.0
// oxa-reference man|readme: prints the part of oxa-commands(7) or of the
// README that is generated from the command reference.
#include <cstdio>
#include <cstring>

#include "tools/oxaq/reference_text.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "man") == 0) {
    std::fputs(ManReference().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "readme") == 0) {
    std::fputs(ReadmeReference().c_str(), stdout);
    return 0;
  }
  std::fputs("Usage: oxa-reference man|readme\n", stderr);
  return 2;
}
