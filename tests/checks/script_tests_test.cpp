// SPDX-License-Identifier: Apache-2.0
#include "checks/script_tests.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "tests/support/env.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/script_tools.h"
#include "tests/support/text.h"

namespace {

using Handler = void (*)(const QVRequest&, OXAReply&);

// Owns a folder with the scripts ("bin") and the agent's temporary folder
// ("tmp", named by TMPDIR), and the settings in force during the test.
class ScriptTestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    std::filesystem::create_directory(Bin(""));
    std::filesystem::create_directory(Tmp());
    setenv("TMPDIR", Tmp().c_str(), 1);
    saved_settings_ = *OXASettings.Get();
    ResetSettings();
  }
  void TearDown() override { OXASettings.Publish(saved_settings_); }

  std::string Bin(const std::string& name) const { return dir_ + "/bin/" + name; }
  std::string Tmp() const { return dir_ + "/tmp"; }

  // A script "bin/name" with body after the interpreter line.
  std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const std::string path = Bin(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), mode);
    return path;
  }

  // Both permissions on, no scripts, the default time limit.
  static void ResetSettings() {
    TOXASettings s;
    s.process = 1;
    s.cpuusage = 1;
    s.delayforscripts = 90000;
    OXASettings.Publish(s);
  }

  // The same script configured for all three tests.
  void Configure(const std::string& path) {
    OXASettings.Update([&](TOXASettings& s) {
      s.proccntscript = S(path);
      s.cpuusagescript = S(path);
      s.proclistscript = S(path);
    });
  }

  static std::string Call(Handler handler, const std::string& params) {
    QVRequest request;
    request = S(params);
    OXAReply reply;
    handler(request, reply);
    return Str(reply);
  }

  std::vector<std::string> TmpEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Tmp())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  ScratchDir scratch_{"script_tests_test"};
  const std::string& dir_ = scratch_.path();
  SavedEnv saved_tmpdir_{"TMPDIR"};
  TOXASettings saved_settings_;
};

TEST(ScriptOutputParsingTest, ReadsALeadingNumberAsScanfDoes) {
  const struct {
    const char* text;
    int ok;
    int value;
  } ints[] = {
      {"3\n", 1, 3},
      {"  \n\t 42 processes", 1, 42},
      {"-7", 1, -7},
      {"+5", 1, 5},
      {"99999999999", 1, INT_MAX},
      {"-99999999999", 1, INT_MIN},
      {"", 0, 0},
      {"none\n3", 0, 0},
      {"-", 0, 0},
      {"0x1A", 1, 0},
  };
  for (const auto& c : ints) {
    SCOPED_TRACE(c.text);
    int value = 12345;
    EXPECT_EQ(ParseLeadingInt(c.text, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  const struct {
    const char* text;
    int ok;
    float value;
  } reals[] = {
      {"12.5\n", 1, 12.5f}, {"42", 1, 42.0f}, {" 1e2%", 1, 100.0f}, {".5", 1, 0.5f},
      {"-0.25", 1, -0.25f}, {"", 0, 0},       {"busy 5", 0, 0},
  };
  for (const auto& c : reals) {
    SCOPED_TRACE(c.text);
    float value = 0;
    EXPECT_EQ(ParseLeadingReal(c.text, value), c.ok);
    if (c.ok) {
      EXPECT_FLOAT_EQ(value, c.value);
    }
  }
}

TEST(ScriptOutputParsingTest, ListingDropsOneLineFeedAndEmptyPieces) {
  const struct {
    const char* piece;
    const char* added;
  } cases[] = {
      {"init 1\n", "init 1\r\n"},
      {"\n", ""},
      {"", ""},
      {"no line feed", "no line feed\r\n"},
      {"two\n\n", "two\n\r\n"},
      {"  blank kept \n", "  blank kept \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    String listing = "x";
    AddListingPiece(c.piece, listing);
    EXPECT_EQ(Str(listing), std::string("x") + c.added);
  }
}

TEST_F(ScriptTestsTest, RefusalsComeBeforeTheScriptRuns) {
  const std::string ok = Script("ok.sh", "echo 1");
  std::filesystem::create_directory(Bin("folder.sh"));
  const struct {
    const char* name;
    Handler handler;
    std::function<void(TOXASettings&)> change;
    std::string params;
    std::string reply;
  } cases[] = {
      {"process off", ProcessTest_Process, [](TOXASettings& s) { s.process = 0; }, "\nsshd\n",
       "600\ntest is not allowed"},
      {"process off", ProcessInfo_ProcessesList, [](TOXASettings& s) { s.process = 0; }, "",
       "600\ntest is not allowed"},
      {"cpuusage off", ProcessTest_CPU, [](TOXASettings& s) { s.cpuusage = 0; }, "",
       "600\ntest is not allowed"},
      {"no script", ProcessTest_Process, [](TOXASettings& s) { s.proccntscript = ""; }, "\nsshd\n",
       "301\nProcCnt script is not speified"},
      {"no script", ProcessTest_CPU, [](TOXASettings& s) { s.cpuusagescript = ""; }, "",
       "301\nCPUUsage script is not speified"},
      {"no script", ProcessInfo_ProcessesList, [](TOXASettings& s) { s.proclistscript = ""; }, "",
       "301\nProcList script is not speified"},
      {"folder", ProcessTest_Process,
       [this](TOXASettings& s) { s.proccntscript = S(Bin("folder.sh")); }, "\nsshd\n",
       "301\nProcCnt script doesn't exist"},
      {"missing", ProcessTest_CPU,
       [this](TOXASettings& s) { s.cpuusagescript = S(Bin("missing.sh")); }, "",
       "301\nCPUUsage script doesn't exist"},
      {"folder", ProcessInfo_ProcessesList,
       [this](TOXASettings& s) { s.proclistscript = S(Bin("folder.sh")); }, "",
       "301\nProcList script doesn't exist"},
      {"blank name", ProcessTest_Process, [](TOXASettings&) {}, "sshd\n  \t \n",
       "501\nName of the process is not specified"},
      {"no name", ProcessTest_Process, [](TOXASettings&) {}, "sshd",
       "501\nName of the process is not specified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.reply);
    ResetSettings();
    Configure(ok);
    OXASettings.Update(c.change);
    EXPECT_EQ(Call(c.handler, c.params), c.reply);
    EXPECT_TRUE(TmpEntries().empty());
  }
}

TEST_F(ScriptTestsTest, AnswersFromTheScriptOutput) {
  const struct {
    Handler handler;
    std::string body;
    std::string reply;
  } cases[] = {
      {ProcessTest_Process, "echo 3", "200\n3\n"},
      {ProcessTest_Process, "printf '  12 running\\n'", "200\n12\n"},
      {ProcessTest_Process, ":", "301\nScript error"},
      {ProcessTest_Process, "echo none", "301\nScript error"},
      // Errors and output share one file without overwriting each other.
      {ProcessTest_Process, "echo 5; echo warning >&2", "200\n5\n"},
      {ProcessTest_CPU, "echo 12.5", "200\n12.5000\n"},
      {ProcessTest_CPU, "echo 42", "200\n42.0000\n"},
      {ProcessTest_CPU, "exit 1", "301\nScript error"},
      {ProcessInfo_ProcessesList, "printf 'a\\n\\nb\\n'", "200\na%0D%0Ab%0D%0A\n"},
      {ProcessInfo_ProcessesList, "printf 'last without line feed'",
       "200\nlast without line feed%0D%0A\n"},
      {ProcessInfo_ProcessesList, "echo out; echo err >&2; echo three >&3",
       "200\nout%0D%0Aerr%0D%0Athree%0D%0A\n"},
      {ProcessInfo_ProcessesList, ":", "200\n\n"},
      // 600 bytes arrive as a piece of 511 and one of 89.
      {ProcessInfo_ProcessesList, "printf '%0600d\\n' 0",
       "200\n" + std::string(511, '0') + "%0D%0A" + std::string(89, '0') + "%0D%0A\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Configure(Script("script.sh", c.body));
    EXPECT_EQ(Call(c.handler, "\nsshd\n"), c.reply);
    EXPECT_TRUE(TmpEntries().empty()) << testing::PrintToString(TmpEntries());
  }
}

TEST_F(ScriptTestsTest, AScriptThatCannotRunLeavesItsErrorInTheOutput) {
  Configure(Script("not-executable.sh", "echo 1", 0644));
  EXPECT_EQ(Call(ProcessTest_Process, "\nsshd\n"), "301\nScript error");
  EXPECT_EQ(Call(ProcessTest_CPU, ""), "301\nScript error");
  const std::string listing = Call(ProcessInfo_ProcessesList, "");
  EXPECT_EQ(listing.substr(0, 4), "200\n");
  EXPECT_NE(listing.find("Permission denied"), std::string::npos) << listing;
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(ScriptTestsTest, TheProcessNameIsOneArgumentThatTheShellNeverInterprets) {
  const std::string args = dir_ + "/args";
  const std::string pwned = dir_ + "/pwned";
  Configure(Script("count.sh", "printf '%s|%s' \"$#\" \"$1\" > '" + args + "'; echo 1"));
  const std::string names[] = {
      "two words",
      "a;touch " + pwned,
      "it's; touch " + pwned + "; '",
      "$(touch " + pwned + ")`touch " + pwned + "`$HOME",
      "\"; touch " + pwned + " #",
      "back\\slash | & > " + pwned,
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Call(ProcessTest_Process, "ignored\n" + name + "\n"), "200\n1\n");
    EXPECT_EQ(ReadAll(args), "1|" + name);
    EXPECT_FALSE(std::filesystem::exists(pwned));
  }
}

TEST_F(ScriptTestsTest, TheScriptTimeLimitKillsAHungScript) {
  const std::string pidfile = dir_ + "/pid";
  Configure(Script("hang.sh", "sleep 30 & echo $! > '" + pidfile + "'; wait"));
  OXASettings.Update([](TOXASettings& s) { s.delayforscripts = 300; });
  EXPECT_EQ(Call(ProcessTest_CPU, ""), "301\nScript did not end within 300 ms (delayforscripts)");
  EXPECT_TRUE(TmpEntries().empty());
  const pid_t sleeper = std::atoi(ReadAll(pidfile).c_str());
  ASSERT_GT(sleeper, 0);
  // The whole group went: nothing of the script is left running.
  EXPECT_TRUE(Eventually(5000, [&] { return !Running(sleeper); }));
}

TEST_F(ScriptTestsTest, TheOutputFileIsOpenToTheAgentAlone) {
  // Writable by others, it could be given a false count.
  Configure(Script("mode.sh", "stat -L -c %a /proc/self/fd/1"));
  const mode_t old_mask = umask(0);
  const std::string reply = Call(ProcessTest_Process, "\nsshd\n");
  umask(old_mask);
  EXPECT_EQ(reply, "200\n600\n");
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(ScriptTestsTest, TemporaryFolderProblemsAreReported) {
  Configure(Script("ok.sh", "echo 1"));
  setenv("TMPDIR", std::string(600, 'd').c_str(), 1);
  EXPECT_EQ(Call(ProcessTest_CPU, ""), "301\ncannot get temp file");
  const std::string missing = dir_ + "/no-such-folder";
  setenv("TMPDIR", missing.c_str(), 1);
  const std::string reply = Call(ProcessTest_CPU, "");
  EXPECT_EQ(reply.substr(0, 30), "301\ncannot get temp file: Cann") << reply;
  EXPECT_NE(reply.find(missing), std::string::npos) << reply;
}

TEST_F(ScriptTestsTest, ConcurrentRunsUseTheirOwnOutputFiles) {
  constexpr int kThreads = 6;
  std::vector<std::string> scripts;
  for (int i = 0; i < kThreads; ++i) {
    scripts.push_back(
        Script("n" + std::to_string(i) + ".sh", "sleep 0.2; echo " + std::to_string(100 + i)));
  }
  int counts[kThreads] = {};
  int results[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      String reason;
      results[i] = CountProcesses(S(scripts[i]), "x", 10000, counts[i], reason);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 1) << i;
    EXPECT_EQ(counts[i], 100 + i) << i;
  }
  EXPECT_TRUE(TmpEntries().empty());
}

// The shipped scripts, run as the agent runs them, with the host's ps,
// without one (they read /proc) and with one that fails. Names carry this
// test's process id, so that other runs on the host do not count.
class ShippedScriptsTest : public ScriptTestsTest {
 protected:
  static constexpr PsKind kPsKinds[] = {PsKind::kHost, PsKind::kMissing, PsKind::kFailing};

  static const char* Describe(PsKind ps) {
    return ps == PsKind::kHost ? "with ps" : ps == PsKind::kMissing ? "without ps" : "failing ps";
  }

  // head, this process's id and dashes: 15 bytes, the most a short name holds.
  static std::string Fifteen(const std::string& head) {
    std::string name = head + std::to_string(getpid());
    name.resize(15, '-');
    return name;
  }

  // A copy of the shipped script under a name of the test's choice.
  std::string Shipped(const std::string& script, const std::string& name) {
    const std::string path = Bin(name);
    std::filesystem::copy_file(std::string(OXA_SOURCE_DIR) + "/scripts/" + script, path);
    chmod(path.c_str(), 0755);
    return path;
  }

  // A copy of sleep under the name given.
  std::string Program(const std::string& name) {
    const std::string path = Bin(name);
    std::filesystem::copy_file(FindTool("sleep"), path);
    return path;
  }

  // A name with blanks and parentheses, which the listings also use as
  // separators.
  static std::string BlankName() { return "oxn" + std::to_string(getpid()) + " (x)"; }

  // The name of the user this test runs as.
  static std::string OurUser() {
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : std::to_string(getuid());
  }

  // The tools of kind ps alone on PATH, in a folder of their own.
  void UseTools(PsKind ps, const std::string& pid_log = "") {
    const std::string dir = dir_ + "/tools-" + std::to_string(++tool_sets_);
    setenv("PATH", ScriptTools(dir, ps, pid_log).c_str(), 1);
  }

  // Waits until process pid runs under the short name.
  static bool RunsAs(pid_t pid, const std::string& short_name) {
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    return Eventually(5000, [&] { return ReadAll(comm) == short_name + "\n"; });
  }

  SavedEnv saved_path_{"PATH"};
  int tool_sets_ = 0;
};

TEST_F(ShippedScriptsTest, ProcessCountMatchesWholeNamesOfLivingProcesses) {
  const std::string short_name = Fifteen("oxl");
  const std::string long_name = short_name + "process-name";
  const std::string script_name = Fifteen("oxs") + "script-name";
  const std::string count_name = Fifteen("oxc") + "count.sh";
  const std::string counter = Shipped("proccnt.sh", count_name);
  const std::string program = Program(long_name);
  Script(script_name, "sleep \"$1\"");
  // The whole name as the first word of the command line, as the
  // executable (the first word names something else), and as the script
  // that an interpreter runs.
  const RunningChild by_path(program, {program, "120"});
  const RunningChild renamed(program, {"renamed", "120"});
  const RunningChild script(Bin(script_name), {Bin(script_name), "120"});
  // A child that ended and is not reaped yet: a zombie.
  const RunningChild zombie(program, {program, "0"});
  // A name is taken as it is, backslashes included.
  const std::string odd_name = "oxt" + std::to_string(getpid()) + "\\tq";
  const RunningChild odd(Program(odd_name), {Bin(odd_name), "120"});
  const RunningChild blank(Program(BlankName()), {Bin(BlankName()), "120"});
  ASSERT_TRUE(RunsAs(by_path.pid(), short_name));
  ASSERT_TRUE(RunsAs(renamed.pid(), short_name));
  ASSERT_TRUE(RunsAs(script.pid(), Fifteen("oxs")));
  ASSERT_TRUE(RunsAs(odd.pid(), odd_name));
  ASSERT_TRUE(RunsAs(blank.pid(), BlankName()));
  ASSERT_TRUE(Eventually(5000, [&] { return !Running(zombie.pid()); }));

  const struct {
    std::string name;
    int count;
  } cases[] = {
      {long_name, 2},
      {short_name + "other", 0},
      {long_name.substr(0, long_name.size() - 1), 0},
      {long_name + "s", 0},
      {short_name, 2},  // a short name counts every process known by it
      {script_name, 1},
      {Fifteen("oxs") + "x", 0},
      {odd_name, 1},
      {BlankName(), 1},
      // The script and the commands it runs do not count themselves.
      {count_name, 0},
      {Fifteen("oxc"), 0},
  };
  for (PsKind ps : kPsKinds) {
    UseTools(ps);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(Describe(ps)) + ": " + c.name);
      int count = -1;
      String reason;
      ASSERT_EQ(CountProcesses(S(counter), S(c.name), 30000, count, reason), 1) << Str(reason);
      EXPECT_EQ(count, c.count);
    }
  }
}

TEST_F(ShippedScriptsTest, ProcessListLeavesOutZombiesAndItsOwnProcesses) {
  const std::string lister_name = "oxp" + std::to_string(getpid()) + ".sh";
  const std::string lister = Shipped("proclist.sh", lister_name);
  // A child that ended and is not reaped yet: a zombie.
  const RunningChild zombie(FindTool("sleep"), {"sleep", "0"});
  ASSERT_TRUE(Eventually(5000, [&] { return !Running(zombie.pid()); }));
  const RunningChild blank(Program(BlankName()), {Bin(BlankName()), "120"});
  ASSERT_TRUE(RunsAs(blank.pid(), BlankName()));
  for (PsKind ps : kPsKinds) {
    SCOPED_TRACE(Describe(ps));
    const std::string pid_log = dir_ + "/pids-" + std::to_string(tool_sets_ + 1);
    UseTools(ps, pid_log);
    String listing, reason;
    ASSERT_EQ(ListProcesses(S(lister), 30000, listing, reason), 1) << Str(reason);
    // Process ids come round again quickly on a busy host: a tool is known
    // by its id and its name together.
    std::set<std::pair<long, std::string>> noted;
    std::istringstream log(ReadAll(pid_log));
    long noted_pid;
    for (std::string tool; log >> noted_pid >> tool;) noted.emplace(noted_pid, tool);
    ASSERT_FALSE(noted.empty()) << "the tools ran";

    bool listed_us = false;  // with the name of our user
    int listed_blank = 0;
    const std::string text = Str(listing);
    for (size_t at = 0, end; at < text.size(); at = end + 2) {
      end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      // The name comes first and may hold blanks; the process id follows.
      std::istringstream words(line);
      std::string name, word;
      words >> name;
      long pid = -1;
      while (pid < 0 && words >> word) {
        if (word.find_first_not_of("0123456789") == std::string::npos)
          pid = std::atol(word.c_str());
      }
      EXPECT_NE(name, lister_name) << line;
      // Nor the agent's shell that started it.
      EXPECT_EQ(line.find(lister_name), std::string::npos) << line;
      EXPECT_EQ(noted.count({pid, name}), 0u) << line;
      EXPECT_NE(pid, zombie.pid()) << line;
      if (pid == getpid()) {
        listed_us = true;
        std::string user;
        words >> user;
        EXPECT_EQ(user, OurUser()) << line;
      }
      if (line.compare(0, BlankName().size() + 1, BlankName() + " ") == 0 && pid == blank.pid()) {
        ++listed_blank;
      }
    }
    EXPECT_TRUE(listed_us) << text;
    EXPECT_EQ(listed_blank, 1) << text;
  }
}

}  // namespace
