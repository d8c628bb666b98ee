// SPDX-License-Identifier: Apache-2.0
// The agent's start-up as an administrator sees it: the lines it prints and
// the exit codes it ends with.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "tests/e2e/agent_process.h"
#include "tests/support/scratch.h"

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
  // Each search begins where the previous match began. Other lines may stand in between, but a
  // step that appears only earlier in the output fails.
  size_t at = 0;
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    const size_t found = out.find(step, at);
    ASSERT_NE(found, std::string::npos) << out;
    at = found;
  }
  EXPECT_FALSE(Contains(out, agent.password())) << "the password must never be shown";
}

// One row of the table below. The arguments are passed as they stand, except that "CFG" is
// replaced by the path of the configuration file; config_changes are applied before that file is
// written.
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
      {"option out of place", {"-p", "1055", "-v", "CFG"}, {}, 1,
       "Command line checking .. Error\nOption '-v' is out of place: the options come in the "
       "order of the usage line below, all before cfg_file\n\n Usage: oxa [-d|-i] [-v|-vd] "
       "[-p <port>] <cfg_file>\n"},
      {"unknown option", {"-i", "-P", "1055", "CFG"}, {}, 1,
       "Command line checking .. Error\nUnknown option '-P'\n\n Usage:"},
      {"missing file", {"-i", "/nonexistent/oxa.cfg"}, {}, 1,
       "Settings checking .. Error\nCannot open configuration file '/nonexistent/oxa.cfg'\n"
       "Please check '/nonexistent/oxa.cfg' file"},
      {"no password and a relative agent path", {"-i", "CFG"}, {{"password", ""},
       {"oxapath", "oxa"}}, 1,
       "  Password is not specified!\n  Full path to the agent is not specified!\n"},
      {"agent path names no file", {"-i", "CFG"}, {{"oxapath", "/nonexistent/oxa"}}, 1,
       "  Invalid path to the agent!\n"},
      {"port beyond 65535 in the file", {"-i", "CFG"}, {{"port", "70000"}}, 1,
       "Settings checking .. Error\n  Invalid port number (70000)\n\nPlease check"},
      {"findings stay out of the error lines", {"-i", "CFG"},
       {{"password", ""}, {"filteractiv", "1"}}, 1,
       "Settings checking .. Error\n  Password is not specified!\n\nPlease check"},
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
  // The port is left at 0, so the system picks a free one, and getsockname below reads back which.
  // That avoids a fixed number that might be taken already.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(fd, 1);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);

  AgentProcess agent;
  agent.config["port"] = std::to_string(ntohs(a.sin_port));
  agent.WriteConfig();
  agent.Start({"-i"});
  // The descriptor stays open until the agent has ended; closing it earlier would free the port
  // and let the agent start.
  EXPECT_EQ(agent.WaitExit(15000), 4);
  EXPECT_TRUE(Contains(agent.console(), "Sock testing .. TCP listen error:\nsocket() or bind() error"))
      << agent.console();
  close(fd);
}

TEST(Startup, CommandLinePortOverridesTheFile) {
  AgentProcess agent;
  // A second port, different from the one in the file, so that the two requests below can tell
  // which of them is served.
  const int port = FreePort();
  ASSERT_TRUE(agent.StartInteractive({"-p", std::to_string(port)})) << agent.console();
  Reply reply;
  ASSERT_TRUE(agent.Request("GetInfo", {}, reply, port));
  EXPECT_EQ(AgentProcess::Field(reply, "Port"), std::to_string(port));
  // Without an explicit port the request goes to the one from the configuration, where nothing may
  // listen.
  EXPECT_FALSE(agent.Request("GetInfo", {}, reply)) << "the file's port must not be served";
}

TEST(Startup, ListensWhenStartedWithoutStandardInput) {
  AgentProcess agent;
  // Has to be set before the start. The request afterwards shows that the agent really serves,
  // beyond having printed its lines.
  agent.close_stdin = true;
  ASSERT_TRUE(agent.StartInteractive()) << agent.console();
  Reply reply;
  ASSERT_TRUE(agent.Request("GetInfo", {}, reply));
  EXPECT_EQ(reply.code, "200");
}

struct CheckRun {
  // Stays -1 when the child is ended by a signal or cannot be waited for, so such a run never
  // matches an expected code of 0 or 1.
  int exit_code = -1;
  std::string out, err;
};

// oxa --check on path, with standard output and standard error kept apart.
CheckRun RunCheck(const AgentProcess& agent, const std::string& path) {
  const std::string out = agent.Path("check.out");
  const std::string err = agent.Path("check.err");
  const pid_t child = fork();
  if (child == 0) {
    // The child redirects its own output before the exec, and the new program inherits both
    // descriptors. O_TRUNC clears what an earlier run on the same agent left behind.
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    // execl takes a variable argument list, so the end marker needs the cast to be passed as a
    // pointer.
    execl(OXA_BINARY, OXA_BINARY, "--check", path.c_str(), static_cast<char*>(nullptr));
    // Reached only if the exec fails. _exit skips the exit handlers and buffered output that the
    // child copied from the test process.
    _exit(127);
  }
  CheckRun run;
  int status = 0;
  // Waiting comes before reading the files, because they are complete only once the child has
  // ended.
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

TEST(Startup, CheckReportsOnStandardErrorAndExitsByTheErrorsAlone) {
  struct Case {
    const char* name;
    std::string body;  // after the three lines every start needs
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {"clean file", "# a comment\n\ncomment=rack 7\n", 0, ""},
      {"only findings",
       "filteractiv=1\ntimeout=4s\ntcp=yes\nmanageaddr=127.0.0.1,host.invalid\n"
       "filterlist=127.0.0.1 localhost\n",
       0,
       "line 4: unknown key 'filteractiv'\n"
       "line 5: 'timeout' is not a whole number: '4s'\n"
       "line 6: 'tcp' is not 0 or 1: 'yes'\n"
       "line 7: 'manageaddr' entry 'host.invalid' cannot be read as an address\n"
       "line 8: 'filterlist' entry 'localhost' is not a dotted address and admits nobody\n"},
      {"the filter warning", "filtermarks=11\n", 0,
       "IP filter list has fewer entries than marks\n"},
      {"findings and an error", "filteractiv=1\npassword=\n", 1,
       "line 4: unknown key 'filteractiv'\n  Password is not specified!\n"},
      {"port beyond 65535", "port=70000\n", 1, "  Invalid port number (70000)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentProcess agent;
    {
      // The inner block closes the stream, and so writes out its buffer, before the agent reads
      // the file.
      std::ofstream cfg(agent.cfg_path(), std::ios::binary | std::ios::trunc);
      // A port in the body comes first and so wins over the one here.
      cfg << "oxapath=" << OXA_BINARY << "\npassword=pw\ntmpdir=" << agent.dir() << "\n"
          << c.body << "port=" << agent.port() << "\n";
    }
    const CheckRun run = RunCheck(agent, agent.cfg_path());
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Compared as a whole, so an extra finding, a missing one or a changed order fails the row.
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "") << "no banner, nothing on standard output";
  }
  AgentProcess agent;
  // No such file is created in the agent's folder, which leaves the message about opening it as
  // the only output.
  const CheckRun missing = RunCheck(agent, agent.Path("missing.cfg"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Cannot open configuration file '" + agent.Path("missing.cfg") + "'\n");
  EXPECT_EQ(missing.out, "");
}

TEST(Startup, WarningLineNamesTheFindingsAndTheAgentStarts) {
  AgentProcess agent;
  agent.config["filteractiv"] = "1";
  agent.config["filtermarks"] = "11";
  ASSERT_TRUE(agent.StartInteractive()) << agent.console();
  const std::string out = agent.console();
  // The match stops after "line " because the position of the unknown key depends on how the
  // configuration is written out. The second check covers the text after the number and shows that
  // start-up goes on to the CPU test.
  EXPECT_TRUE(Contains(out, "Settings checking .. Warning: IP filter list has fewer entries than "
                            "marks\nline "))
      << out;
  EXPECT_TRUE(Contains(out, ": unknown key 'filteractiv'\n\nCPU testing .. Ok\n")) << out;
}

// Whether dir holds a core file; takes them away when remove is set.
bool HoldsACore(const std::string& dir, bool remove = false) {
  bool found = false;
  std::error_code ec;
  // Uses the forms that report through ec instead of throwing. A folder that cannot be opened
  // therefore counts as holding no core.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Matches by prefix, so both "core" and a name with a suffix such as "core.123" are found.
    if (it->path().filename().string().compare(0, 4, "core") != 0) continue;
    found = true;
    // A separate error code: a failed removal stored in ec would end the loop early.
    std::error_code remove_ec;
    if (remove) std::filesystem::remove(it->path(), remove_ec);
  }
  return found;
}

// A core dump of the agent holds its password.
TEST(Startup, CrashLeavesNoCoreDump) {
  AgentProcess agent;
  SavedCwd cwd;
  ASSERT_TRUE(cwd.ok());
  // Child processes inherit the working folder, and a core file with a relative name is written
  // there.
  ASSERT_EQ(chdir(agent.dir().c_str()), 0);
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
  rlimit unlimited = before;
  // Raising the soft limit up to the hard one needs no privilege. The limit passes to child
  // processes, so the agent starts with dumps allowed as far as the system permits, and a missing
  // core is not due to a limit set here.
  unlimited.rlim_cur = before.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &unlimited), 0);
  // Whether a process that may dump leaves its core here at all.
  const pid_t control = fork();
  // SIGQUIT ends a process with a core dump by default. The handler is reset first in case the
  // signal was inherited as ignored; _exit is reached only if the signal did not end the child.
  if (control == 0) {
    signal(SIGQUIT, SIG_DFL);
    raise(SIGQUIT);
    _exit(0);
  }
  waitpid(control, nullptr, 0);
  // Removes the control's core as well, so that a file found at the end can only come from the
  // agent.
  const bool dumps = HoldsACore(agent.dir(), true);
  if (dumps) {
    ASSERT_TRUE(agent.StartInteractive()) << agent.console();
    ASSERT_EQ(kill(agent.pid(), SIGQUIT), 0);
    EXPECT_EQ(agent.WaitExit(), -1) << "ended by the signal";
  }
  // The limit applies to the whole test process and must be put back before GTEST_SKIP, which
  // returns from the test.
  setrlimit(RLIMIT_CORE, &before);
  if (!dumps) GTEST_SKIP() << "this system leaves no core files in the working folder";
  EXPECT_FALSE(HoldsACore(agent.dir()));
}

// The soft and hard "Max open files" of a running process, from /proc; -1
// each when unreadable, RLIM_INFINITY as -2.
std::pair<long, long> OpenFileLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  const std::string name = "Max open files";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size(), name) != 0) continue;
    std::istringstream fields(line.substr(name.size()));
    std::string soft, hard;
    fields >> soft >> hard;
    const auto value = [](const std::string& v) {
      return v == "unlimited" ? -2L : std::atol(v.c_str());
    };
    return {value(soft), value(hard)};
  }
  return {-1, -1};
}

// Every waiting connection holds a descriptor: the agent takes all the hard
// limit allows, as its own process shows.
TEST(Startup, RaisesTheSoftDescriptorLimitToTheHardOne) {
  constexpr long kLow = 256;
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max == RLIM_INFINITY || own.rlim_max <= static_cast<rlim_t>(kLow)) {
    GTEST_SKIP() << "needs a finite hard descriptor limit above " << kLow;
  }
  AgentProcess agent;
  agent.WriteConfig();
  agent.program = "/bin/sh";
  // Start appends the configuration path: $0 is the agent, $1 the path.
  agent.Start(
      {"-c", "ulimit -S -n " + std::to_string(kLow) + " && exec \"$0\" -i \"$1\"", OXA_BINARY});
  ASSERT_TRUE(agent.WaitForConsole("Listening...")) << agent.console();
  const std::pair<long, long> limits = OpenFileLimits(agent.pid());
  if (limits.first == -1) GTEST_SKIP() << "no /proc/PID/limits here";
  EXPECT_EQ(limits.second, static_cast<long>(own.rlim_max)) << "the hard limit stays";
  EXPECT_EQ(limits.first, limits.second) << "started with a soft limit of " << kLow;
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
    // The configuration path is not added: both options must work without a file.
    agent.Start({c.arg}, false);
    EXPECT_EQ(agent.WaitExit(), 0);
    EXPECT_TRUE(Contains(agent.console(), c.expected)) << agent.console();
  }
}

TEST(Startup, FilterWarningIsShownAndTheAgentStarts) {
  AgentProcess agent;
  agent.config["filterlist"] = "127.0.0.1";
  // Two marks for one entry. Unlike the test above there is no unknown key, so the warning has to
  // appear by itself.
  agent.config["filtermarks"] = "11";
  ASSERT_TRUE(agent.StartInteractive()) << agent.console();
  EXPECT_TRUE(Contains(agent.console(), "Settings checking .. Warning: ")) << agent.console();
}

// A temporary folder that other users may write is named at start-up and by
// --check; the agent's own folder is not.
TEST(Startup, WarnsOfATemporaryFolderThatOthersMayWrite) {
  // 0700 is the only mode without a warning. 01777 shows that the sticky bit does not lift it, and
  // 0770 that write permission for the group is enough to cause it.
  for (const mode_t mode : {0700, 0777, 01777, 0770}) {
    SCOPED_TRACE(mode);
    AgentProcess agent;
    const std::string tmp = agent.Path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // mkdir reduces its mode by the umask, for example 0777 to 0755 under 022. chmod sets the
    // exact bits.
    ASSERT_EQ(chmod(tmp.c_str(), mode), 0);
    agent.config["tmpdir"] = tmp;
    const std::string line = "temporary folder " + tmp +
                             " is writable by other users; give the agent a folder of its own, "
                             "mode 0700\n";
    // RunCheck only reads the file, so the changed tmpdir must be written out first.
    agent.WriteConfig();
    const CheckRun run = RunCheck(agent, agent.cfg_path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, mode != 0700 ? line : "");
    ASSERT_TRUE(agent.StartInteractive()) << agent.console();
    // At start-up the line follows "Ok" with "Warning: " in front, while --check prints it bare.
    // Comparing both sides as booleans also proves that the line is absent for 0700.
    EXPECT_EQ(Contains(agent.console(), "Settings checking .. Ok\nWarning: " + line),
              mode != 0700)
        << agent.console();
  }
}

}  // namespace
