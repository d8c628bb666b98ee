// The agent's start-up as an administrator sees it: the lines it prints and
// the exit codes it ends with.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/agent_process.h"

namespace {

TEST(Startup, PrintsBannerAndCheckLinesInOrder) {
  AgentProcess agent;
  ASSERT_TRUE(agent.StartInteractive({"-vd"})) << agent.console();
  const std::string out = agent.console();
  const char* steps[] = {
      "-------------------------------------------------------------\n",
      " Application:  OXA (Tervane for Quorvin)\n",
      " Version:      1.29 for Solaris\n",
      "Command line checking .. Ok\nSettings checking .. Ok\n",
      "CPU testing .. Ok\n",
      "stat.size: 8\nsrec.size: 8\nint64 = double\n",
      "Basic encyption checking .. Ok\n",
      "OXA encyption checking .. Ok\n",
      "Sock testing .. Ok\n",
      "Listening...\n",
  };
  size_t at = 0;
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    const size_t found = out.find(step, at);
    ASSERT_NE(found, std::string::npos) << out;
    at = found;
  }
  EXPECT_FALSE(Contains(out, agent.password())) << "the password must never be shown";
}

struct FailingStart {
  const char* name;
  std::vector<std::string> args;  // the configuration path is not added
  std::map<std::string, std::string> config_changes;
  int exit_code;
  const char* expected;
};

TEST(Startup, FailuresEndWithTheirExitCodeAndMessage) {
  const FailingStart cases[] = {
      {"no arguments", {}, {}, 1, "Error\nInvalid or missed command line parameter\n\n Usage:"},
      {"options only", {"-i", "-v"}, {}, 1, "Invalid or missed command line parameter"},
      {"port zero", {"-p", "0", "x.cfg"}, {}, 1, "Error\nInvalid port number"},
      {"port too large", {"-p", "70000", "x.cfg"}, {}, 1, "Error\nInvalid port number"},
      {"negative port", {"-p", "-5", "x.cfg"}, {}, 1, "Error\nInvalid port number"},
      {"port not a number", {"-p", "abc", "x.cfg"}, {}, 1, "Error\nInvalid port number"},
      {"missing file",
       {"-i", "/nonexistent/oxa.cfg"},
       {},
       1,
       "Settings checking .. Error\nCannot open configuration file '/nonexistent/oxa.cfg'\n"
       "Please check '/nonexistent/oxa.cfg' file"},
      {"no password and a relative agent path",
       {"-i", "CFG"},
       {{"password", ""}, {"oxapath", "oxa"}},
       1,
       "  Password is not specified!\n  Full path to the agent is not specified!\n"},
      {"agent path names no file",
       {"-i", "CFG"},
       {{"oxapath", "/nonexistent/oxa"}},
       1,
       "  Invalid path to the agent!\n"},
  };
  for (const FailingStart& c : cases) {
    SCOPED_TRACE(c.name);
    AgentProcess agent;
    for (const auto& [key, value] : c.config_changes) agent.config[key] = value;
    agent.WriteConfig();
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "CFG") a = agent.cfg_path();
    }
    agent.Start(args, false);
    EXPECT_EQ(agent.WaitExit(), c.exit_code);
    EXPECT_TRUE(Contains(agent.console(), c.expected)) << agent.console();
  }
}

TEST(Startup, PortInUseEndsWithExitCode4) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(fd, 1);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);

  AgentProcess agent;
  agent.config["port"] = std::to_string(ntohs(a.sin_port));
  agent.WriteConfig();
  agent.Start({"-i"});
  EXPECT_EQ(agent.WaitExit(15000), 4);
  EXPECT_TRUE(
      Contains(agent.console(), "Sock testing .. TCP listen error:\nsocket() or bind() error"))
      << agent.console();
  close(fd);
}

TEST(Startup, CommandLinePortOverridesTheFile) {
  AgentProcess agent;
  const int port = FreePort();
  ASSERT_TRUE(agent.StartInteractive({"-p", std::to_string(port)})) << agent.console();
  Reply reply;
  ASSERT_TRUE(agent.Request("GetInfo", {}, reply, port));
  EXPECT_EQ(AgentProcess::Field(reply, "Port"), std::to_string(port));
  EXPECT_FALSE(agent.Request("GetInfo", {}, reply)) << "the file's port must not be served";
}

TEST(Startup, ListensWhenStartedWithoutStandardInput) {
  AgentProcess agent;
  agent.close_stdin = true;
  ASSERT_TRUE(agent.StartInteractive()) << agent.console();
  Reply reply;
  ASSERT_TRUE(agent.Request("GetInfo", {}, reply));
  EXPECT_EQ(reply.code, "200");
}

TEST(Startup, CheckLoadsTheConfigurationWithoutListening) {
  AgentProcess agent;
  agent.WriteConfig();
  agent.Start({"--check"});
  EXPECT_EQ(agent.WaitExit(), 0);
  EXPECT_TRUE(Contains(agent.console(), "Settings checking .. Ok\n")) << agent.console();
  EXPECT_FALSE(Contains(agent.console(), "Sock testing"));

  agent.config["password"] = "";
  agent.WriteConfig();
  agent.Start({"--check"});
  EXPECT_EQ(agent.WaitExit(), 1);
  EXPECT_TRUE(Contains(agent.console(), "  Password is not specified!\n")) << agent.console();
}

TEST(Startup, HelpAndVersionEndWithExitCode0) {
  struct Case {
    const char* arg;
    const char* expected;
  };
  for (const Case& c : {Case{"--help", " Usage: oxa [-d|-i] [-v|-vd] [-p <port>] <cfg_file>\n"},
                        Case{"--version", "oxa 1.29"}}) {
    SCOPED_TRACE(c.arg);
    AgentProcess agent;
    agent.Start({c.arg}, false);
    EXPECT_EQ(agent.WaitExit(), 0);
    EXPECT_TRUE(Contains(agent.console(), c.expected)) << agent.console();
  }
}

TEST(Startup, FilterWarningIsShownAndTheAgentStarts) {
  AgentProcess agent;
  agent.config["filterlist"] = "127.0.0.1";
  agent.config["filtermarks"] = "11";
  ASSERT_TRUE(agent.StartInteractive()) << agent.console();
  EXPECT_TRUE(Contains(agent.console(), "Settings checking .. Warning: ")) << agent.console();
}

// A temporary folder that other users may write is named at start-up, also
// by --check; the agent's own folder is not.
TEST(Startup, WarnsOfATemporaryFolderThatOthersMayWrite) {
  const std::string warning = "is writable by other users; give the agent a folder of its own";
  for (const mode_t mode : {0700, 0777, 01777, 0770}) {
    SCOPED_TRACE(mode);
    AgentProcess agent;
    const std::string tmp = agent.Path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    ASSERT_EQ(chmod(tmp.c_str(), mode), 0);
    agent.config["tmpdir"] = tmp;
    const std::string line = "Warning: temporary folder " + tmp + " " + warning;
    agent.WriteConfig();
    agent.Start({"--check"});
    EXPECT_EQ(agent.WaitExit(), 0);
    EXPECT_EQ(Contains(agent.console(), line), mode != 0700) << agent.console();
    ASSERT_TRUE(agent.StartInteractive()) << agent.console();
    EXPECT_EQ(Contains(agent.console(), "Settings checking .. Ok\n" + line), mode != 0700)
        << agent.console();
  }
}

}  // namespace
