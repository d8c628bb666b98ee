// SPDX-License-Identifier: Apache-2.0
// Prepares the cipher once per test program, before any test prepares a key.
#ifndef OXA_TESTS_SUPPORT_TWOFISH_ENV_H_
#define OXA_TESTS_SUPPORT_TWOFISH_ENV_H_

#include <gtest/gtest.h>

#include "foundation/twofish.h"

class TwofishEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Twofish_initialise(); }
};

inline ::testing::Environment* const kTwofishEnvironment =
    ::testing::AddGlobalTestEnvironment(new TwofishEnvironment);

#endif  // OXA_TESTS_SUPPORT_TWOFISH_ENV_H_
