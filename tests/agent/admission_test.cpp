// SPDX-License-Identifier: Apache-2.0
#include "agent/admission.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agent/dispatch.h"
#include "config/settings.h"
#include "foundation/private_file.h"
#include "protocol/client_packet.h"
#include "protocol/packet.h"
#include "protocol/replay_file.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"
#include "tests/support/twofish_env.h"

namespace {

const char kPassword[] = "admission-secret";

IpAddress Caller(const char* dotted) {
  return IpAddress::V4(inet_addr(dotted));
}

String Key(char fill) {
  return S(std::string(16, fill));
}

// Parses packet as the session does, the key used up in guard at now.
int ParseUnder(ReplayGuard& guard, const String& packet, int64_t now, QVRequest& request) {
  request = packet;
  return request.ParseInitRequest(PreparedPassword(String(kPassword)), Caller("127.0.0.1"),
                                  [&](const String& key) { return guard.Admit(key, now); });
}

String PacketOf(const std::string& text, const String& key) {
  return BuildRequestPacket(S(text), key, String(kPassword));
}

// Whatever a packet that passes the proof deciphers to, its key is used up:
// probing under one key gets one answer at most.
TEST(KeyAdmissionTest, EveryPacketPassingTheProofUsesUpItsKey) {
  String padded = PacketOf("GetInfo\n\r", Key('a'));
  padded += "bytes after the request";
  const String body = padded.Copy(SIZELEN_PACKET + 1, padded.Length() - SIZELEN_PACKET);
  padded = EncodeLength(body, SIZELEN_PACKET) + body;
  struct Case {
    const char* name;
    String first;
    int first_parsed;
  } const cases[] = {
      {"a known command", PacketOf("GetInfo\n\r", Key('a')), 1},
      {"an unknown command", PacketOf("no such command\n\r", Key('a')), 1},
      {"no end mark", PacketOf("GetInfo", Key('a')), 1},
      {"an empty request", PacketOf("", Key('a')), 1},
      {"garbage", PacketOf("\x81\x07garbage\n\r", Key('a')), 1},
      {"bytes after the request", padded, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayGuard guard(size_t{1} << 16, kReplayWindow);
    QVRequest request;
    EXPECT_EQ(ParseUnder(guard, c.first, 1000, request), c.first_parsed);
    for (const char* again : {"GetInfo\n\r", "QUIT\n\r", "x"}) {
      EXPECT_EQ(ParseUnder(guard, PacketOf(again, Key('a')), 1001, request), 0) << again;
      EXPECT_EQ(request.Refusal(), ParseRefusal::kReplayed);
    }
    EXPECT_EQ(ParseUnder(guard, PacketOf("GetInfo\n\r", Key('b')), 1001, request), 1)
        << "another key";
    EXPECT_EQ(ParseUnder(guard, PacketOf("GetInfo\n\r", Key('a')), 1000 + kReplayWindow, request),
              1)
        << "a day later";
  }
}

TEST(KeyAdmissionTest, AProbeIsTheRequestsThatNoServerSends) {
  struct Case {
    const char* text;
    bool probe;
  } const cases[] = {
      {"GetInfo\n\r", false},
      {"  GetInfo \r\n", false},
      {"GetInfo", true},
      {"", true},
      {" \n\r", true},
      {"TEST-SomethingNewer\nx\n\r", false},
      {"no such command\n\r", false},
      {"Get\x01Info\n\r", true},
      {"\x81\x07garbage\n\r", true},
      {"Get\tInfo\r", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LooksLikeProbe(S(c.text)), c.probe);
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
    const String packet = PacketOf("GetInfo\n\r", RandomSessionKey());
    for (int expected : {1, c.second}) {
      QVRequest request;
      request = packet;
      EXPECT_EQ(request.ParseInitRequest(PreparedPassword(String(kPassword)), Caller(c.caller),
                                         AdmitKeyOnce()),
                expected);
      if (expected == 0) LogInvalidRequest(request, Caller(c.caller));
    }
    const std::string line = std::string(c.caller) +
                             "\t Replayed request refused (a server that resends its packets "
                             "needs replayguard=0)\n";
    EXPECT_EQ(FailureLog().find(line) != std::string::npos, c.second == 0) << FailureLog();
  }
}

// packet with N set to its length.
String Reframed(const String& packet) {
  const String body = packet.Copy(SIZELEN_PACKET + 1, packet.Length() - SIZELEN_PACKET);
  return EncodeLength(body, SIZELEN_PACKET) + body;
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
      {"10.3.0.4", good + "x", kPassword, "Broken packet: request refused"},
      {"10.3.0.5", Reframed(good + "x"), kPassword,
       "Broken packet after the password proof: request refused"},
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

// The memory read back from its file, as a restart does it.
class ReplayFileTest : public AdmissionTest {
 protected:
  static constexpr size_t kBytes = 4096;  // 128 keys
  // The records are dated by the system's clock.
  const int64_t kWall = time(nullptr);

  std::string path() const { return scratch_.Path("oxa.replay"); }

  // A memory that ran until now on this file, keys admitted at `wall`.
  void Run(const std::vector<String>& keys, int64_t wall) {
    ReplayGuard guard(kBytes, kReplayWindow);
    TPrivateFile file;
    RestoreReplayMemory(guard, file, path().c_str(), 50, wall);
    for (const String& k : keys) ASSERT_EQ(guard.Admit(k, 50), 1);
  }

  // After a restart at wall: which of keys are refused.
  std::vector<bool> Refused(const std::vector<String>& keys, int64_t wall) {
    ReplayGuard guard(kBytes, kReplayWindow);
    TPrivateFile file;
    RestoreReplayMemory(guard, file, path().c_str(), 7, wall);
    std::vector<bool> refused;
    for (const String& k : keys) refused.push_back(guard.Admit(k, 7) == 0);
    return refused;
  }

  std::string Bytes() const { return ReadAll(path()); }
  void Put(const std::string& bytes) const {
    FILE* f = std::fopen(path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
};

std::string Flipped(std::string b, size_t at) {
  if (at < b.size()) b.replace(at, 1, 1, static_cast<char>(b[at] ^ 1));
  return b;
}

std::vector<String> Keys(int n, char tag) {
  std::vector<String> keys;
  for (int i = 0; i < n; ++i) keys.push_back(S(std::string(15, tag) + char('A' + i)));
  return keys;
}

TEST_F(ReplayFileTest, KeysOutliveTheProcessForADayOnTheWallClock) {
  const std::vector<String> keys = Keys(3, 'k');
  Run(keys, kWall);
  EXPECT_EQ(Refused(keys, kWall + 10), std::vector<bool>({true, true, true}));
  // A second restart reads what the first one kept.
  EXPECT_EQ(Refused(keys, kWall + 20), std::vector<bool>({true, true, true}));
  EXPECT_EQ(Refused(keys, kWall + kReplayWindow), std::vector<bool>({false, false, false}));
  EXPECT_EQ(FailureLog(), "") << "nothing was wrong";
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ReplayFileTest, ClockSetBackKeepsKeysNoLongerThanADayFromTheRestart) {
  const std::vector<String> keys = Keys(1, 'c');
  Run(keys, kWall);
  const int64_t back = kWall - 5000;
  EXPECT_EQ(Refused(keys, back), std::vector<bool>({true}));
  EXPECT_EQ(Refused(keys, back + kReplayWindow - 1), std::vector<bool>({true}));
  EXPECT_EQ(Refused(keys, back + kReplayWindow), std::vector<bool>({false}));
}

TEST_F(ReplayFileTest, FileStaysWithinTheMemorysSize) {
  ReplayGuard probe(kBytes, kReplayWindow);
  const std::vector<String> keys = Keys(26, 'a');
  for (char tag : {'a', 'b', 'c', 'd', 'e', 'f'}) Run(Keys(26, tag), kWall);
  EXPECT_EQ(Bytes().size(), kReplayHeaderBytes + probe.Capacity() * kReplayRecordBytes);
  // The ring went round: the oldest were forgotten, the newest kept.
  EXPECT_EQ(Refused(Keys(26, 'f'), kWall + 1), std::vector<bool>(26, true));
  EXPECT_EQ(Refused(Keys(1, 'a'), kWall + 1), std::vector<bool>({false}));
}

TEST_F(ReplayFileTest, DamagedFileIsReadAsFarAsSoundAndReportedOnce) {
  const std::vector<String> keys = Keys(4, 'd');
  const size_t record2 = kReplayHeaderBytes + 2 * kReplayRecordBytes;
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
    std::vector<bool> refused;
    const char* line;  // in the failure log, "" for none
  } const cases[] = {
      {"missing", [](std::string) { return std::string("-"); }, {false, false, false, false}, ""},
      {"cut short",
       [&](std::string b) { return b.substr(0, record2 + 7); },
       {true, true, false, false},
       "cut short; read as far as sound (2 keys kept)"},
      {"a record garbled",
       [&](std::string b) { return Flipped(std::move(b), record2 + 3); },
       {true, true, false, true},
       "1 damaged records; read as far as sound (3 keys kept)"},
      {"header garbled",
       [](std::string b) { return Flipped(std::move(b), 2); },
       {false, false, false, false},
       "header unreadable; it starts empty"},
      {"junk",
       [](std::string) { return std::string(5000, '\xee'); },
       {false, false, false, false},
       "header unreadable; it starts empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path().c_str());
    unlink(scratch_.Path("bad.log").c_str());
    Run(keys, kWall);
    const std::string damaged = c.damage(Bytes());
    if (damaged == "-") {
      unlink(path().c_str());
    } else {
      Put(damaged);
    }
    EXPECT_EQ(Refused(keys, kWall + 1), c.refused);
    const std::string log = FailureLog();
    if (*c.line == 0) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find("Replay memory " + path() + ": " + c.line + "\n"), std::string::npos)
          << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
    // Whatever it found, the file is sound again for the next start, and
    // holds the keys admitted since.
    unlink(scratch_.Path("bad.log").c_str());
    EXPECT_EQ(Refused(keys, kWall + 2), std::vector<bool>(keys.size(), true));
    EXPECT_EQ(FailureLog(), "");
  }
}

TEST_F(ReplayFileTest, LinkIsNotFollowedAndTheMemoryStillWorks) {
  const std::string target = scratch_.Path("elsewhere");
  Put("");
  ASSERT_EQ(rename(path().c_str(), target.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), path().c_str()), 0);
  ReplayGuard guard(kBytes, kReplayWindow);
  TPrivateFile file;
  RestoreReplayMemory(guard, file, path().c_str(), 7, kWall);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(FailureLog().find("Replay memory not kept: Cannot open '" + path() + "'"),
            std::string::npos)
      << FailureLog();
  EXPECT_EQ(guard.Admit(S("0123456789abcdef"), 7), 1);
  EXPECT_EQ(guard.Admit(S("0123456789abcdef"), 7), 0);
  EXPECT_EQ(ReadAll(target), "") << "the link's target is left alone";
}

}  // namespace
