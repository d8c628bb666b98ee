// SPDX-License-Identifier: Apache-2.0
// The harnesses' own assertion: a broken property ends the run as a crash,
// so that libFuzzer keeps the input that showed it.
#ifndef OXA_FUZZ_CHECK_H_
#define OXA_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

#endif  // OXA_FUZZ_CHECK_H_
