// SPDX-License-Identifier: Apache-2.0
#include "protocol/prepared_password.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "protocol/packet.h"
#include "tests/support/text.h"
#include "tests/support/twofish_env.h"

namespace {

// Checks that a PreparedPassword holds the same proof and cipher key that EncodePswd and
// EncodeData derive from the text, and that CurrentPassword hands out one object until the
// password in OXASettings changes. UsePassword publishes a whole new settings object, even when
// the password stays the same.
void UsePassword(const char* password) {
  TOXASettings s;
  s.password = password;
  s.comment = "first";
  OXASettings.Publish(s);
}

TEST(PreparedPasswordTest, HoldsTheProofAndTheKeyOfItsPassword) {
  for (const char* password : {"e2e-secret", "", "x"}) {
    SCOPED_TRACE(password);
    const PreparedPassword prepared{String(password)};
    EXPECT_EQ(Str(prepared.password()), password);
    EXPECT_EQ(Str(prepared.proof()), Str(EncodePswd(String(password))));
    const String session_key("a session key");
    // Enciphered from the password's text and deciphered with the prepared key, so the two
    // derivations have to agree.
    EXPECT_EQ(Str(prepared.cipher().Decode(EncodeData(session_key, String(password), 0))),
              "a session key");
  }
}

TEST(PreparedPasswordTest, PreparedAgainOnlyWhenThePasswordChanges) {
  UsePassword("one");
  const auto first = CurrentPassword();
  EXPECT_EQ(Str(first->password()), "one");
  // Compares pointers, not contents: an equal password prepared a second time would fail here.
  EXPECT_EQ(CurrentPassword(), first) << "the same password is not prepared again";
  OXASettings.Update([](TOXASettings& s) { s.comment = "second"; });
  EXPECT_EQ(CurrentPassword(), first) << "nor after a change of other settings";
  UsePassword("two");
  const auto second = CurrentPassword();
  EXPECT_EQ(Str(second->password()), "two");
  EXPECT_EQ(Str(second->proof()), Str(EncodePswd(String("two"))));
  EXPECT_EQ(Str(first->password()), "one") << "a holder keeps what it took";
}

}  // namespace
