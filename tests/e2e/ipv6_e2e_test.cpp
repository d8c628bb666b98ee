// SPDX-License-Identifier: Apache-2.0
// The agent over IPv6 and IPv4 loopback side by side: listening, the
// connection filter and the management list per family and per prefix, the
// log lines of dual-stack callers, and the network tests and actions aimed
// at ::1. Skipped, with a message, where the machine has no IPv6 loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/agent_process.h"
#include "tests/net/loopback_servers.h"
#include "tests/support/text.h"

namespace {

using loopback::TcpServer;
using loopback::UdpServer;

constexpr const char* kV4 = "127.0.0.1";
constexpr const char* kV6 = "::1";

class Ipv6E2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!loopback::HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine";
  }
  // One request to the agent at the address reach; false when no reply came.
  bool AskAt(AgentProcess& agent, const char* reach, const std::string& command,
             const std::vector<std::string>& params, Reply& reply) {
    agent.reach = reach;
    return agent.Request(command, params, reply);
  }
  std::string CodeAt(AgentProcess& agent, const char* reach, const std::string& command,
                     const std::vector<std::string>& params = {}) {
    Reply reply;
    return AskAt(agent, reach, command, params, reply) ? Str(reply.code) : "no reply";
  }
};

TEST_F(Ipv6E2ETest, GetInfoOverEachFamilyTheHostSettingOpens) {
  struct Case {
    const char* host;
    bool v4;
    bool v6;
  };
  const Case cases[] = {
      {"", true, true},
      {"::1", false, true},
      {"[::1]", false, true},
      {"127.0.0.1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("host=") + c.host);
    AgentProcess agent;
    agent.config["host"] = c.host;
    ASSERT_TRUE(agent.StartInteractive()) << agent.console();
    EXPECT_EQ(CodeAt(agent, kV4, "GetInfo"), c.v4 ? "200" : "no reply");
    EXPECT_EQ(CodeAt(agent, kV6, "GetInfo"), c.v6 ? "200" : "no reply");
    if (c.v6) {
      EXPECT_EQ(CodeAt(agent, "[::1]", "GetInfo"), "200") << "a bracketed address as given";
      const std::vector<std::string> out = agent.Oxaq({"-H", "[::1]"}, "GetInfo", {});
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out[0], "200") << "oxaq -H [::1]";
    }
  }
}

TEST_F(Ipv6E2ETest, DualStackCallersAreLoggedAsWhatTheyAre) {
  AgentProcess agent;
  agent.config["host"] = "";
  ASSERT_TRUE(agent.StartInteractive()) << agent.console();
  ASSERT_EQ(CodeAt(agent, kV4, "GetInfo"), "200");
  ASSERT_EQ(CodeAt(agent, kV6, "GetInfo"), "200");
  ASSERT_TRUE(agent.WaitForFile(agent.Path("ok.log"), "\t ::1\t TCP connection accepted\n"));
  const std::string log = ReadFile(agent.Path("ok.log"));
  EXPECT_TRUE(Contains(log, "\t 127.0.0.1\t TCP connection accepted\n")) << log;
  EXPECT_FALSE(Contains(log, "::ffff:")) << log;
}

// One agent listening on both families, whose filter and management list
// change between the cases through "SetSettings".
class Ipv6ListsTest : public Ipv6E2ETest {
 protected:
  void SetUp() override {
    Ipv6E2ETest::SetUp();
    if (IsSkipped()) return;
    agent_.config["host"] = "";
    agent_.config["allowmanage"] = "1";
    agent_.config["manageaddr"] = "127.0.0.1,::1";
    ASSERT_TRUE(agent_.StartInteractive()) << agent_.console();
  }
  // Sends SetSettings from the first of the callers that the lists in force
  // let manage the agent.
  void Set(const std::vector<std::string>& lines) {
    for (const char* via : {kV4, kV6}) {
      Reply reply;
      if (AskAt(agent_, via, "SetSettings", lines, reply) && Str(reply.code) == "200") return;
    }
    FAIL() << "no caller may manage the agent";
  }
  // The refused connections so far, asked from a caller the filter admits.
  int Failed(const char* via) {
    Reply reply;
    if (!AskAt(agent_, via, "GetInfo", {}, reply)) return -1;
    return std::atoi(AgentProcess::Field(reply, "FailedConnections").c_str());
  }

  AgentProcess agent_;
};

TEST_F(Ipv6ListsTest, FilterAdmitsPerFamilyAndPrefix) {
  struct Case {
    const char* entries;  // as the server sends them
    bool v4;
    bool v6;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false},
      {"::1", false, true},
      {"[::1]", false, true},
      {"::/0", false, true},  // every IPv6 caller, no IPv4 one
      {"127.0.0.1%0D%0A::/128", true, false},
      {"127.0.0.1%0D%0A::1/128", true, true},
      {"::/127", false, true},                     // ::1 is the last address of ::/127
      {"::2/127%0D%0A127.0.0.1", true, false},     // ::2 and ::3 only
      {"::ffff:127.0.0.1%0D%0A::1", false, true},  // a mapped entry admits no IPv4 caller
  };
  Set({"IPFiltering=1"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    Set({std::string("IPFilterAddr=") + c.entries, "IPFilterMarks=11"});
    const char* admitted = c.v4 ? kV4 : kV6;
    const int failed = Failed(admitted);
    EXPECT_EQ(CodeAt(agent_, kV4, "GetInfo"), c.v4 ? "200" : "no reply");
    EXPECT_EQ(CodeAt(agent_, kV6, "GetInfo"), c.v6 ? "200" : "no reply");
    EXPECT_EQ(Failed(admitted), failed + !c.v4 + !c.v6) << "each refusal counted once";
  }
  Reply reply;
  ASSERT_TRUE(AskAt(agent_, kV6, "GetSettings", {}, reply));
  EXPECT_EQ(AgentProcess::Field(reply, "IPFilterAddr"), "::ffff:127.0.0.1%0D%0A::1");
  ASSERT_TRUE(agent_.WaitForFile(agent_.Path("bad.log"), "\t ::1\t TCP connection rejected\n"));
  EXPECT_TRUE(
      Contains(ReadFile(agent_.Path("bad.log")), "\t 127.0.0.1\t TCP connection rejected\n"));
}

TEST_F(Ipv6ListsTest, ManagementListPerFamilyAndPrefix) {
  struct Case {
    const char* list;
    const char* v4;
    const char* v6;
  };
  const Case cases[] = {
      {"127.0.0.1", "200", "600"},
      {"::1", "600", "200"},
      {"::/0", "600", "200"},
      {"127.0.0.1,::/128", "200", "600"},
      {"[::1]/128,127.0.0.1", "200", "200"},
      {"::/127", "600", "200"},
      {"::2/127,127.0.0.1", "200", "600"},
      {"0.0.0.1-255.255.255.254", "200", "600"},
      {"::1,127.0.0.1", "200", "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Set({std::string("ManageAddr=") + c.list});
    EXPECT_EQ(CodeAt(agent_, kV4, "GetSettings"), c.v4);
    EXPECT_EQ(CodeAt(agent_, kV6, "GetSettings"), c.v6);
  }
}

class Ipv6NetworkTest : public Ipv6E2ETest {
 protected:
  void SetUp() override {
    Ipv6E2ETest::SetUp();
    if (IsSkipped()) return;
    agent_.config["tcp"] = "1";
    agent_.config["udp"] = "1";
    agent_.config["syslogaction"] = "1";
    ASSERT_TRUE(agent_.StartInteractive()) << agent_.console();
  }
  Reply Ask(const std::string& command, const std::vector<std::string>& params) {
    Reply reply;
    EXPECT_TRUE(agent_.Request(command, params, reply)) << command;
    return reply;
  }
  AgentProcess agent_;
};

TEST_F(Ipv6NetworkTest, TcpAndUdpTestsReachAnIpv6Service) {
  TcpServer greeter(TcpServer::Mode::kGreeter, "220 ready\r\n", 0, kV6);
  UdpServer echo(UdpServer::Mode::kEcho, kV6);
  ASSERT_TRUE(greeter.ok() && echo.ok());
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    Reply reply = Ask("TEST-TCP", {host, std::to_string(greeter.port()), "2000", "", "100"});
    EXPECT_EQ(Str(reply.code), "200");
    ASSERT_EQ(reply.lines.size(), 2u);
    EXPECT_EQ(Str(reply.lines[1]), "220 ready%0D%0A");

    reply = Ask("TEST-UDP", {host, std::to_string(echo.port()), "1000", "2", "ping", "100"});
    EXPECT_EQ(Str(reply.code), "200");
    ASSERT_EQ(reply.lines.size(), 2u);
    EXPECT_EQ(Str(reply.lines[1]), "echo:ping");
  }
  // The IPv4 address of the same port has no service.
  const Reply refused =
      Ask("TEST-TCP", {"127.0.0.1", std::to_string(greeter.port()), "2000", "", "100"});
  EXPECT_EQ(Str(refused.code), "301");
}

TEST_F(Ipv6NetworkTest, SyslogActionReachesAnIpv6Receiver) {
  UdpServer receiver(UdpServer::Mode::kSilent, kV6);
  ASSERT_TRUE(receiver.ok());
  const Reply reply =
      Ask("ACT-Syslog", {"[::1]", std::to_string(receiver.port()), "1", "5", "disk full"});
  EXPECT_EQ(Str(reply.code), "200");
  ASSERT_EQ(reply.lines.size(), 1u);
  EXPECT_EQ(Str(reply.lines[0]), "Syslog: Data to [::1] has been sent");
  ASSERT_TRUE(receiver.WaitDatagrams(1));
  const std::string datagram = receiver.datagrams()[0];
  EXPECT_EQ(datagram.substr(0, 4), "<13>");
  EXPECT_TRUE(Contains(datagram, " ZY-OXA: disk full")) << datagram;
}

}  // namespace
