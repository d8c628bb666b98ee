// SPDX-License-Identifier: Apache-2.0
// Sessions through the real agent: framing, the password, time-outs, the
// connection filter and many clients at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/socket_io.h"
#include "protocol/client_packet.h"
#include "tests/e2e/agent_process.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

namespace {

// True when agent answers "GetInfo" from source, a loopback address; false
// when it closes the connection without a reply.
bool AnswersFrom(const AgentProcess& agent, const char* source) {
  Reply reply;
  if (!agent.RequestFrom(source, "GetInfo", {}, reply)) return false;
  // This only records a failure, so a reply with another code still counts as an answer: the
  // return value tells admission apart from refusal, not success from error.
  EXPECT_EQ(reply.code, "200");
  return true;
}

// SetUp starts nothing, so each test can change agent_.config first and then call Start().
// Connect() and Packet() come after that, as they use the agent's port and password.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {}
  void Start() { ASSERT_TRUE(agent_.StartInteractive({"-v"})) << agent_.console(); }

  // The caller owns the returned descriptor and closes it. The check is an EXPECT because ASSERT
  // macros return void and cannot stand in a function that returns int.
  int Connect() {
    String error;
    const int fd = ConnectTcp("127.0.0.1", agent_.port(), 5000, error);
    EXPECT_GE(fd, 0) << error.SetZero().Data();
    return fd;
  }

  // Builds the request text without arguments, then wraps it with key and a password. A null
  // password means the agent's own. The caller keeps key, because the reply is read with the same
  // one.
  String Packet(const char* command, const String& key, const char* password = nullptr) {
    return BuildRequestPacket(BuildRequestText(command, {}), key,
                              password ? password : agent_.password().c_str());
  }

  // True when the agent closes fd without sending anything within timeout_ms.
  static bool ClosedWithoutReply(int fd, int timeout_ms) {
    // A closed connection counts as readable too, so the one-byte read below decides: 0 bytes
    // means the agent closed, 1 byte means it sent something. A time-out returns false here.
    if (WaitReadable(fd, timeout_ms) != 1) return false;
    char c;
    return RecvSome(fd, &c, 1) == 0;
  }

  AgentProcess agent_;
};

TEST_F(SessionTest, WrongPasswordGetsNoReplyAndIsCounted) {
  Start();
  const int fd = Connect();
  const String packet = Packet("GetInfo", RandomSessionKey(), "not-the-password");
  ASSERT_TRUE(SendAll(fd, packet.Data(), packet.Length()));
  EXPECT_TRUE(ClosedWithoutReply(fd, 5000));
  close(fd);
  // The test waits for the line, since the agent is another process and may print it after the
  // socket has closed.
  EXPECT_TRUE(agent_.WaitForConsole("<-- Invalid QV request received\n")) << agent_.console();

  Reply reply;
  ASSERT_TRUE(agent_.Request("GetInfo", {}, reply));
  // Two opened: the refused connection and the one carrying this GetInfo. One active: only the
  // asking connection itself, so the refused one must have been released.
  EXPECT_EQ(AgentProcess::Field(reply, "OpenedConnections"), "2");
  EXPECT_EQ(AgentProcess::Field(reply, "ActiveConnections"), "1");
}

TEST_F(SessionTest, PacketSentInManyPiecesIsAnsweredOnce) {
  Start();
  const int fd = Connect();
  const String key = RandomSessionKey();
  const String packet = Packet("GetInfo", key);
  // One byte per send, with a pause at i = 0, 8, 16 and so on, so that the packet is spread over
  // time and the agent has to collect it from several reads.
  for (int i = 0; i < packet.Length(); ++i) {
    ASSERT_TRUE(SendAll(fd, packet.Data() + i, 1));
    if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  String text, error;
  ASSERT_TRUE(ReadReply(fd, key, 5000, text, error)) << error.SetZero().Data();
  EXPECT_EQ(SplitReply(text).code, "200");
  // This also shows that ReadReply took the whole reply, because a single byte left over would
  // make the helper return false.
  EXPECT_TRUE(ClosedWithoutReply(fd, 5000)) << "one connection carries one request";
  close(fd);
}

TEST_F(SessionTest, IdleConnectionIsClosedAfterTheTimeout) {
  agent_.config["timeout"] = "1000";
  Start();
  // The clock starts before the connection exists, so the measured time cannot come out shorter
  // than the time the agent itself waited.
  const auto start = std::chrono::steady_clock::now();
  const int fd = Connect();
  // The 10000 ms are only an upper bound for the close; the lower bound is checked separately
  // below.
  EXPECT_TRUE(ClosedWithoutReply(fd, 10000));
  const auto waited = std::chrono::steady_clock::now() - start;
  // Whole-second rule: more than one whole second must have passed.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  close(fd);
}

// A packet announced at the largest size, whose bytes never all come.
constexpr unsigned char kLargestAnnounced[4] = {0xFC, 0xFF, 0x0F, 0x00};  // 1 MiB in all
constexpr int kLargestPacket = 1 << 20;

// Still open: the agent has neither closed fd nor sent anything.
bool StillOpen(int fd) {
  return WaitReadable(fd, 0) == 0;
}

// Connections from this many callers beside the one under watch: the agent
// spreads connections over several reception loops, and an order of
// sessions shows only among the sessions of one loop.
constexpr int kBeside = 32;

// Connections to the agent from kBeside loopback addresses of their own, so
// that what the agent holds against one caller cannot touch another; closed
// with the object.
class Callers {
 public:
  explicit Callers(const AgentProcess& agent) {
    for (int i = 0; i < kBeside; ++i) {
      const int fd = agent.ConnectFrom("127.0.1." + std::to_string(i + 1));
      if (fd >= 0) closers_.push_back(std::make_unique<SocketCloser>(fd));
    }
  }
  bool ok() const { return closers_.size() == static_cast<size_t>(kBeside); }
  int Open() const {
    int n = 0;
    for (const auto& c : closers_) n += StillOpen(c->get()) ? 1 : 0;
    return n;
  }

 private:
  std::vector<std::unique_ptr<SocketCloser>> closers_;
};

TEST_F(SessionTest, IdleRuleFollowsTheLastReceiptNotTheAccept) {
  agent_.config["timeout"] = "2000";
  Start();
  const int talker = agent_.ConnectFrom("127.0.0.2");
  ASSERT_GE(talker, 0);
  SocketCloser talker_closer(talker);
  ASSERT_TRUE(SendAll(talker, kLargestAnnounced, sizeof kLargestAnnounced));
  const Callers silent(agent_);
  ASSERT_TRUE(silent.ok());
  // A byte every 300 ms keeps the first one; the idle rule ends the silent
  // ones within a few seconds, long before the whole-request deadline.
  for (int i = 0; i < 50 && silent.Open() > 0; ++i) {
    ASSERT_TRUE(SendAll(talker, "x", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(StillOpen(talker)) << "closed as idle while sending, after " << i << " bytes";
  }
  EXPECT_EQ(silent.Open(), 0) << "silent connections outlived the idle rule";
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(SendAll(talker, "x", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(StillOpen(talker));
}

// With a negative timeout only the whole-request deadline, counted from
// accept, ends a connection whose packet never comes whole: the connection
// accepted first goes first, though it received last, and the younger
// silent ones stay until their own deadline.
TEST_F(SessionTest, NegativeTimeoutLeavesTheDeadlineAloneAndItEndsTheOldestFirst) {
  agent_.config["timeout"] = "-1000";
  Start();
  const int older = agent_.ConnectFrom("127.0.0.2");
  ASSERT_GE(older, 0);
  SocketCloser older_closer(older);
  ASSERT_TRUE(SendAll(older, kLargestAnnounced, sizeof kLargestAnnounced));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(StillOpen(older)) << "closed as idle: three seconds pass a timeout of one";
  const Callers younger(agent_);
  ASSERT_TRUE(younger.ok());
  bool older_closed = false;
  // The deadline is 30 s; a minute gives up.
  for (int i = 0; i < 120 && !older_closed; ++i) {
    (void)!SendAll(older, "x", 1);
    older_closed = ClosedWithoutReply(older, 500);
    ASSERT_EQ(younger.Open(), kBeside)
        << "younger, silent connections went first, after " << i / 2 << " s";
  }
  ASSERT_TRUE(older_closed) << "no deadline";
  EXPECT_TRUE(Eventually(30000, [&] { return younger.Open() == 0; }))
      << "the younger ones have a deadline too";
  EXPECT_TRUE(agent_.WaitForFile(agent_.Path("bad.log"),
                                 "No whole request within 30 seconds of the connection: closed"));
}

// Unfinished packets may hold 64 MiB at most, whichever receipt brings the
// bytes: here the first receipt of each connection is a few bytes, and the
// rest comes once every connection is waiting.
TEST_F(SessionTest, EveryReceiptCountsAgainstTheBoundOnUnfinishedPackets) {
  constexpr int kConnections = 66;  // 64 of them fill the bound
  // Under AddressSanitizer the agent takes half a minute to take in the
  // bytes: neither the idle rule nor the deadline may come first.
  agent_.config["timeout"] = "240000";
  Start();
  std::vector<int> fds;
  std::vector<std::unique_ptr<SocketCloser>> closers;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = agent_.ConnectFrom("127.0.0.2");
    ASSERT_GE(fd, 0) << "connection " << i;
    closers.push_back(std::make_unique<SocketCloser>(fd));
    fds.push_back(fd);
    ASSERT_TRUE(SendAll(fd, kLargestAnnounced, sizeof kLargestAnnounced));
  }
  Reply info;
  ASSERT_TRUE(Eventually(10000, [&] {
    return agent_.Request("GetInfo", {}, info) &&
           AgentProcess::Field(info, "ActiveConnections") == std::to_string(kConnections + 1);
  })) << "every connection waits";
  // All but the last byte of each packet.
  const std::string rest(kLargestPacket - sizeof kLargestAnnounced - 1, 'x');
  for (const int fd : fds) (void)!SendAll(fd, rest.data(), rest.size());
  ASSERT_TRUE(agent_.WaitForFile(
      agent_.Path("bad.log"),
      "Request dropped: requests not yet whole would hold more than 67108864 bytes", 180000))
      << "the bound was never reached";
  const auto closed = [&] {
    int n = 0;
    for (const int fd : fds) n += StillOpen(fd) ? 0 : 1;
    return n;
  };
  EXPECT_TRUE(Eventually(10000, [&] { return closed() >= 1; }));
  // The rest holds 64 MiB at most: no more than a few may go.
  EXPECT_LE(closed(), kConnections - 60) << "connections within the bound were closed";
}

TEST_F(SessionTest, PacketAnnouncingTooMuchIsDroppedAtOnce) {
  Start();
  const int fd = Connect();
  const unsigned char huge[4] = {0xF0, 0xFF, 0xFF, 0x7F};  // about 2 GiB
  // Nothing follows these four bytes, so the close has to come from the announced size and not
  // from the content of a packet.
  ASSERT_TRUE(SendAll(fd, huge, sizeof huge));
  EXPECT_TRUE(ClosedWithoutReply(fd, 5000));
  close(fd);
  Reply reply;
  EXPECT_TRUE(agent_.Request("GetInfo", {}, reply)) << "the agent keeps serving";
}

TEST_F(SessionTest, TrailingBytesMakeThePacketInvalid) {
  Start();
  const int fd = Connect();
  String packet = Packet("GetInfo", RandomSessionKey());
  // Everything before this byte is a valid packet with the right password, which leaves the extra
  // byte as the only reason for a refusal.
  packet += "x";
  ASSERT_TRUE(SendAll(fd, packet.Data(), packet.Length()));
  EXPECT_TRUE(ClosedWithoutReply(fd, 5000));
  close(fd);
}

TEST_F(SessionTest, ResultCodesAreLoggedPerRequest) {
  Start();
  Reply reply;
  ASSERT_TRUE(agent_.Request("test-tcp", {}, reply));
  EXPECT_EQ(reply.code, "500");
  ASSERT_EQ(reply.lines.size(), 1u);
  EXPECT_EQ(std::string(reply.lines[0].Data(), reply.lines[0].Length()),
            "Unknown command \"test-tcp\"");
  // An unknown command is logged as rejected and also lands in bad.log. The known command below
  // returns 500 as well but is logged as processed, so the code alone does not tell the two cases
  // apart.
  EXPECT_TRUE(agent_.WaitForConsole("--> request rejected or operation failed (500)\n"));
  EXPECT_TRUE(agent_.WaitForFile(agent_.Path("bad.log"), "Unknown command \"test-tcp\"\n"));

  ASSERT_TRUE(agent_.Request("TEST-DiskSpace", {}, reply));
  EXPECT_EQ(reply.code, "500");
  EXPECT_TRUE(agent_.WaitForConsole("--> request processed (500)\n"));
}

TEST_F(SessionTest, FilterRejectsCallersNotMarked) {
  agent_.config["filteractive"] = "1";
  agent_.config["filterlist"] = "127.0.0.1 10.0.0.12";
  agent_.config["filtermarks"] = "01";
  Start();
  Reply reply;
  EXPECT_FALSE(agent_.Request("GetInfo", {}, reply));
  EXPECT_TRUE(agent_.WaitForFile(agent_.Path("bad.log"), "127.0.0.1\t TCP connection rejected\n"));
}

TEST_F(SessionTest, FilterAdmitsMarkedCallerAndCountsRejections) {
  agent_.config["filteractive"] = "1";
  agent_.config["filterlist"] = "127.0.0.2 127.0.0.1";
  agent_.config["filtermarks"] = "01";
  Start();
  // A caller from 127.0.0.2, a loopback address outside the marked entries.
  const int fd = agent_.ConnectFrom("127.0.0.2");
  // The TCP connection itself succeeds even for a refused caller; the refusal shows only as the
  // close that follows.
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(ClosedWithoutReply(fd, 5000));
  close(fd);
  Reply reply;
  ASSERT_TRUE(agent_.Request("GetInfo", {}, reply));
  EXPECT_EQ(AgentProcess::Field(reply, "FailedConnections"), "1");
}

// A caller is admitted only when its address equals a marked entry: an entry
// that is the start or the end of the address admits nobody, and neither
// does an entry that the address is the start of.
TEST(SessionFilterTest, AdmitsWholeEntriesOnly) {
  // The sixth row combines both conditions: the caller equals the second entry, which has mark 0,
  // while the marked first entry merely begins with the caller's address. The last row shows that
  // a match may come from a later entry.
  const struct {
    const char* list;
    const char* marks;
    const char* caller;
    bool admitted;
  } cases[] = {
      {"127.0.0.12", "1", "127.0.0.1", false},
      {"127.0.0.12", "1", "127.0.0.12", true},
      {"127.0.0.1", "1", "127.0.0.12", false},
      {"127.0.0.1", "1", "127.0.0.1", true},
      {"27.0.0.12", "1", "127.0.0.12", false},
      {"127.0.0.12 127.0.0.1", "10", "127.0.0.1", false},
      {"10.0.0.1 127.0.0.12", "11", "127.0.0.12", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("entries \"") + c.list + "\" marked " + c.marks + ", caller " +
                 c.caller);
    // A new agent for each row, since the filter is set through the configuration before the
    // start.
    AgentProcess agent;
    agent.config["filteractive"] = "1";
    agent.config["filterlist"] = c.list;
    agent.config["filtermarks"] = c.marks;
    ASSERT_TRUE(agent.StartInteractive()) << agent.console();
    EXPECT_EQ(AnswersFrom(agent, c.caller), c.admitted);
  }
}

// The filter that "SetSettings" or a reload puts in force is the one the
// next connection meets.
TEST_F(SessionTest, FilterChangesApplyToTheNextConnection) {
  agent_.config["filteractive"] = "1";
  agent_.config["filterlist"] = "127.0.0.1";
  agent_.config["filtermarks"] = "1";
  Start();
  EXPECT_FALSE(AnswersFrom(agent_, "127.0.0.12"));

  Reply reply;
  // Entries are separated by an encoded line break here, but by a space in the configuration. List
  // and marks travel in one request, so both entries are marked as soon as it takes effect.
  ASSERT_TRUE(agent_.Request(
      "SetSettings", {"IPFilterAddr=127.0.0.1%0D%0A127.0.0.12", "IPFilterMarks=11"}, reply));
  ASSERT_EQ(reply.code, "200");
  EXPECT_TRUE(AnswersFrom(agent_, "127.0.0.12"));

  ASSERT_TRUE(agent_.Request("SetSettings", {"IPFilterMarks=10"}, reply));
  ASSERT_EQ(reply.code, "200");
  EXPECT_FALSE(AnswersFrom(agent_, "127.0.0.12"));

  ASSERT_TRUE(agent_.Request("SetSettings", {"IPFiltering=0"}, reply));
  ASSERT_EQ(reply.code, "200");
  EXPECT_TRUE(AnswersFrom(agent_, "127.0.0.12"));

  // The edit relies on SetSettings having written its changes to the file: filteractive=0 and
  // filtermarks=10 must be found there. Swapping the marks to "01" reverses who is admitted.
  std::string cfg = ReadFile(agent_.cfg_path());
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"filteractive=0", "filteractive=1"},
        {"filtermarks=10", "filtermarks=01"}}) {
    const size_t at = cfg.find(from);
    ASSERT_NE(at, std::string::npos) << cfg;
    cfg.replace(at, from.size(), to);
  }
  WriteFile(agent_.cfg_path(), cfg);
  // This request is let in because the filter in force is still off; the edited file counts only
  // after the reload.
  ASSERT_TRUE(agent_.Request("ReloadCfg", {}, reply));
  ASSERT_EQ(reply.code, "200");
  EXPECT_TRUE(AnswersFrom(agent_, "127.0.0.12"));
  EXPECT_FALSE(AnswersFrom(agent_, "127.0.0.1"));
}

TEST_F(SessionTest, ManyClientsWhileSettingsChange) {
  Start();
  // Shared by the eight client threads and the changer, hence atomic.
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int i = 0; !stop; ++i) {
      Reply r;
      agent_.Request("SetSettings", {"Comment=round " + std::to_string(i)}, r);
    }
  });
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        Reply r;
        // Each round uses a new Reply, so an earlier answer cannot be counted again. A failed
        // request, or a comment that is neither empty nor contains "round", leaves the total short
        // of 200.
        if (agent_.Request("GetInfo", {}, r) && r.code == "200" &&
            Contains(AgentProcess::Field(r, "Comment"), "round")) {
          ++answered;
        } else if (r.code == "200" && AgentProcess::Field(r, "Comment").empty()) {
          ++answered;  // before the first change landed
        }
      }
    });
  }
  // Clients are joined before stop is set, so settings keep changing for as long as requests run.
  // The changer must be joined too: destroying a joinable std::thread ends the process.
  for (std::thread& c : clients) c.join();
  stop = true;
  changer.join();
  EXPECT_EQ(answered.load(), 8 * 25);
}

}  // namespace
