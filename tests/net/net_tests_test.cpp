// SPDX-License-Identifier: Apache-2.0
#include "net/net_tests.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "config/settings.h"
#include "foundation/syserr.h"
#include "loopback_servers.h"
#include "tests/support/handlers.h"
#include "tests/support/text.h"

namespace {

using loopback::ClosedTcpPort;
using loopback::TcpServer;
using loopback::UdpServer;
using Lines = std::vector<std::string>;

constexpr const char* kGreeting = "220 ready\r\nsecond line\r\n";
// The reply form of kGreeting: CR and LF become %0D and %0A, while blanks stay as they are.
constexpr const char* kEncodedGreeting = "220 ready%0D%0Asecond line%0D%0A";
constexpr const char* kResolveFailed = "Cannot resolve server name to IP address";

bool IsCount(const std::string& text) {
  // The empty check is needed because find_first_not_of also returns npos for an empty text. A
  // sign or a decimal point makes the result false.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A success: "200", an elapsed time in milliseconds, the encoded answer.
void ExpectAnswer(const Lines& lines, const std::string& received) {
  // Ends this helper before the lines are indexed below, but not the calling test. The elapsed
  // time differs from run to run, so only its form is checked.
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "200");
  EXPECT_TRUE(IsCount(lines[1])) << lines[1];
  EXPECT_EQ(lines[2], received);
}

void SetPermissions(int tcp, int udp) {
  OXASettings.Update([&](TOXASettings& s) {
    s.tcp = tcp;
    s.udp = udp;
  });
}

// Gives each TCP handler test its own set of servers, one for each way a peer can behave, plus a
// port that refuses connections. The servers start when the fixture is built and stop with it, so
// nothing received carries over between tests.
class NetTestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPermissions(1, 1);
    // A fatal failure in SetUp keeps the test body from running against a server that has no
    // socket.
    ASSERT_TRUE(greeter_.ok() && echo_.ok() && silent_.ok() && closer_.ok() && closed_.ok());
  }
  std::string Port(const TcpServer& s) const { return std::to_string(s.port()); }

  TcpServer greeter_{TcpServer::Mode::kGreeter, kGreeting};
  TcpServer echo_{TcpServer::Mode::kEcho};
  TcpServer silent_{TcpServer::Mode::kSilent};
  TcpServer closer_{TcpServer::Mode::kCloser};
  ClosedTcpPort closed_;
};

TEST_F(NetTestsTest, TcpAnswers) {
  // The 300 ms delay tells the long default from a wait of no time, which would run out before the
  // greeting comes.
  TcpServer late(TcpServer::Mode::kGreeter, kGreeting, 300);
  ASSERT_TRUE(late.ok());
  struct Case {
    Lines params;  // host, port, limit, data, size
    std::string received;
  };
  // A size of 0 succeeds with an empty answer although the greeter does send, and a size of 5 cuts
  // the greeting to "220 r". The host is trimmed before use.
  const Case cases[] = {
      {{"127.0.0.1", Port(greeter_), "2000", "", "0"}, ""},
      {{" 127.0.0.1 ", Port(greeter_), "2000", "", "100"}, kEncodedGreeting},
      {{"localhost", Port(greeter_), "2000", "", "5"}, "220 r"},
      {{"127.0.0.1", Port(echo_), "2000", "ping%0D%0A", "100"}, "ping%0D%0A"},
      // Data is sent as it arrives, untrimmed.
      {{"127.0.0.1", Port(echo_), "2000", "  two words ", "100"}, "  two words "},
      // An empty limit counts as 0, which stands for the long default, not
      // for a wait of no time.
      {{"127.0.0.1", std::to_string(late.port()), "", "", "100"}, kEncodedGreeting},
      {{"127.0.0.1", std::to_string(late.port()), "0", "", "100"}, kEncodedGreeting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    ExpectAnswer(Ask(ProcessTest_TCP, c.params), c.received);
  }
}

TEST_F(NetTestsTest, TcpFailures) {
  struct Case {
    Lines params;
    Lines reply;
  };
  const Case cases[] = {
      {{"127.0.0.1", std::to_string(closed_.port()), "2000", "", "10"},
       {"301", Str(GetErrorStr(ECONNREFUSED)), "-6"}},
      {{"no..host.invalid", Port(greeter_), "2000", "", "10"}, {"301", kResolveFailed, "-2"}},
      {{"127.0.0.1", Port(silent_), "200", "hello", "10"}, {"301", "Timeout", "0"}},
      // Accepted and closed without an answer: code 0 with no text.
      {{"127.0.0.1", Port(closer_), "2000", "", "10"}, {"301", "", "0"}},
      // Ports the 16-bit field cannot hold would wrap onto another service.
      {{"127.0.0.1", "65536", "2000", "", "10"}, {"301", Str(GetErrorStr(EINVAL)), "-6"}},
      {{"127.0.0.1", "-1", "2000", "", "10"}, {"301", Str(GetErrorStr(EINVAL)), "-6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    EXPECT_EQ(Ask(ProcessTest_TCP, c.params), c.reply);
  }
}

TEST(NetReceiveSizeTest, LimitsToTheBuffer) {
  // Each pair is the size asked for and the size used. 0 stays 0, while a negative size takes the
  // whole buffer, as one that is too large does.
  const int cases[][2] = {{0, 0},          {1, 1},     {8192, 8192},   {8193, 8192},
                          {INT_MAX, 8192}, {-1, 8192}, {INT_MIN, 8192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(NetReceiveSize(c[0]), c[1]);
  }
}

TEST(NetReceiveSizeTest, TcpTestReceivesAtMostTheBuffer) {
  // Three buffers' worth of data makes sure the server offers more than one full receive could
  // take.
  const std::string greeting(3 * kNetReceiveBufferSize, 'g');
  TcpServer big(TcpServer::Mode::kGreeter, greeting);
  ASSERT_TRUE(big.ok());
  for (int size : {100000, -1}) {
    SCOPED_TRACE(size);
    const TNetTestOutcome outcome = RunTCPTest("127.0.0.1", big.port(), 2000, "", size);
    // The code serves as a length below, so a failure has to stop the test here.
    ASSERT_GT(outcome.code, 0) << Str(outcome.error);
    EXPECT_EQ(outcome.received.Length(), outcome.code);
    // An upper bound, not an exact size, because one TCP receive may return less than the buffer
    // holds.
    EXPECT_LE(outcome.code, kNetReceiveBufferSize);
    EXPECT_EQ(Str(outcome.received), greeting.substr(0, outcome.code));
  }
}

TEST(UDPTimeLimitSecondsTest, WholeSecondsAtLeastOne) {
  // Milliseconds are divided by 1000 and rounded down, so 2999 gives 2. Results below one second,
  // including those from 0 and negative limits, are raised to 1.
  const int cases[][2] = {{1500, 1}, {500, 1},  {0, 1},    {999, 1},
                          {1000, 1}, {2999, 2}, {3000, 3}, {-5000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(UDPTimeLimitSeconds(c[0]), c[1]);
  }
}

TEST(NetTestsUdpTest, Answers) {
  SetPermissions(1, 1);
  struct Case {
    UdpServer::Mode mode;
    Lines params;  // after host and port: limit, attempts, data, size
    std::string received;
  };
  // The size cuts the raw answer: 7 bytes of "echo:ping" leave "echo:pi". In the foreign row a
  // datagram from another port arrives first and has to be ignored, without using up the single
  // attempt, until the real echo follows.
  const Case cases[] = {
      {UdpServer::Mode::kEcho, {"1000", "1", "ping", "100"}, "echo:ping"},
      {UdpServer::Mode::kEcho, {"1000", "1", "a%0D%0Ab%0A", "100"}, "echo:a%0D%0Ab%0A"},
      {UdpServer::Mode::kEcho, {"1000", "1", "ping", "7"}, "echo:pi"},
      {UdpServer::Mode::kForeignThenEcho, {"1000", "1", "ping", "100"}, "echo:ping"},
      // Nothing to receive: a success as soon as the datagram went out.
      {UdpServer::Mode::kSilent, {"1000", "3", "ping", "0"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    // A new server for each case keeps the datagram count below to this case alone.
    UdpServer server(c.mode);
    ASSERT_TRUE(server.ok());
    Lines params = {"127.0.0.1", std::to_string(server.port())};
    params.insert(params.end(), c.params.begin(), c.params.end());
    ExpectAnswer(Ask(ProcessTest_UDP, params), c.received);
    // One attempt was enough.
    ASSERT_TRUE(server.WaitDatagrams(1));
    EXPECT_EQ(server.datagrams().size(), 1u);
  }
}

TEST(NetTestsUdpTest, EveryAttemptFails) {
  SetPermissions(1, 1);
  UdpServer silent(UdpServer::Mode::kSilent);
  ASSERT_TRUE(silent.ok());
  const std::string port = std::to_string(silent.port());
  EXPECT_EQ(Ask(ProcessTest_UDP, {"127.0.0.1", port, "500", "3", "ping", "100"}),
            (Lines{"301", "Timeout", "0"}));
  // The reply can come before the server's thread has recorded the last datagram, hence the wait.
  // Each attempt sends the same data again.
  ASSERT_TRUE(silent.WaitDatagrams(3));
  EXPECT_EQ(silent.datagrams(), (Lines{"ping", "ping", "ping"}));

  EXPECT_EQ(Ask(ProcessTest_UDP, {"no..host.invalid", port, "500", "2", "ping", "100"}),
            (Lines{"301", kResolveFailed, "-2"}));
}

// Ports the 16-bit field cannot hold would wrap onto another service.
TEST(NetTestsUdpTest, PortsOutsideTheRangeAreRefused) {
  SetPermissions(1, 1);
  for (const char* port : {"65536", "-1"}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(Ask(ProcessTest_UDP, {"127.0.0.1", port, "500", "1", "ping", "0"}),
              (Lines{"301", Str(GetErrorStr(EINVAL)), "-4"}));
  }
}

TEST(NetTestsParamsTest, WrongParameters) {
  SetPermissions(1, 1);
  struct Case {
    void (*handler)(const QVRequest&, OXAReply&);
    Lines params;
  };
  // Rows with parameters spoil one field and keep the others valid. UDP takes an attempt count
  // before the data; it must be at least 1 and may not be empty. UDP data may not be empty either,
  // though TCP data may. Numbers must be whole, so "1s" and "1.5" are refused.
  const Case cases[] = {
      {ProcessTest_TCP, {"127.0.0.1", "abc", "1000", "", "0"}},
      {ProcessTest_TCP, {"127.0.0.1", "80", "1s", "", "0"}},
      {ProcessTest_TCP, {"127.0.0.1", "80", "1000", "", "1.5"}},
      {ProcessTest_UDP, {"127.0.0.1", "abc", "1000", "1", "ping", "0"}},
      {ProcessTest_UDP, {"127.0.0.1", "53", "x", "1", "ping", "0"}},
      {ProcessTest_UDP, {"127.0.0.1", "53", "1000", "0", "ping", "0"}},
      {ProcessTest_UDP, {"127.0.0.1", "53", "1000", "", "ping", "0"}},
      {ProcessTest_UDP, {"127.0.0.1", "53", "1000", "-1", "ping", "0"}},
      {ProcessTest_UDP, {"127.0.0.1", "53", "1000", "two", "ping", "0"}},
      {ProcessTest_UDP, {"127.0.0.1", "53", "1000", "1", "", "0"}},
      {ProcessTest_UDP, {"127.0.0.1", "53", "1000", "1", "ping", "many"}},
      {ProcessTest_UDP, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    EXPECT_EQ(Ask(c.handler, c.params), (Lines{"501", "Wrong parameter"}));
  }
}

TEST(NetTestsParamsTest, PermissionComesFirst) {
  SetPermissions(0, 0);
  for (auto handler : {ProcessTest_TCP, ProcessTest_UDP}) {
    // The port "abc" would give 501 if parameters were checked first.
    EXPECT_EQ(Ask(handler, {"127.0.0.1", "abc"}), (Lines{"600", "test is not allowed"}));
  }
  // Leaving the other protocol allowed shows that each handler obeys its own switch.
  SetPermissions(1, 0);
  EXPECT_EQ(Ask(ProcessTest_UDP, {}), (Lines{"600", "test is not allowed"}));
  SetPermissions(0, 1);
  EXPECT_EQ(Ask(ProcessTest_TCP, {}), (Lines{"600", "test is not allowed"}));
}

}  // namespace
