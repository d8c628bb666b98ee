// SPDX-License-Identifier: Apache-2.0
// The management commands through the real agent and its configuration file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/e2e/agent_process.h"
#include "tests/support/text.h"

namespace {

// The tests send requests to an agent running as its own process and look at three kinds of
// evidence: the reply, the configuration file on disk, and the text left on the console or in the
// logs. Settings put into the config map before the start reach the agent with its file; later
// changes need WriteConfig and a ReloadCfg request. GetInfo answers with name=value lines, and
// Names cuts them at the first '=' so that a test can compare the order of the fields apart from
// their values.
std::vector<std::string> Names(const Reply& reply) {
  std::vector<std::string> names;
  for (const String& line : reply.lines) {
    const std::string text = Str(line);
    names.push_back(text.substr(0, text.find('=')));
  }
  return names;
}

class ManagementTest : public ::testing::Test {
 protected:
  void Start() { ASSERT_TRUE(agent_.StartInteractive({"-v"})) << agent_.console(); }
  // A failed exchange is recorded against the command but does not end the test, so the caller
  // goes on with the reply as Request left it.
  Reply Ask(const std::string& command, const std::vector<std::string>& params = {}) {
    Reply reply;
    EXPECT_TRUE(agent_.Request(command, params, reply)) << command;
    return reply;
  }
  AgentProcess agent_;
};

TEST_F(ManagementTest, GetInfoReportsEveryFieldInOrder) {
  agent_.config["comment"] = "rack 7";
  // tcp is the first of the thirteen tests, so its 0 becomes the leading mark of Enabled tests
  // below; syslogaction is the third action and gives the last mark of 001.
  agent_.config["tcp"] = "0";
  agent_.config["syslogaction"] = "1";
  Start();
  const Reply reply = Ask("GetInfo");
  ASSERT_EQ(reply.code, "200");
  const std::vector<std::string> expected = {
      "AgentName",         "AgentPlatform",   "AgentVersion",      "AgentDeveloper",
      "Service",           "Active",          "ActiveConnections", "OpenedConnections",
      "FailedConnections", "Available tests", "Enabled tests",     "Port",
      "Timeout",           "Comment",         "Available actions", "Enabled actions",
      "HostName",          "RunningOS",       "OSUpdates"};
  EXPECT_EQ(Names(reply), expected);
  EXPECT_EQ(AgentProcess::Field(reply, "AgentName"), "ZY Tervane");
  EXPECT_EQ(AgentProcess::Field(reply, "AgentPlatform"), "Solaris");
  EXPECT_EQ(AgentProcess::Field(reply, "AgentVersion"), "1.29");
  // The names share one reply line, with the CR LF after each name written as %0D%0A; a raw
  // carriage return would end the reply there.
  EXPECT_EQ(AgentProcess::Field(reply, "Available tests"),
            "TCP%0D%0AUDP%0D%0AUNC%0D%0AFolder Size%0D%0ACount Files%0D%0AFile Availability"
            "%0D%0AFile Integrity%0D%0AFile Compare%0D%0AText Log%0D%0AProcess%0D%0ACPU Usage"
            "%0D%0AExternal%0D%0AShell Script%0D%0A");
  EXPECT_EQ(AgentProcess::Field(reply, "Enabled tests"), "0111111111111");
  EXPECT_EQ(AgentProcess::Field(reply, "Available actions"),
            "Execute external command%0D%0ATCP/UDP send%0D%0ASyslog%0D%0A");
  EXPECT_EQ(AgentProcess::Field(reply, "Enabled actions"), "001");
  EXPECT_EQ(AgentProcess::Field(reply, "Port"), std::to_string(agent_.port()));
  EXPECT_EQ(AgentProcess::Field(reply, "Timeout"), "20000");
  EXPECT_EQ(AgentProcess::Field(reply, "Comment"), "rack 7");
  EXPECT_EQ(AgentProcess::Field(reply, "OSUpdates"), "not implemented");
}

TEST_F(ManagementTest, ManagementIsRefusedByTheSettings) {
  struct Case {
    const char* key;
    const char* value;
  };
  // Either setting is enough for a refusal: the first switches management off, the second leaves
  // it on but lists a range that holds no loopback address.
  const Case cases[] = {{"allowmanage", "0"}, {"manageaddr", "10.0.0.1-10.0.0.9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    AgentProcess agent;
    agent.config[c.key] = c.value;
    ASSERT_TRUE(agent.StartInteractive()) << agent.console();
    for (const char* command : {"GetSettings", "SetSettings", "ReloadCfg", "ReloadApp", "QUIT"}) {
      SCOPED_TRACE(command);
      Reply reply;
      // Comment=x goes with each command so that a SetSettings let through by mistake would show
      // in the GetInfo check after the loop.
      ASSERT_TRUE(agent.Request(command, {"Comment=x"}, reply));
      EXPECT_EQ(reply.code, "600");
      ASSERT_EQ(reply.lines.size(), 1u);
      EXPECT_EQ(Str(reply.lines[0]), "Operation is not allowed");
    }
    Reply reply;
    ASSERT_TRUE(agent.Request("GetInfo", {}, reply)) << "QUIT was refused, so the agent runs on";
    EXPECT_EQ(AgentProcess::Field(reply, "Comment"), "");
  }
}

// Management and upgrades are judged by the caller's own address, each by
// its own list.
TEST_F(ManagementTest, AddressListsJudgeTheCaller) {
  agent_.config["manageaddr"] = "127.0.0.10-127.0.0.19";
  agent_.config["updateaddr"] = "127.0.0.21";
  Start();
  const struct {
    const char* caller;
    const char* command;
    const char* code;
  } cases[] = {
      {"127.0.0.12", "GetSettings", "200"},
      {"127.0.0.1", "GetSettings", "600"},
      {"127.0.0.21", "GetSettings", "600"},
      // Past the address check the size is refused, so no upgrade starts.
      {"127.0.0.21", "UpgradeCode", "501"},
      {"127.0.0.12", "UpgradeCode", "600"},
      {"127.0.0.1", "UpgradeCode", "600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.caller);
    Reply reply;
    ASSERT_TRUE(agent_.RequestFrom(c.caller, c.command, {"100"}, reply));
    EXPECT_EQ(Str(reply.code), c.code);
  }
}

TEST_F(ManagementTest, SetSettingsChangesAndRewritesTheFile) {
  Start();
  const std::string before = ReadFile(agent_.cfg_path());
  // The list mixes names to take with names to ignore. TCP=0 is taken and the later tcp=1 does not
  // undo it; Shell Script, Unknown and the line without '=' change nothing and still leave the
  // code at 200. The blanks around '=' in the Comment line are dropped.
  Reply reply = Ask("SetSettings", {"Timeout=5000", "TCP=0", "Comment = new text", "tcp=1",
                                    "Shell Script=0", "no equals sign", "Unknown=1",
                                    "IPFilterAddr=10.0.0.1%0D%0A10.0.0.2", "IPFilterMarks=11"});
  ASSERT_EQ(reply.code, "200");
  EXPECT_TRUE(reply.lines.empty());

  const std::string cfg = ReadFile(agent_.cfg_path());
  EXPECT_TRUE(Contains(cfg, "timeout=5000\r\n")) << cfg;
  EXPECT_TRUE(Contains(cfg, "comment=new text\r\n")) << cfg;
  EXPECT_TRUE(Contains(cfg, "tcp=0\r\n")) << cfg;
  EXPECT_TRUE(Contains(cfg, "filterlist=10.0.0.1 10.0.0.2\r\n")) << cfg;
  // This line keeps its bare LF while the rewritten settings end in CR LF, so a save does not
  // convert the lines it passes over.
  EXPECT_TRUE(Contains(cfg, "# written by the end-to-end tests\n")) << "comments are kept";
  EXPECT_EQ(ReadFile(agent_.cfg_path() + ".Old"), before);
  EXPECT_FALSE(Contains(cfg, "shellscript=0"));

  reply = Ask("GetSettings");
  EXPECT_EQ(AgentProcess::Field(reply, "Timeout"), "5000");
  EXPECT_EQ(AgentProcess::Field(reply, "Comment"), "new text");
  EXPECT_EQ(AgentProcess::Field(reply, "Enabled tests"), "0111111111111");
  EXPECT_EQ(AgentProcess::Field(reply, "IPFilterAddr"), "10.0.0.1%0D%0A10.0.0.2");
  EXPECT_EQ(AgentProcess::Field(reply, "IPFilterMarks"), "11");
  EXPECT_EQ(AgentProcess::Field(reply, "Password"), agent_.password());
  EXPECT_FALSE(Contains(ReadFile(agent_.Path("verbose.log")), agent_.password()));
}

TEST_F(ManagementTest, SetSettingsWithoutTheFileKeepsTheValuesInForce) {
  Start();
  // Removing the file under a running agent makes the save fail without undoing the change in
  // memory: the reply is 300, yet GetInfo shows the new comment.
  ASSERT_EQ(unlink(agent_.cfg_path().c_str()), 0);
  const Reply reply = Ask("SetSettings", {"Comment=kept anyway"});
  EXPECT_EQ(reply.code, "300");
  ASSERT_EQ(reply.lines.size(), 1u);
  EXPECT_EQ(Str(reply.lines[0]), "Cannot open configuration file '" + agent_.cfg_path() + "'");
  EXPECT_EQ(AgentProcess::Field(Ask("GetInfo"), "Comment"), "kept anyway");
}

// An empty password would pass the save but fail every later load, and the
// server could no longer reach the agent after a restart.
TEST_F(ManagementTest, SetSettingsRefusesAnEmptyPasswordAndChangesNothing) {
  Start();
  const std::string file = ReadFile(agent_.cfg_path());
  // Comment stands before the empty password and still must not be applied, so the whole list has
  // to be checked before anything changes. A bad port is treated differently: there the other
  // values are taken.
  const Reply reply = Ask("SetSettings", {"Comment=not taken", "Password="});
  EXPECT_EQ(reply.code, "300");
  ASSERT_EQ(reply.lines.size(), 1u);
  EXPECT_EQ(Str(reply.lines[0]), "Empty password refused, settings not changed");
  EXPECT_EQ(ReadFile(agent_.cfg_path()), file);
  const Reply settings = Ask("GetSettings");
  EXPECT_EQ(AgentProcess::Field(settings, "Password"), agent_.password());
  EXPECT_EQ(AgentProcess::Field(settings, "Comment"), "");
  EXPECT_EQ(Ask("ReloadCfg").code, "200");
}

// Names were matched up to a NUL byte: "Password\0x=foo" changed the password.
TEST_F(ManagementTest, SetSettingsSkipsALineWithANulByte) {
  Start();
  // The length is given because a plain C string would end at the NUL: Password is 8 bytes, the
  // NUL 1 and x=foo 5, which makes 14.
  const std::vector<String> params = {S(std::string("Password\0x=foo", 14)),
                                      String("Comment=applied")};
  Reply reply;
  String error;
  ASSERT_TRUE(Exchange("127.0.0.1", agent_.port(), String(agent_.password().c_str()), "SetSettings",
                       params, 10000, reply, error))
      << Str(error);
  EXPECT_EQ(Str(reply.code), "300");
  ASSERT_EQ(reply.lines.size(), 1u);
  EXPECT_EQ(Str(reply.lines[0]), "Line 1 holds a NUL byte and was skipped");
  const std::string file = ReadFile(agent_.cfg_path());
  EXPECT_EQ(file.find('\0'), std::string::npos);
  EXPECT_TRUE(Contains(file, "comment=applied\r\n")) << file;
  const Reply settings = Ask("GetSettings");  // still with the old password
  EXPECT_EQ(AgentProcess::Field(settings, "Password"), agent_.password());
  EXPECT_EQ(AgentProcess::Field(settings, "Comment"), "applied");
}

// The server reads a reply up to its first carriage return.
TEST_F(ManagementTest, CarriageReturnInACommentReachesGetInfoAsABlank) {
  Start();
  ASSERT_EQ(Ask("SetSettings", {"Comment=rack 7\rrow 2"}).code, "200");
  const Reply info = Ask("GetInfo");
  // Comment is the 14th of 19 fields, so a carriage return left inside it would cost the five
  // fields after it.
  ASSERT_EQ(Names(info).size(), 19u) << "the reply was cut";
  EXPECT_EQ(AgentProcess::Field(info, "Comment"), "rack 7 row 2");
  for (const String& line : info.lines) EXPECT_EQ(Str(line).find('\r'), std::string::npos);
  EXPECT_EQ(Ask("ReloadCfg").code, "200");
  EXPECT_EQ(AgentProcess::Field(Ask("GetInfo"), "Comment"), "rack 7 row 2");
}

// Configuration-management tools put the file in place as a symbolic link.
TEST_F(ManagementTest, SetSettingsWritesThroughALinkedConfigurationFile) {
  agent_.WriteConfig();
  const std::string real = agent_.Path("managed/oxa.cfg");
  ASSERT_EQ(mkdir(agent_.Path("managed").c_str(), 0700), 0);
  ASSERT_EQ(rename(agent_.cfg_path().c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink("managed/oxa.cfg", agent_.cfg_path().c_str()), 0);
  const std::string before = ReadFile(real);
  agent_.Start({"-i"});
  ASSERT_TRUE(agent_.WaitForConsole("Listening...")) << agent_.console();

  ASSERT_EQ(Ask("SetSettings", {"Comment=through the link"}).code, "200");
  std::error_code ec;
  // A save that renames a new file over cfg_path would replace the link itself; the unchanged
  // target shows that the link was followed.
  EXPECT_EQ(std::filesystem::read_symlink(agent_.cfg_path(), ec).string(), "managed/oxa.cfg");
  EXPECT_TRUE(Contains(ReadFile(real), "comment=through the link\r\n"));
  EXPECT_EQ(ReadFile(real + ".Old"), before);
  struct stat st;
  // lstat does not follow links, so a failure here means that no entry of this name exists beside
  // the link, not even a dangling one. The backup belongs next to the real file.
  EXPECT_NE(lstat(agent_.Path("oxa.cfg.Old").c_str(), &st), 0);
  EXPECT_NE(lstat(agent_.Path("oxa.cfg.New").c_str(), &st), 0);
  EXPECT_EQ(Ask("ReloadCfg").code, "200");
  EXPECT_EQ(AgentProcess::Field(Ask("GetInfo"), "Comment"), "through the link");
}

TEST_F(ManagementTest, PortChangeMovesTheListeningSocket) {
  Start();
  const int old_port = agent_.port();
  const int new_port = FreePort();
  ASSERT_EQ(Ask("SetSettings", {"Port=" + std::to_string(new_port)}).code, "200");
  // The reply to SetSettings does not wait for the switch, so the test looks for the console line
  // before it uses the new port.
  EXPECT_TRUE(agent_.WaitForConsole("Server port switching .. Ok\n")) << agent_.console();
  Reply reply;
  ASSERT_TRUE(agent_.Request("GetInfo", {}, reply, new_port));
  EXPECT_EQ(AgentProcess::Field(reply, "Port"), std::to_string(new_port));
  EXPECT_FALSE(agent_.Request("GetInfo", {}, reply, old_port));
  EXPECT_TRUE(Contains(ReadFile(agent_.cfg_path()), "port=" + std::to_string(new_port) + "\r\n"));
}

TEST_F(ManagementTest, PortInUseKeepsThePreviousPortInForceAndInTheFile) {
  Start();
  const int busy_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the system picks a free port, and getsockname reads it back below.
  // Listening makes the port occupied for as long as busy_fd stays open.
  ASSERT_EQ(bind(busy_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(busy_fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(busy_fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string busy = std::to_string(ntohs(a.sin_port));

  // The number itself is valid, so the reply is 200; the failure shows later, when the agent tries
  // to open the socket.
  ASSERT_EQ(Ask("SetSettings", {"Port=" + busy}).code, "200");
  EXPECT_TRUE(agent_.WaitForConsole("Return to original port\n", 15000)) << agent_.console();
  EXPECT_TRUE(Contains(agent_.console(), "Error: cannot open new port for listening\n"));
  EXPECT_EQ(AgentProcess::Field(Ask("GetInfo"), "Port"), std::to_string(agent_.port()));
  const std::string cfg = ReadFile(agent_.cfg_path());
  EXPECT_TRUE(Contains(cfg, "port=" + std::to_string(agent_.port()) + "\r\n")) << cfg;
  close(busy_fd);
}

TEST_F(ManagementTest, InvalidPortIsRefusedAndTheRestApplied) {
  Start();
  // Ports run from 1 to 65535: the cases are zero, too large, negative and not a number. The reply
  // is 300 because of the port, but the Comment sent with it is applied.
  for (const char* port : {"0", "70000", "-1", "abc"}) {
    SCOPED_TRACE(port);
    const Reply reply = Ask("SetSettings", {std::string("Port=") + port, "Comment=applied"});
    EXPECT_EQ(reply.code, "300");
    const Reply info = Ask("GetInfo");
    EXPECT_EQ(AgentProcess::Field(info, "Port"), std::to_string(agent_.port()));
    EXPECT_EQ(AgentProcess::Field(info, "Comment"), "applied");
  }
  EXPECT_TRUE(Contains(ReadFile(agent_.cfg_path()), "comment=applied"));
}

TEST_F(ManagementTest, ReloadCfgTakesTheFileOrKeepsTheSettings) {
  Start();
  agent_.config["comment"] = "from the file";
  agent_.WriteConfig();
  Reply reply = Ask("ReloadCfg");
  EXPECT_EQ(reply.code, "200");
  EXPECT_EQ(Str(reply.lines.at(0)), "Ok");
  EXPECT_EQ(AgentProcess::Field(Ask("GetInfo"), "Comment"), "from the file");

  agent_.config["password"] = "";
  agent_.config["comment"] = "not taken";
  agent_.WriteConfig();
  // Requests take the password from this map, so the value the agent still uses goes back in once
  // the bad file is written.
  agent_.config["password"] = "e2e-secret";
  reply = Ask("ReloadCfg");
  EXPECT_EQ(reply.code, "300");
  EXPECT_TRUE(Contains(Str(reply.lines.at(0)), "Password is not specified!"));
  EXPECT_EQ(AgentProcess::Field(Ask("GetInfo"), "Comment"), "from the file");
}

// A reload that succeeds still names what it could not take, as start-up does.
TEST_F(ManagementTest, ReloadNamesTheFindingsInTheFailureLog) {
  Start();
  agent_.config["filteractiv"] = "1";
  agent_.WriteConfig();
  const Reply reply = Ask("ReloadCfg");
  EXPECT_EQ(reply.code, "200");
  EXPECT_EQ(Str(reply.lines.at(0)), "Ok");
  const std::string log = ReadFile(agent_.Path("bad.log"));
  EXPECT_TRUE(Contains(log, "Settings checking .. Warning: line ")) << log;
  EXPECT_TRUE(Contains(log, ": unknown key 'filteractiv'")) << log;
}

// However many problems a reload finds, the failure log gets one line for
// them, dated and addressed like every other.
TEST_F(ManagementTest, ReloadProblemsMakeOneLogLine) {
  Start();
  const std::map<std::string, std::string> good = agent_.config;
  struct Case {
    std::map<std::string, std::string> changes;
    const char* code;
    const char* logged;
  } cases[] = {
      {{{"password", ""}}, "300", "\t Settings checking .. Error: Password is not specified!\n"},
      {{{"password", ""}, {"oxapath", "oxa"}},
       "300",
       "\t Settings checking .. Error: Password is not specified!; Full path to the agent is not "
       "specified!\n"},
      {{{"filtermarks", "11"}, {"filteractiv", "1"}},
       "200",
       "\t Settings checking .. Warning: IP filter list has fewer entries than marks; line "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    std::filesystem::remove(agent_.Path("bad.log"));
    agent_.config = good;
    for (const auto& [key, value] : c.changes) agent_.config[key] = value;
    agent_.WriteConfig();
    agent_.config = good;  // the request still carries the password in force
    EXPECT_EQ(Ask("ReloadCfg").code, c.code);
    const std::string log = ReadFile(agent_.Path("bad.log"));
    EXPECT_TRUE(Contains(log, c.logged)) << log;
    size_t lines = 0;
    // Each round begins at the start of a line, where '[' must open the entry. Text without a
    // final line feed needs the break: find would return npos, and npos + 1 is 0, which would
    // start the scan again from the top.
    for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
      EXPECT_EQ(log[at], '[') << log;
      ++lines;
      if (log.find('\n', at) == std::string::npos) break;
    }
    EXPECT_EQ(lines, 1u) << log;
  }
  agent_.WriteConfig();
}

TEST_F(ManagementTest, ReloadAppReExecutesTheAgent) {
  Start();
  // Gives the old process a connection to count, so that a count of 1 later can come from a new
  // process alone: the old one would be at 3 or more.
  Ask("GetInfo");
  ASSERT_EQ(Ask("ReloadApp").code, "200");
  EXPECT_TRUE(agent_.WaitForConsole("Reload request received. Executing..\n"));
  ASSERT_TRUE(agent_.WaitForConsole("OXA encyption checking .. Ok\n")) << agent_.console();
  Reply reply;
  // The new process may not be listening yet, so the request is repeated for up to 100 rounds with
  // pauses of 50 ms, about 5 seconds. The loop stops at the first answer, which is therefore the
  // first connection the new process counts.
  for (int i = 0; i < 100 && !agent_.Request("GetInfo", {}, reply); ++i) usleep(50000);
  EXPECT_EQ(AgentProcess::Field(reply, "OpenedConnections"), "1") << "a fresh process";
}

TEST_F(ManagementTest, QuitEndsTheAgentWithExitCode0) {
  Start();
  ASSERT_EQ(Ask("QUIT").code, "200");
  EXPECT_EQ(agent_.WaitExit(), 0);
  EXPECT_TRUE(Contains(agent_.console(), "Terminate request received. Terminating..\n"));
}

}  // namespace
