// SPDX-License-Identifier: Apache-2.0
// A decoded reply built from plain text, for the client's reply handling.
#ifndef OXA_TESTS_SUPPORT_REPLY_H_
#define OXA_TESTS_SUPPORT_REPLY_H_

#include <string>
#include <vector>

#include "tests/support/text.h"
#include "tools/oxaq/client.h"

inline Reply MakeReply(const std::string& code, const std::vector<std::string>& lines) {
  Reply r;
  r.code = S(code);
  for (const std::string& l : lines) r.lines.push_back(S(l));
  return r;
}

#endif  // OXA_TESTS_SUPPORT_REPLY_H_
