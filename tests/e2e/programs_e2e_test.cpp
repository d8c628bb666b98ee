// SPDX-License-Identifier: Apache-2.0
// Programs and scripts through the real agent: the configured scripts (the
// test's own and the shipped ones), external programs, the execute action
// and uploaded shell scripts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ostring.h"
#include "tests/e2e/agent_process.h"
#include "tests/support/process.h"
#include "tests/support/script_tools.h"
#include "tests/support/text.h"

namespace {

// The length goes along with the pointer, so the copy does not hang on a terminating zero. The
// encoded form lets a script of several lines travel as a single request parameter.
std::string Encoded(const std::string& text) {
  String s;
  s.CopyData(text.data(), static_cast<int>(text.size()));
  return Str(oxaEncodeStrings(s));
}

std::vector<std::string> Lines(const Reply& reply) {
  std::vector<std::string> lines;
  for (const String& l : reply.lines) lines.push_back(Str(l));
  return lines;
}

// Each test gets a fresh fixture and so an agent of its own. A test fills agent_.config, calls
// Start and then sends requests through Ask; a setting changed after Start reaches the agent only
// by WriteConfig and a reload.
class ProgramsE2ETest : public ::testing::Test {
 protected:
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = agent_.Path(name);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // Linux refuses to execute a file that is still open for writing, so it must not stay open
    // until the agent runs it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  void Start() { ASSERT_TRUE(agent_.StartInteractive()) << agent_.console(); }

  // A function that returns a value cannot use ASSERT_TRUE, so a failed request is recorded and
  // the test goes on with the reply as it stands. Callers still have to check the code, and the
  // number of lines before they index them.
  Reply Ask(const std::string& command, const std::vector<std::string>& params) {
    Reply reply;
    EXPECT_TRUE(agent_.Request(command, params, reply)) << command;
    return reply;
  }

  // The agent's temporary files, which every request removes again.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(agent_.dir())) {
      const std::string name = e.path().filename().string();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test:
      // "tmpoxa-1" counts, "other-tmp" does not.
      if (name.rfind("tmp", 0) == 0) names.push_back(name);
    }
    return names;
  }

  AgentProcess agent_;
};

TEST_F(ProgramsE2ETest, ConfiguredScriptsAnswer) {
  const std::string args = agent_.Path("args");
  const std::string pwned = agent_.Path("pwned");
  agent_.config["proccntscript"] =
      Script("count.sh", "printf '%s|%s' \"$#\" \"$1\" > '" + args + "'; echo 2");
  agent_.config["cpuusagescript"] = Script("cpu.sh", "echo 12.5");
  agent_.config["proclistscript"] = Script("list.sh", "printf 'init 1\\n\\nsshd 2\\n'");
  Start();

  // The name holds both kinds of quotes, a semicolon and a variable. Were it pasted into a shell
  // command unquoted, touch would create the pwned file or $HOME would be expanded; the script
  // must instead see exactly one argument, unchanged.
  const std::string name = "it's \"odd\"; touch " + pwned + " $HOME";
  Reply reply = Ask("TEST-Process", {"", name});
  EXPECT_EQ(Str(reply.code), "200");
  EXPECT_EQ(Lines(reply), std::vector<std::string>{"2"});
  EXPECT_EQ(ReadFile(args), "1|" + name);
  EXPECT_FALSE(std::filesystem::exists(pwned));

  reply = Ask("TEST-CPU", {});
  EXPECT_EQ(Str(reply.code), "200");
  EXPECT_EQ(Lines(reply), std::vector<std::string>{"12.5000"});

  reply = Ask("GetProcessesList", {});
  EXPECT_EQ(Str(reply.code), "200");
  // The script prints an empty line between the two entries, which the answer leaves out. The
  // whole listing is one reply line, with an encoded CR LF after each entry.
  EXPECT_EQ(Lines(reply), std::vector<std::string>{"init 1%0D%0Asshd 2%0D%0A"});
  EXPECT_TRUE(TempFiles().empty()) << testing::PrintToString(TempFiles());
}

// The lines of a process listing whose name and process id are given.
int ListedAs(const std::string& listing, const std::string& name, pid_t pid) {
  int found = 0;
  for (size_t at = 0; at < listing.size();) {
    // The separator is six characters long. A last piece without one runs to the end of the text,
    // and the step of end + 6 then passes the size and ends the loop.
    size_t end = listing.find("%0D%0A", at);
    if (end == std::string::npos) end = listing.size();
    std::istringstream line(listing.substr(at, end - at));
    std::string listed_name;
    long listed_pid = 0;
    if (line >> listed_name >> listed_pid && listed_name == name && listed_pid == pid) ++found;
    at = end + 6;
  }
  return found;
}

// Lengths leave out the separator: "ab%0D%0Aabcd" has pieces of 2 and 4 characters, so the result
// is 4. An empty listing gives 0.
size_t LongestLine(const std::string& listing) {
  size_t longest = 0;
  for (size_t at = 0, end; at < listing.size(); at = end + 6) {
    end = listing.find("%0D%0A", at);
    if (end == std::string::npos) end = listing.size();
    longest = std::max(longest, end - at);
  }
  return longest;
}

// Scripts see the agent's temporary folder as TMPDIR, with their output file
// in it, and after a reload that names another folder, that one.
TEST_F(ProgramsE2ETest, ScriptsRunInTheTemporaryFolder) {
  const std::string seen = agent_.Path("seen");
  agent_.config["proccntscript"] = Script(
      "count.sh", "{ printf '%s\\n' \"$TMPDIR\"; ls \"$TMPDIR\"; } > '" + seen + "' 2>&1; echo 1");
  Start();
  Reply reply = Ask("TEST-Process", {"", "sshd"});
  ASSERT_EQ(Str(reply.code), "200");
  std::string text = ReadFile(seen);
  EXPECT_EQ(text.substr(0, text.find('\n')), agent_.dir());
  // The leading line break ties the match to the start of a line of the ls output, so a folder
  // path containing the same text cannot satisfy it.
  EXPECT_TRUE(Contains(text, "\ntmpoxa-")) << text;

  const std::string other = agent_.Path("other-tmp");
  std::filesystem::create_directory(other);
  agent_.config["tmpdir"] = other;
  agent_.WriteConfig();
  reply = Ask("ReloadCfg", {});
  ASSERT_EQ(Str(reply.code), "200");
  reply = Ask("TEST-Process", {"", "sshd"});
  ASSERT_EQ(Str(reply.code), "200");
  text = ReadFile(seen);
  EXPECT_EQ(text.substr(0, text.find('\n')), other);
  EXPECT_TRUE(Contains(text, "\ntmpoxa-")) << text;
  // The script saw its output file here while it ran, so an empty folder now shows that the file
  // was removed once the request was answered.
  EXPECT_TRUE(std::filesystem::is_empty(other));
}

TEST(ShippedScriptsE2ETest, AnswerOnThisHostWithAndWithoutPs) {
  const std::string scripts = std::string(OXA_SOURCE_DIR) + "/scripts/";
  // A process with a command line far longer than a listing line, as build
  // and CI hosts have; some awks cannot format such a line whole.
  const RunningChild long_command("/bin/sh", {"sh", "-c", "sleep 120", std::string(20000, 'x')});
  ASSERT_GT(long_command.pid(), 0);
  // Copied into a string because setenv, called in the loop, may invalidate the pointer that
  // getenv returned.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // A ps that fails, or lists only part, must not make processes vanish.
  const struct {
    const char* name;
    PsKind ps;
  } kCases[] = {
      {"with ps", PsKind::kHost},
      {"without ps", PsKind::kMissing},
      {"with a ps that fails", PsKind::kFailing},
      {"with a ps that lists one process", PsKind::kPartial},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AgentProcess agent;
    agent.config["proccntscript"] = scripts + "proccnt.sh";
    agent.config["cpuusagescript"] = scripts + "cpuusage.sh";
    agent.config["proclistscript"] = scripts + "proclist.sh";
    // The agent and its scripts inherit the search path.
    if (c.ps != PsKind::kHost) setenv("PATH", ScriptTools(agent.Path("tools"), c.ps).c_str(), 1);
    // The outcome is only stored here and judged after PATH is restored. A failing ASSERT_TRUE
    // returns at once and would leave the reduced path in place for the tests that follow.
    const bool started = agent.StartInteractive();
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_TRUE(started) << agent.console();

    // The agent itself is a process named "oxa".
    Reply reply;
    ASSERT_TRUE(agent.Request("TEST-Process", {"", "oxa"}, reply));
    ASSERT_EQ(Str(reply.code), "200") << testing::PrintToString(Lines(reply));
    ASSERT_EQ(reply.lines.size(), 1u);
    // At least one, not exactly one, since other agents may be running on the same host.
    EXPECT_GE(std::atoi(Str(reply.lines[0]).c_str()), 1);

    ASSERT_TRUE(agent.Request("TEST-Process", {"", "oxa-no-such-process-name"}, reply));
    EXPECT_EQ(Str(reply.code), "200");
    EXPECT_EQ(Lines(reply), std::vector<std::string>{"0"});

    ASSERT_TRUE(agent.Request("TEST-CPU", {}, reply));
    ASSERT_EQ(Str(reply.code), "200") << testing::PrintToString(Lines(reply));
    ASSERT_EQ(reply.lines.size(), 1u);
    const double usage = std::atof(Str(reply.lines[0]).c_str());
    EXPECT_GE(usage, 0.0);
    EXPECT_LE(usage, 100.0);

    ASSERT_TRUE(agent.Request("GetProcessesList", {}, reply));
    ASSERT_EQ(Str(reply.code), "200");
    ASSERT_EQ(reply.lines.size(), 1u);
    const std::string listing = Str(reply.lines[0]);
    // Sizes are unsigned, so a shorter listing would make the subtraction below wrap around.
    ASSERT_GE(listing.size(), 6u);
    EXPECT_EQ(listing.substr(listing.size() - 6), "%0D%0A") << "every line ends with CR LF";
    EXPECT_EQ(ListedAs(listing, "oxa", agent.pid()), 1)
        << listing.size() << " bytes; the last of them:\n"
        << listing.substr(listing.size() > 4000 ? listing.size() - 4000 : 0);
    EXPECT_EQ(listing.find("cannot read /proc"), std::string::npos) << "no error text from ps";
    EXPECT_EQ(ListedAs(listing, "sh", long_command.pid()), 1);
    EXPECT_LT(LongestLine(listing), 500u);
    EXPECT_EQ(listing.find("awk:"), std::string::npos);
  }
}

TEST_F(ProgramsE2ETest, ProgramsAndShellScriptsAnswer) {
  agent_.config["executeaction"] = "1";
  Start();

  Reply reply = Ask("TEST-ExternalPrg", {"/bin/false", "", "", "5000"});
  EXPECT_EQ(Str(reply.code), "200");
  EXPECT_EQ(Lines(reply), std::vector<std::string>{"1"});

  // A program that cannot be started gives 301 and the error text, unlike /bin/false above, which
  // ran and whose exit status 1 is a normal answer under 200.
  reply = Ask("TEST-ExternalPrg", {"/no/such/program", "", "", "5000"});
  EXPECT_EQ(Str(reply.code), "301");
  EXPECT_EQ(Lines(reply), std::vector<std::string>{"exec error: No such file or directory"});

  // The path is resolved first because pwd may print it without symbolic links, and the comparison
  // below is by text.
  const std::string work = std::filesystem::canonical(agent_.dir()).string();
  reply = Ask("ACT-ExternalCmd", {"sh -c 'pwd > where'", work, "", "5000"});
  EXPECT_EQ(Str(reply.code), "200");
  EXPECT_EQ(Lines(reply), std::vector<std::string>{"0"});
  EXPECT_EQ(ReadFile(agent_.Path("where")), work + "\n");

  const std::string script = "echo a\r\necho b\r\necho 'scriptres:Ok 5'\r\necho c\r\n";
  reply = Ask("TEST-ShellScript", {"sh %script% %params%", Encoded(script), "", "10", "2"});
  EXPECT_EQ(Str(reply.code), "200");
  // The scriptres: line comes first and the output printed before it second. The "c" echoed after
  // it does not appear.
  EXPECT_EQ(Lines(reply), (std::vector<std::string>{"scriptres:Ok 5", "a%0D%0Ab%0D%0A"}));
  EXPECT_TRUE(TempFiles().empty()) << testing::PrintToString(TempFiles());
}

TEST_F(ProgramsE2ETest, AProgramLeftRunningIsCollectedAfterARestart) {
#if defined(OXA_PORTABLE)
  GTEST_SKIP() << "the portable build reads no list of a process's children";
#endif
  Start();
  const std::string pidfile = agent_.Path("left.pid");
  Reply reply =
      Ask("TEST-ExternalPrg", {"sh -c 'echo $$ > " + pidfile + "; sleep 2'", "", "", "-1"});
  ASSERT_EQ(Str(reply.code), "200");
  const pid_t left = std::atoi(ReadFile(pidfile).c_str());
  ASSERT_GT(left, 0);
  // The new image knows nothing of the old one's children, yet is their parent.
  ASSERT_EQ(Str(Ask("ReloadApp", {}).code), "200");
  ASSERT_TRUE(agent_.WaitForConsole("OXA encyption checking .. Ok\n")) << agent_.console();
  // Gone, or a later process of the same id that is none of the agent's.
  const auto collected = [&] {
    const std::string stat = ReadFile("/proc/" + std::to_string(left) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return true;
    return std::atoi(stat.c_str() + paren + 4) != agent_.pid();
  };
  EXPECT_TRUE(Eventually(15000, collected)) << "left a zombie";
}

constexpr rlim_t kStartingLimit = 512;

// As a shell script starts a job in the background (SIGINT ignored), with
// SIGPIPE ignored and SIGUSR1 blocked besides, and a soft descriptor limit
// below the hard one, which the agent raises for itself.
void StartLikeABackgroundJob() {
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = kStartingLimit;
  setrlimit(RLIMIT_NOFILE, &r);
}

// The soft limit in a /proc/PID/limits text, or "".
std::string SoftOpenFiles(const std::string& limits) {
  const size_t at = limits.find("Max open files");
  if (at == std::string::npos) return "";
  std::istringstream fields(limits.substr(at + 14));
  std::string soft;
  fields >> soft;
  return soft;
}

TEST_F(ProgramsE2ETest, EveryWayOfStartingAProgramStartsItClean) {
  rlimit r{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &r), 0);
  if (r.rlim_max <= kStartingLimit) GTEST_SKIP() << "no room to raise the descriptor limit";
  // grep's own state, as its shell passed it on: the shell itself blocks
  // every signal for a moment around each fork.
  const std::string report = "{ grep -E '^Sig(Ign|Blk)' /proc/self/status; ulimit -Sn; } > ";
  const std::string reporter = Script("report.sh", report + "\"$1\"");
  agent_.config["cpuusagescript"] =
      Script("cpu.sh", report + "'" + agent_.Path("cpu") + "'; echo 1");
  agent_.config["proccntscript"] =
      Script("count.sh", report + "'" + agent_.Path("count") + "'; echo 1");
  agent_.config["executeaction"] = "1";
  agent_.before_exec = StartLikeABackgroundJob;
  Start();
  // The agent itself was given that state, and raised its limit.
  const std::string proc = "/proc/" + std::to_string(agent_.pid());
  EXPECT_TRUE(Contains(ReadFile(proc + "/status"), "SigBlk:\t0000000000000200\n"));
  EXPECT_NE(SoftOpenFiles(ReadFile(proc + "/limits")), std::to_string(kStartingLimit));

  const std::string work = std::filesystem::canonical(agent_.dir()).string();
  const struct {
    const char* way;
    std::string command;
    std::vector<std::string> params;
    std::string report;
  } cases[] = {
      {"external program",
       "TEST-ExternalPrg",
       {reporter + " " + agent_.Path("external"), "", "", "5000"},
       "external"},
      {"execute action", "ACT-ExternalCmd", {reporter + " action", work, "", "5000"}, "action"},
      {"uploaded script",
       "TEST-ShellScript",
       {"sh %script% %params%", Encoded(report + "\"$1\"\r\necho scriptres:ok\r\n"),
        Encoded(agent_.Path("uploaded")), "10", "1"},
       "uploaded"},
      {"configured script", "TEST-CPU", {}, "cpu"},
      {"configured script with a name", "TEST-Process", {"", "sshd"}, "count"},
  };
  const std::string clean = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n" +
                            std::to_string(kStartingLimit) + "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    const Reply reply = Ask(c.command, c.params);
    EXPECT_EQ(Str(reply.code), "200") << testing::PrintToString(Lines(reply));
    EXPECT_EQ(ReadFile(agent_.Path(c.report)), clean);
  }
}

// Uploaded scripts whose files would collide if names came from the process
// and thread ids alone: two agents, one temporary folder, many at once.
TEST(SharedTmpDirE2ETest, TwoAgentsRunManyScriptsAtOnceWithoutCollision) {
  AgentProcess agents[2];
  const std::string shared = agents[0].Path("shared-tmp");
  ASSERT_TRUE(std::filesystem::create_directory(shared));
  chmod(shared.c_str(), 0700);
  for (AgentProcess& a : agents) {
    a.config["tmpdir"] = shared;
    ASSERT_TRUE(a.StartInteractive()) << a.console();
  }
  constexpr int kThreads = 12;
  constexpr int kRounds = 4;
  std::atomic<int> wrong{0};
  std::vector<std::string> failures(2 * kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2 * kThreads; ++t) {
    threads.emplace_back([&, t] {
      const AgentProcess& a = agents[t % 2];
      for (int round = 0; round < kRounds; ++round) {
        const std::string token = std::to_string(t) + "-" + std::to_string(round);
        // The token is in the script and in its parameter: a file swapped
        // with another run's shows in either.
        const std::string script = "t=" + token + "\r\nsleep 0.1\r\necho \"scriptres:$t/$1\"\r\n";
        Reply reply;
        const bool answered = a.Request(
            "TEST-ShellScript", {"sh %script% %params%", Encoded(script), token, "10", "1"}, reply);
        const std::string expected = "scriptres:" + token + "/" + token;
        if (!answered || Str(reply.code) != "200" || reply.lines.empty() ||
            Str(reply.lines[0]) != expected) {
          ++wrong;
          failures[t] =
              answered ? Str(reply.code) + " " + testing::PrintToString(Lines(reply)) : "no reply";
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0) << testing::PrintToString(failures);
  EXPECT_TRUE(std::filesystem::is_empty(shared));
}

// The sizes of the regular files in dir, added up.
int64_t FolderUse(const std::string& dir) {
  int64_t total = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  return total;
}

TEST_F(ProgramsE2ETest, AnUploadedScriptIsCutAtItsOutputLimit) {
  const std::string tmp = agent_.Path("tmp");
  ASSERT_TRUE(std::filesystem::create_directory(tmp));
  agent_.config["tmpdir"] = tmp;
  Start();
  constexpr int64_t kLimit = int64_t{64} << 20;
  constexpr int64_t kOneWrite = int64_t{1} << 20;
  std::atomic<bool> done{false};
  std::atomic<int64_t> most{0};
  std::thread watcher([&] {
    while (!done) {
      const int64_t use = FolderUse(tmp);
      if (use > most) most = use;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const std::string left = agent_.Path("left.pid");
  // 100 MB in writes of 1 MiB, with a process of the group left to outlive it.
  const std::string script = "sleep 60 &\r\necho $! > '" + left +
                             "'\r\ndd if=/dev/zero bs=1M count=100\r\n"
                             "echo scriptres:done\r\nwait\r\n";
  const Reply reply = Ask("TEST-ShellScript", {"sh %script%", Encoded(script), "", "60", "1"});
  done = true;
  watcher.join();
  EXPECT_EQ(Str(reply.code), "301");
  ASSERT_EQ(reply.lines.size(), 1u);
  EXPECT_TRUE(Contains(Str(reply.lines[0]), "64 MiB")) << Str(reply.lines[0]);
  EXPECT_LE(most.load(), kLimit + kOneWrite);
  EXPECT_GT(most.load(), kLimit / 2) << "the script barely wrote";
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << testing::PrintToString(TempFiles());
  const pid_t sleeper = std::atoi(ReadFile(left).c_str());
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(Eventually(5000, [&] {
    const std::string stat = ReadFile("/proc/" + std::to_string(sleeper) + "/stat");
    const size_t paren = stat.rfind(')');
    // Gone, or a zombie waiting for the agent's collection.
    return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
  })) << "the script's group outlived it";
}

}  // namespace
