// SPDX-License-Identifier: Apache-2.0
// The real agent against a hostile client on loopback: packets forged from a
// captured password proof, captured packets sent again, and floods that try
// to fill the failure log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/fd_closer.h"
#include "foundation/socket_io.h"
#include "protocol/client_packet.h"
#include "protocol/packet.h"
#include "tests/e2e/agent_process.h"
#include "tests/support/twofish_env.h"

namespace {

std::string Text(const String& s) {
  return s.Length() == 0 ? std::string() : std::string(s.Data(), s.Length());
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HostileClientTest : public ::testing::Test {
 protected:
  void Start() { ASSERT_TRUE(agent_.StartInteractive()) << agent_.console(); }

  // A connection to the agent from a loopback address of our choice.
  int ConnectFrom(const char* from) const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr(from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    to.sin_port = htons(static_cast<uint16_t>(agent_.port()));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // Sends packet on a connection of its own. With a reply, 1 and its text;
  // 0 when the agent closed the connection without one.
  int Send(const String& packet, const String& key, String& reply_text,
           const char* from = "127.0.0.1") const {
    const int fd = ConnectFrom(from);
    EXPECT_GE(fd, 0);
    if (fd < 0) return 0;
    SocketCloser closer(fd);
    EXPECT_TRUE(SendAll(fd, packet.Data(), static_cast<size_t>(packet.Length())));
    String error;
    return ReadReply(fd, key, 10000, reply_text, error);
  }

  String Packet(const std::string& command, const std::vector<std::string>& params,
                const String& key) const {
    std::vector<String> p;
    for (const std::string& s : params) p.emplace_back(s.c_str());
    return BuildRequestPacket(BuildRequestText(command.c_str(), p), key, agent_.password().c_str());
  }

  std::string FailureLog() const { return ReadFile(agent_.Path("bad.log")); }

  // A packet as anyone who captured one can make it: the proof copied, the
  // enciphered key and request bytes of their choice.
  String Forged(const String& enciphered_key, const String& enciphered_request) const {
    String body;
    body += static_cast<char>(kCheckByte1);
    body += static_cast<char>(kCheckByte2);
    const String proof = EncodePswd(String(agent_.password().c_str()));
    body += EncodeLength(proof, SIZELEN_PSWD) + proof;
    body += EncodeLength(enciphered_key, SIZELEN_KEY) + enciphered_key;
    body += EncodeLength(enciphered_request, SIZELEN_REQUEST) + enciphered_request;
    return EncodeLength(body, SIZELEN_PACKET) + body;
  }

  // What the sender of packet learns without the key: the number of reply
  // bytes before the agent closed (0: no reply), -1 when it did not close.
  long Probe(const String& packet, const char* from = "127.0.0.1") const {
    const int fd = ConnectFrom(from);
    if (fd < 0) return -1;
    SocketCloser closer(fd);
    (void)SendAll(fd, packet.Data(), static_cast<size_t>(packet.Length()));
    long got = 0;
    char buf[4096];
    for (;;) {
      if (WaitReadable(fd, 10000) != 1) return -1;
      const ssize_t n = RecvSome(fd, buf, sizeof buf);
      if (n <= 0) return got;
      got += n;
    }
  }

  AgentProcess agent_;
};

String Bytes(int n) {
  return RandomSessionKey(n);
}

// The proof is the same in every packet, so it is no secret once one packet
// was seen. With an empty session key the request is enciphered under a key
// anyone can compute, and with a short one under a key anyone can guess.
TEST_F(HostileClientTest, ForgedRequestWithACapturedProofRunsNothing) {
  Start();
  struct Case {
    const char* name;
    int key_length;
    bool served;
  } const cases[] = {
      {"empty session key", 0, false},
      {"one-byte session key", 1, false},
      {"a real server's key", 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string proof = agent_.Path(std::string("ran-") + std::to_string(c.key_length));
    const String key = RandomSessionKey(c.key_length);
    String text;
    const int replied = Send(
        Packet("TEST-ExternalPrg", {"/usr/bin/touch " + proof, "", "", "5000"}, key), key, text);
    EXPECT_EQ(replied == 1, c.served);
    if (c.served) {
      EXPECT_EQ(Text(SplitReply(text).code), "200");
      EXPECT_EQ(access(proof.c_str(), F_OK), 0) << "the control request ran";
    } else {
      EXPECT_NE(access(proof.c_str(), F_OK), 0) << "the forged request ran";
    }
  }
  EXPECT_EQ(Count(FailureLog(),
                  "127.0.0.1\t Session key empty or shorter than 8 bytes: request refused\n"),
            2)
      << FailureLog();
}

TEST_F(HostileClientTest, CapturedPacketSentAgainIsRefusedUnlessTheGuardIsOff) {
  struct Case {
    const char* name;
    const char* replayguard;  // nullptr: the key is not in the file
    bool padded;              // bytes appended after the request, N adjusted
    bool served_again;
  } const cases[] = {
      {"guard on by default", nullptr, false, false},
      {"padded copy", "1", true, false},
      {"guard off for a server that resends its packets", "0", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_.config.erase("replayguard");
    if (c.replayguard != nullptr) agent_.config["replayguard"] = c.replayguard;
    unlink(agent_.Path("bad.log").c_str());
    Start();
    const String key = RandomSessionKey();
    const String packet = Packet("GetInfo", {}, key);
    String text;
    ASSERT_EQ(Send(packet, key, text), 1);
    EXPECT_EQ(Text(SplitReply(text).code), "200");

    String again = packet;
    if (c.padded) {
      again += "trailing bytes the parse skips";
      const String body = again.Copy(SIZELEN_PACKET + 1, again.Length() - SIZELEN_PACKET);
      again = EncodeLength(body, SIZELEN_PACKET) + body;
    }
    EXPECT_EQ(Send(again, key, text) == 1, c.served_again);
    const std::string refused = "127.0.0.1\t Replayed request refused";
    EXPECT_EQ(Contains(FailureLog(), refused), !c.served_again) << FailureLog();

    Reply reply;
    ASSERT_TRUE(agent_.Request("GetInfo", {}, reply)) << "fresh packets are served";
    EXPECT_EQ(AgentProcess::Field(reply, "OpenedConnections"), "3");
    ASSERT_TRUE(agent_.Request("QUIT", {}, reply));
    EXPECT_EQ(agent_.WaitExit(), 0);
  }
}

// How a connection that sent a packet with the wrong password ends: a
// refused caller must see what an admitted one sees, or the close would tell
// it whether the filter or a lock-out stopped it.
TEST_F(HostileClientTest, RefusedCallersSeeTheEndOfAWrongPassword) {
#if defined(OXA_PORTABLE)
  GTEST_SKIP() << "a connection is taken before its bytes come, so a refused one is closed unread";
#endif
  agent_.config["callerlock"] = "1";
  agent_.config["filteractive"] = "1";
  agent_.config["filterlist"] = "127.0.0.1";
  agent_.config["filtermarks"] = "1";
  Start();
  const auto end_of_wrong_password = [&](const char* from) -> std::string {
    const int fd = ConnectFrom(from);
    if (fd < 0) return "no connection";
    SocketCloser closer(fd);
    const String packet =
        BuildRequestPacket(BuildRequestText("GetInfo", {}), RandomSessionKey(), "not-the-password");
    (void)SendAll(fd, packet.Data(), static_cast<size_t>(packet.Length()));
    if (WaitReadable(fd, 10000) != 1) return "left open";
    char byte;
    const ssize_t n = recv(fd, &byte, 1, 0);
    if (n > 0) return "a reply";
    if (n < 0) return std::string("error: ") + std::strerror(errno);
    // A reset after the end, for bytes left unread, is seen here.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      return std::string("closed, then: ") + std::strerror(err);
    }
    return "closed";
  };
  EXPECT_EQ(end_of_wrong_password("127.0.0.1"), "closed") << "admitted";
  EXPECT_EQ(end_of_wrong_password("127.0.0.2"), "closed") << "outside the filter";
  // Ten refusals in a minute lock the caller out.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(end_of_wrong_password("127.0.0.1"), "closed");
  ASSERT_TRUE(agent_.WaitForFile(agent_.Path("bad.log"), "Caller locked out", 10000))
      << FailureLog();
  EXPECT_EQ(end_of_wrong_password("127.0.0.1"), "closed") << "locked out";
}

// A flood of refused connections, of wrong passwords, of broken packets and
// of unknown commands leaves a few lines per caller and, once the minute is over, one line with
// the number not logged. The counters still count every refusal.
TEST_F(HostileClientTest, FloodsOfRefusalsLeaveBoundedLinesAndASummary) {
  // The refusals come from the server's own address.
  agent_.config["callerlock"] = "0";
  agent_.config["filteractive"] = "1";
  agent_.config["filterlist"] = "127.0.0.1";
  agent_.config["filtermarks"] = "1";
  Start();
  constexpr int kFlood = 300;
  String text;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = ConnectFrom("127.0.0.2");
    ASSERT_GE(fd, 0);
    SocketCloser closer(fd);
    // The agent takes a connection with its first bytes (a silent one only
    // after a second).
    (void)send(fd, "x", 1, MSG_NOSIGNAL);
    char byte;
    EXPECT_EQ(WaitReadable(fd, 10000), 1);
    EXPECT_LE(RecvSome(fd, &byte, 1), 0) << "closed without a word";
  }
  for (int i = 0; i < kFlood; ++i) {
    const String key = RandomSessionKey();
    if (i % 3 == 2) {
      // What anyone holding a recorded proof can send: answered "500".
      EXPECT_EQ(Send(Packet("no such command " + std::to_string(i), {}, key), key, text), 1);
      continue;
    }
    String packet = BuildRequestPacket(BuildRequestText("GetInfo", {}), key, "not-the-password");
    if (i % 3 == 1) packet += "x";  // broken: longer than announced
    EXPECT_EQ(Send(packet, key, text), 0);
  }
  Reply reply;
  ASSERT_TRUE(agent_.Request("GetInfo", {}, reply)) << "the server's requests are still served";
  EXPECT_EQ(AgentProcess::Field(reply, "FailedConnections"), std::to_string(kFlood));

  const std::string log = FailureLog();
  EXPECT_EQ(Count(log, "127.0.0.2\t TCP connection rejected\n"), 5) << log;
  const int wrong = Count(log, "127.0.0.1\t Wrong password: request refused\n");
  EXPECT_GE(wrong, 1) << log;
  EXPECT_EQ(wrong + Count(log, "127.0.0.1\t Broken packet: request refused\n") +
                Count(log, "127.0.0.1\t Unknown command \"no such command "),
            5)
      << log;
  const std::string more = " more refusals of this caller in one minute not logged\n";
  const std::string rest = std::to_string(kFlood - 5);
  EXPECT_TRUE(agent_.WaitForFile(agent_.Path("bad.log"), "127.0.0.2\t " + rest + more, 75000))
      << FailureLog();
  EXPECT_TRUE(agent_.WaitForFile(agent_.Path("bad.log"), "127.0.0.1\t " + rest + more, 30000))
      << FailureLog();
  EXPECT_LE(Count(FailureLog(), "\n"), 12) << FailureLog();
}

// The probe of a captured proof under one enciphered key: without the key
// used up, each request that deciphers to something else gets another
// reply, whose length tells the attacker a byte of the key's stream.
TEST_F(HostileClientTest, ProbingUnderOneFixedKeyGetsOneReplyAtMost) {
  agent_.config["callerlock"] = "0";  // the lock alone would stop it at 10
  Start();
  const String key = Bytes(16);
  int replies = 0;
  for (int i = 0; i < 40; ++i) {
    String request = Bytes(1 + i % 3);
    const long got = Probe(Forged(key, request));
    ASSERT_GE(got, 0) << "probe " << i << " left open";
    replies += got > 0;
  }
  EXPECT_LE(replies, 1);
  EXPECT_GE(Count(FailureLog(), "127.0.0.1\t Replayed request refused"), 1) << FailureLog();
  Reply reply;
  EXPECT_TRUE(agent_.Request("GetInfo", {}, reply)) << "the server is served";
}

// A recorded exchange: the attacker sends the reply's cipher text back as a
// request under the recorded key, a byte at a time, to learn its stream.
TEST_F(HostileClientTest, RecordedReplyCannotBeDecipheredByProbingUnderItsKey) {
  agent_.config["callerlock"] = "0";
  Start();
  const String key = RandomSessionKey();
  const String recorded_request = Packet("GetSettings", {}, key);
  const int fd = ConnectFrom("127.0.0.1");
  ASSERT_GE(fd, 0);
  String recorded_reply;
  {
    SocketCloser closer(fd);
    ASSERT_TRUE(
        SendAll(fd, recorded_request.Data(), static_cast<size_t>(recorded_request.Length())));
    char buf[4096];
    while (WaitReadable(fd, 10000) == 1) {
      const ssize_t n = RecvSome(fd, buf, sizeof buf);
      if (n <= 0) break;
      recorded_reply.AddData(buf, static_cast<int>(n));
    }
  }
  ASSERT_GT(recorded_reply.Length(), SIZELEN_PACKET + 40);
  // The enciphered key as the packet carried it: after N, the check bytes,
  // P, the proof and K.
  const int at = SIZELEN_PACKET + 2 + SIZELEN_PSWD + 16 + SIZELEN_KEY;
  const String enciphered_key = recorded_request.Copy(at + 1, key.Length());
  const String cipher = recorded_reply.Copy(SIZELEN_PACKET + 1, 40);
  int replies = 0;
  for (int i = 1; i <= 30; ++i) {
    String guess = cipher.Copy(1, i % 8);
    guess += static_cast<char>(i * 37);
    const long got = Probe(Forged(enciphered_key, guess));
    ASSERT_GE(got, 0);
    replies += got > 0;
  }
  EXPECT_EQ(replies, 0) << "the recorded key was used up by the server's own request";
  EXPECT_GE(Count(FailureLog(), "127.0.0.1\t Replayed request refused"), 5) << FailureLog();
}

TEST_F(HostileClientTest, CallerThatKeepsFailingIsLockedOutWhileOthersAreServed) {
  Start();
  const std::string password = agent_.password();
  struct Case {
    const char* from;
    const char* what;
    std::function<String()> packet;
    bool locked;
  } const cases[] = {
      // One byte deciphers to a request without end mark, or to an empty one.
      {"127.0.0.3", "probes under fresh keys", [&] { return Forged(Bytes(16), Bytes(1)); }, true},
      {"127.0.0.4", "wrong passwords",
       [&] {
         return BuildRequestPacket(BuildRequestText("GetInfo", {}), RandomSessionKey(),
                                   "not the password");
       },
       true},
      {"127.0.0.5", "a command from a newer server",
       [&] { return Packet("TEST-SomethingNewer", {"x"}, RandomSessionKey()); }, false},
      {"127.0.0.6", "short keys", [&] { return Forged(Bytes(4), Bytes(12)); }, true},
  };
  Reply reply;
  ASSERT_TRUE(agent_.Request("GetInfo", {}, reply));
  const int failed_before = std::atoi(AgentProcess::Field(reply, "FailedConnections").c_str());
  int closed_at_accept = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 10; ++i) ASSERT_GE(Probe(c.packet(), c.from), 0);
    // The caller's own next requests, a good one included.
    const String key = RandomSessionKey();
    String text;
    EXPECT_EQ(Send(Packet("GetInfo", {}, key), key, text, c.from), c.locked ? 0 : 1);
    closed_at_accept += c.locked;
    EXPECT_TRUE(agent_.Request("GetInfo", {}, reply)) << "the server is still served";
    const std::string line =
        std::string(c.from) + "\t Caller locked out for 10 minutes after 10 refused requests\n";
    EXPECT_EQ(Count(FailureLog(), line), c.locked ? 1 : 0) << FailureLog();
  }
  ASSERT_TRUE(agent_.Request("GetInfo", {}, reply));
  EXPECT_EQ(std::atoi(AgentProcess::Field(reply, "FailedConnections").c_str()),
            failed_before + closed_at_accept);
}

}  // namespace
