// SPDX-License-Identifier: Apache-2.0
// The network tests and actions through the real agent, against loopback
// services started here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/agent_process.h"
#include "tests/net/loopback_servers.h"
#include "tests/support/text.h"

namespace {

using loopback::TcpServer;
using loopback::UdpServer;

// Servers on loopback stand in for the remote side: a test opens one, sends the agent a request
// with its port, then checks the reply and, for the send actions, what the server received. SetUp
// switches the network tests and actions on before the agent starts. Lines turns a reply into
// plain strings so that a whole reply can be compared at once.
std::vector<std::string> Lines(const Reply& reply) {
  std::vector<std::string> lines;
  for (const String& line : reply.lines) lines.push_back(Str(line));
  return lines;
}

class NetworkE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_.config["tcp"] = "1";
    agent_.config["udp"] = "1";
    agent_.config["tcpudpaction"] = "1";
    agent_.config["syslogaction"] = "1";
    // A fatal failure in SetUp keeps the test body from running, so no request goes to an agent
    // that did not start.
    ASSERT_TRUE(agent_.StartInteractive()) << agent_.console();
  }
  Reply Ask(const std::string& command, const std::vector<std::string>& params) {
    Reply reply;
    EXPECT_TRUE(agent_.Request(command, params, reply)) << command;
    return reply;
  }
  AgentProcess agent_;
};

TEST_F(NetworkE2ETest, TcpTestReturnsTheGreeting) {
  TcpServer greeter(TcpServer::Mode::kGreeter, "220 ready\r\n");
  ASSERT_TRUE(greeter.ok());
  const Reply reply =
      Ask("TEST-TCP", {"127.0.0.1", std::to_string(greeter.port()), "2000", "", "100"});
  EXPECT_EQ(Str(reply.code), "200");
  ASSERT_EQ(reply.lines.size(), 2u);
  EXPECT_EQ(Str(reply.lines[1]), "220 ready%0D%0A");

  // The reserved .invalid ending never resolves, so the failure does not depend on the network.
  const Reply failed = Ask("TEST-TCP", {"no..host.invalid", "25", "2000", "", "100"});
  EXPECT_EQ(Str(failed.code), "301");
  EXPECT_EQ(Lines(failed),
            (std::vector<std::string>{"Cannot resolve server name to IP address", "-2"}));
}

TEST_F(NetworkE2ETest, UdpTestReturnsTheAnswer) {
  UdpServer echo(UdpServer::Mode::kEcho);
  ASSERT_TRUE(echo.ok());
  const Reply reply =
      Ask("TEST-UDP", {"127.0.0.1", std::to_string(echo.port()), "1000", "2", "ping", "100"});
  EXPECT_EQ(Str(reply.code), "200");
  ASSERT_EQ(reply.lines.size(), 2u);
  EXPECT_EQ(Str(reply.lines[1]), "echo:ping");
}

TEST_F(NetworkE2ETest, SendActionDeliversBothBlocks) {
  TcpServer sink(TcpServer::Mode::kSilent);
  ASSERT_TRUE(sink.ok());
  const Reply reply = Ask(
      "ACT-TCPUDPsend", {"127.0.0.1", std::to_string(sink.port()), "0", "hello%0A", "1", "world"});
  EXPECT_EQ(Str(reply.code), "200");
  EXPECT_EQ(Lines(reply), (std::vector<std::string>{"Data has been sent"}));
  // The reply can arrive before the sink has read its data. 11 is 6 bytes for hello with %0A
  // decoded to one line feed, plus 5 for world.
  ASSERT_TRUE(sink.WaitReceived(11));
  EXPECT_EQ(sink.received(), "hello\nworld");
}

TEST_F(NetworkE2ETest, SyslogActionSendsOneDatagram) {
  UdpServer listener(UdpServer::Mode::kSilent);
  ASSERT_TRUE(listener.ok());
  const Reply reply =
      Ask("ACT-Syslog", {"127.0.0.1", std::to_string(listener.port()), "1", "5", "disk full"});
  EXPECT_EQ(Str(reply.code), "200");
  EXPECT_EQ(Lines(reply), (std::vector<std::string>{"Syslog: Data to 127.0.0.1 has been sent"}));
  ASSERT_TRUE(listener.WaitDatagrams(1));
  const std::string datagram = listener.datagrams()[0];
  EXPECT_EQ(datagram.substr(0, 4), "<13>");
  const std::string tail = " ZY-OXA: disk full";
  ASSERT_GT(datagram.size(), tail.size());
  EXPECT_EQ(datagram.substr(datagram.size() - tail.size()), tail);
}

}  // namespace
