// SPDX-License-Identifier: Apache-2.0
#include "agent/admission.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/settings.h"
#include "protocol/client_packet.h"
#include "protocol/packet.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"
#include "tests/support/twofish_env.h"

namespace {

const char kPassword[] = "admission-secret";

IpAddress Caller(const char* dotted) {
  return IpAddress::V4(inet_addr(dotted));
}

// A request as the session holds it once ParseInitRequest accepted it.
QVRequest Parsed(const char* text, const String& key) {
  QVRequest request;
  request = BuildRequestPacket(String(text), key, String(kPassword));
  EXPECT_EQ(request.ParseInitRequest(String(kPassword), Caller("127.0.0.1")), 1);
  return request;
}

String Key(char fill) {
  return S(std::string(16, fill));
}

TEST(RememberRequestTest, RefusesAKeySeenWithAnyRequestThatWouldBeCarriedOut) {
  struct Case {
    const char* name;
    const char* first;
    char first_key;
    const char* second;
    char second_key;
    int64_t later;  // seconds between the two
    int expected;   // for the second
  } const cases[] = {
      {"the same packet again", "GetInfo\n\r", 'a', "GetInfo\n\r", 'a', 0, 0},
      {"the same key with the request changed or cut short", "TEST-ExternalPrg\nid -a\n\r", 'a',
       "TEST-ExternalPrg\nid\r", 'a', 5, 0},
      {"another key", "GetInfo\n\r", 'a', "GetInfo\n\r", 'b', 0, 1},
      {"a moment before a day has passed", "GetInfo\n\r", 'a', "GetInfo\n\r", 'a',
       kReplayWindow - 1, 0},
      {"a day later", "GetInfo\n\r", 'a', "GetInfo\n\r", 'a', kReplayWindow, 1},
      // Answered "500" whoever sends it: not worth a place in the memory.
      {"an unknown command again", "no such command\n\r", 'a', "no such command\n\r", 'a', 0, 1},
      {"a known command after garbage under the same key", "\x81\x07garbage\n\r", 'a',
       "GetInfo\n\r", 'a', 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayGuard guard(size_t{1} << 16, kReplayWindow);
    EXPECT_EQ(RememberRequest(guard, Parsed(c.first, Key(c.first_key)), 1000), 1);
    EXPECT_EQ(RememberRequest(guard, Parsed(c.second, Key(c.second_key)), 1000 + c.later),
              c.expected);
  }
}

// The failure log of an agent, in a scratch folder.
class AdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    Configure(1);
  }
  void TearDown() override { OXASettings.Publish(TOXASettings()); }

  void Configure(int replayguard) {
    TOXASettings s;
    std::strncpy(s.cfgfile, scratch_.Path("oxa.cfg").c_str(), sizeof s.cfgfile - 1);
    s.password = kPassword;
    s.logfails = 1;
    s.badlogfile = "bad.log";
    s.replayguard = replayguard;
    OXASettings.Publish(s);
  }
  std::string FailureLog() const { return ReadAll(scratch_.Path("bad.log")); }

  ScratchDir scratch_{"admission_test"};
};

TEST_F(AdmissionTest, ReplayIsRefusedAndLoggedUnlessTheGuardIsOff) {
  struct Case {
    const char* caller;
    int replayguard;
    int second;
  } const cases[] = {{"10.2.0.1", 1, 0}, {"10.2.0.2", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    Configure(c.replayguard);
    const QVRequest request = Parsed("GetInfo\n\r", RandomSessionKey());
    EXPECT_EQ(AdmitOnce(request, Caller(c.caller)), 1);
    EXPECT_EQ(AdmitOnce(request, Caller(c.caller)), c.second);
    const std::string line = std::string(c.caller) +
                             "\t Replayed request refused (a server that resends its packets "
                             "needs replayguard=0)\n";
    EXPECT_EQ(FailureLog().find(line) != std::string::npos, c.second == 0) << FailureLog();
  }
}

TEST_F(AdmissionTest, EachRefusedPacketLeavesALineSayingWhatWasWrong) {
  const String good = BuildRequestPacket(String("GetInfo\n\r"), Key('k'), String(kPassword));
  String broken = good;
  broken.Data()[4] = 4;  // first check byte
  struct Case {
    const char* caller;
    String packet;
    const char* password;
    const char* line;
  } const cases[] = {
      {"10.3.0.1", good, "another password", "Wrong password: request refused"},
      {"10.3.0.2", broken, kPassword, "Broken packet: request refused"},
      {"10.3.0.3", BuildRequestPacket(String("GetInfo\n\r"), String(), String(kPassword)),
       kPassword, "Session key empty or shorter than 8 bytes: request refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    QVRequest request;
    request = c.packet;
    ASSERT_EQ(request.ParseInitRequest(String(c.password), Caller(c.caller)), 0);
    LogInvalidRequest(request, Caller(c.caller));
    EXPECT_NE(FailureLog().find(std::string(c.caller) + "\t " + c.line + "\n"), std::string::npos)
        << FailureLog();
  }
}

}  // namespace
