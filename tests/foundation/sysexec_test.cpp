// SPDX-License-Identifier: Apache-2.0
#include "foundation/sysexec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/descriptor_limit.h"
#include "tests/support/env.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

void WriteAll(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

// Owns a temporary folder that TMPDIR names during the test.
class SysExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    setenv("TMPDIR", dir_.c_str(), 1);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // Runs cmdline with standard output and error in the file "out".
  int Run(const std::string& cmdline, int timeout_ms, int& code, std::string& error,
          const char* workdir = nullptr) {
    const std::string out = Path("out");
    String err;
    const int rc = SystemEx2(cmdline.c_str(), workdir, nullptr, out.c_str(), out.c_str(),
                             timeout_ms, code, err);
    error = Str(err);
    return rc;
  }

  ScratchDir scratch_{"sysexec_test"};
  const std::string& dir_ = scratch_.path();
  SavedEnv saved_tmpdir_{"TMPDIR"};
};

TEST(SplitCommandLineTest, SplitsAsTheAgentDoes) {
  const std::string words30 = [] {
    std::string s;
    for (int i = 1; i <= 30; ++i) s += "w" + std::to_string(i) + " ";
    return s;
  }();
  std::vector<std::string> first23;
  for (int i = 1; i <= 23; ++i) first23.push_back("w" + std::to_string(i));
  const std::string x1023(1023, 'x');
  const std::string x1022(1022, 'x');
  const std::string x1021(1021, 'x');

  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"sh -c 'echo a b'", {"sh", "-c", "echo a b"}},
      {"\"a b\"x", {"a b", "x"}},
      {"a\tb", {"a", "b"}},
      {"a  b", {"a", "b"}},
      // Only blanks are skipped between arguments: a second tab ends an empty one.
      {"a\t\tb", {"a", "", "b"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {"''", {""}},
      {"a '' b", {"a", "", "b"}},
      {"'say \"hi\"' \"back\\slash\"", {"say \"hi\"", "back\\slash"}},
      {"'open to the end", {"open to the end"}},
      {"a\"b c\"", {"a\"b", "c\""}},
      {"'a''b'", {"a", "b"}},
      {"", {}},
      {"     ", {}},
      {words30, first23},
      {x1023, {x1023}},
      {x1023 + "x", {}},
      {"a " + x1021, {"a", x1021}},
      {"a " + x1022, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line: [" + c.line.substr(0, 60) + "]");
    TArgList args;
    ASSERT_EQ(SplitCommandLine(c.line.c_str(), args), static_cast<int>(c.args.size()));
    for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(args.argv[i], c.args[i]) << i;
    EXPECT_EQ(args.argv[c.args.size()], nullptr);
  }
  TArgList none;
  EXPECT_EQ(SplitCommandLine(nullptr, none), 0);
  EXPECT_EQ(none.argv[0], nullptr);
}

TEST_F(SysExecTest, ArgumentsReachTheProgramAsSplit) {
  int code = -1;
  std::string error;
  ASSERT_EQ(Run("sh -c 'printf \"[%s]\" \"$@\"' sh \"a b\" 'c\"d' e$HOME;x *", 5000, code, error),
            1)
      << error;
  EXPECT_EQ(ReadAll(Path("out")), "[a b][c\"d][e$HOME;x][*]");
}

TEST_F(SysExecTest, ReportsTheExitCode) {
  const struct {
    const char* line;
    int code;
  } cases[] = {
      {"sh -c 'exit 0'", 0},
      {"false", 1},
      {"/bin/false", 1},
      {"sh -c 'exit 3'", 3},
      // 255 from the program itself is no start failure.
      {"sh -c 'exit 255'", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    int code = -1;
    String error = "stale";
    ASSERT_EQ(SystemEx(c.line, nullptr, 5000, code, error), 1) << Str(error);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Str(error), "");
  }
}

TEST_F(SysExecTest, StartFailuresAndSignalsAreErrors) {
  WriteAll(Path("not-executable"), "#!/bin/sh\nexit 0\n", 0644);
  std::filesystem::create_directory(Path("folder"));
  const std::string missing_dir = Path("no-such-folder");
  const struct {
    std::string line;
    const char* workdir;
    int timeout_ms;
    std::string error;
  } cases[] = {
      {"/nonexistent/program", nullptr, 5000, "exec error: No such file or directory"},
      {"oxa-no-such-program-on-path arg", nullptr, 5000, "exec error: No such file or directory"},
      {Path("not-executable"), nullptr, 5000, "exec error: Permission denied"},
      {Path("folder"), nullptr, 5000, "exec error: Permission denied"},
      {"", nullptr, 5000, "exec error: empty command line"},
      {"   ", nullptr, 0, "exec error: empty command line"},
      {"/nonexistent/program", nullptr, -1, "exec error"},
      {"/bin/pwd", missing_dir.c_str(), 5000,
       "exec error: cannot change to '" + missing_dir + "': No such file or directory"},
      {"sh -c 'kill -9 $$'", nullptr, 5000, "abnormal termination"},
      {"sh -c 'kill -TERM $$'", nullptr, 0, "abnormal termination"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    int code = 77;
    String error;
    EXPECT_EQ(SystemEx(c.line.c_str(), c.workdir, c.timeout_ms, code, error), 0);
    EXPECT_EQ(Str(error), c.error);
  }
  std::vector<std::string> left = Entries();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"folder", "not-executable"}));
}

TEST_F(SysExecTest, RedirectsTheStandardStreams) {
  WriteAll(Path("in"), "from the input file\n");
  const std::string in = Path("in"), out = Path("out"), err = Path("err");
  const char* both = "sh -c 'cat; echo to-error >&2; echo to-output'";
  int code = -1;
  String error;

  ASSERT_EQ(SystemEx2(both, nullptr, in.c_str(), out.c_str(), out.c_str(), 5000, code, error), 1);
  EXPECT_EQ(ReadAll(out), "from the input file\nto-error\nto-output\n");

  WriteAll(out, "old text that is longer than what comes\n");
  ASSERT_EQ(SystemEx2(both, nullptr, in.c_str(), out.c_str(), err.c_str(), 5000, code, error), 1);
  EXPECT_EQ(ReadAll(out), "from the input file\nto-output\n");
  EXPECT_EQ(ReadAll(err), "to-error\n");

  // Null paths are the null device: cat meets the end of input at once.
  ASSERT_EQ(SystemEx2(both, nullptr, nullptr, nullptr, nullptr, 5000, code, error), 1);
  EXPECT_EQ(code, 0);
}

TEST_F(SysExecTest, RunsInTheWorkingDirectory) {
  std::filesystem::create_directory(Path("work"));
  int code = -1;
  std::string error;
  ASSERT_EQ(Run("/bin/pwd", 5000, code, error, Path("work").c_str()), 1) << error;
  EXPECT_EQ(ReadAll(Path("out")), std::filesystem::canonical(Path("work")).string() + "\n");
}

TEST_F(SysExecTest, RunsAScriptWithoutInterpreterLineThroughTheShell) {
  WriteAll(Path("plain"), "echo plain \"$1\"\nexit 7\n", 0755);
  int code = -1;
  std::string error;
  ASSERT_EQ(Run(Path("plain") + " arg", 5000, code, error), 1) << error;
  EXPECT_EQ(code, 7);
  EXPECT_EQ(ReadAll(Path("out")), "plain arg\n");
}

// The state a program would otherwise inherit from the agent: SIGPIPE that the
// agent ignores, SIGINT that its starter ignored, a mask, the descriptor limit
// it raised, and its own open files.
TEST_F(SysExecTest, ProgramsStartWithDefaultSignalsAndNoInheritedDescriptors) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max != RLIM_INFINITY && original.rlim_max <= 256) GTEST_SKIP();
  rlimit lowered = original;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  long raised = 0;
  String reason;
  ASSERT_EQ(RaiseDescriptorLimit(raised, reason), 1) << Str(reason);
  ASSERT_GT(raised, 256);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, nullptr), 0);
  const int stray = open(Path("stray").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(stray, 0);

  const std::string script =
      "grep -E '^Sig(Blk|Ign)' /proc/self/status; ulimit -Sn; ls /proc/self/fd";
  int code = -1;
  std::string error;
  ASSERT_EQ(Run("sh -c \"" + script + "\"", 5000, code, error), 1) << error;
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  close(stray);
  setrlimit(RLIMIT_NOFILE, &original);

  std::istringstream lines(ReadAll(Path("out")));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "SigBlk:\t0000000000000000");
  std::getline(lines, line);
  EXPECT_EQ(line, "SigIgn:\t0000000000000000");
  std::getline(lines, line);
  EXPECT_EQ(line, "256") << "the limit the process was started with";
  std::vector<std::string> fds;
  for (std::string fd; std::getline(lines, fd);) fds.push_back(fd);
  // ls's own descriptors: the three streams and the folder it reads.
  EXPECT_LE(fds.size(), 4u) << testing::PrintToString(fds);
}

TEST_F(SysExecTest, OutputPastItsLimitEndsTheProgramGroup) {
  constexpr int64_t kLimit = 1 << 20;
  const std::string out = Path("out");
  const std::string pidfile = Path("pid");
  const struct {
    const char* what;
    std::string line;
    int result;
  } cases[] = {
      {"under the limit", "sh -c 'head -c 1048576 /dev/zero'", 1},
      {"past it", "sh -c 'sleep 30 & echo $! > " + pidfile + "; head -c 5000000 /dev/zero; wait'",
       0},
      // Writes that fail past the limit must not let it run on.
      {"past it, SIGXFSZ ignored",
       "sh -c 'trap \"\" XFSZ; sleep 30 & echo $! > " + pidfile +
           "; head -c 5000000 /dev/zero; wait'",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(pidfile.c_str());
    int code = -1;
    int cut = -1;
    String error;
    EXPECT_EQ(SystemEx2Bounded(c.line.c_str(), nullptr, nullptr, out.c_str(), out.c_str(), 10000,
                               kLimit, code, cut, error),
              c.result)
        << Str(error);
    EXPECT_LE(std::filesystem::file_size(out), static_cast<uintmax_t>(kLimit + 1));
    if (c.result == 1) {
      EXPECT_EQ(cut, 0);
      EXPECT_EQ(code, 0);
      continue;
    }
    EXPECT_EQ(cut, 1);
    EXPECT_EQ(Str(error), "output limit exceeded");
    const pid_t grandchild = std::atoi(ReadAll(pidfile).c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(Eventually(5000, [&] { return !Running(grandchild); }));
  }
}

TEST_F(SysExecTest, KillsTheProcessGroupAtTheLimit) {
  const std::string pidfile = Path("pid");
  const std::string line = "sh -c 'sleep 30 & echo $! > " + pidfile + "; wait'";
  int code = -1;
  String error;
  EXPECT_EQ(SystemEx(line.c_str(), nullptr, 1000, code, error), 0);
  EXPECT_EQ(Str(error), "abnormal termination");
  const pid_t grandchild = std::atoi(ReadAll(pidfile).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(Eventually(5000, [&] { return !Running(grandchild); }));
}

TEST_F(SysExecTest, LimitsAreCountedInWholeSeconds) {
  const struct {
    const char* line;
    int timeout_ms;
    int result;
    int code;
  } cases[] = {
      // A limit below a whole second still lets the program run that second.
      {"sh -c 'sleep 0.3; exit 4'", 200, 1, 4},
      // 0 waits however long the program runs.
      {"sh -c 'sleep 1.2; exit 5'", 0, 1, 5},
      // A negative limit other than -1 kills at the first look.
      {"sleep 5", -5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    int code = -1;
    String error;
    EXPECT_EQ(SystemEx(c.line, nullptr, c.timeout_ms, code, error), c.result) << Str(error);
    if (c.result == 1) {
      EXPECT_EQ(code, c.code);
    }
  }
}

TEST_F(SysExecTest, NotWaitingLeavesTheProgramRunningAndCollectsItLater) {
  int code = -1;
  String error;
  ASSERT_EQ(SystemEx("sh -c 'exit 3'", nullptr, -1, code, error), 1) << Str(error);
  EXPECT_EQ(code, 3);

  // A child of the test itself, which no collection may take.
  const pid_t own = fork();
  ASSERT_GE(own, 0);
  if (own == 0) {
    sleep(2);
    _exit(42);
  }

  const std::string pidfile = Path("pid");
  const std::string line = "sh -c 'echo $$ > " + pidfile + "; sleep 2'";
  code = -1;
  ASSERT_EQ(SystemEx(line.c_str(), nullptr, -1, code, error), 1) << Str(error);
  EXPECT_EQ(code, 0);
  const pid_t left = std::atoi(ReadAll(pidfile).c_str());
  ASSERT_GT(left, 0);
  EXPECT_TRUE(Running(left));
  EXPECT_GE(PendingChildren(), 1);

  // Collected: neither running nor a zombie.
  EXPECT_TRUE(Eventually(15000, [&] { return PendingChildren() == 0; }));
  EXPECT_FALSE(Running(left));
  int status = 0;
  ASSERT_EQ(waitpid(own, &status, 0), own);
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST_F(SysExecTest, ChildrenFromBeforeAnImageChangeAreCollected) {
#if defined(OXA_PORTABLE)
  GTEST_SKIP() << "the portable build reads no list of a process's children";
#endif
  // As a program started by the agent's previous image, under the same pid.
  const pid_t inherited = fork();
  ASSERT_GE(inherited, 0);
  if (inherited == 0) _exit(0);
  AdoptChildren();
  EXPECT_TRUE(Eventually(15000, [&] { return PendingChildren() == 0; }));
  int status = 0;
  EXPECT_EQ(waitpid(inherited, &status, WNOHANG), -1) << "already collected";
}

TEST_F(SysExecTest, ConcurrentCallsEachGetTheirOwnChild) {
  constexpr int kThreads = 8;
  int codes[kThreads];
  int results[kThreads];
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &codes, &results] {
      const std::string line =
          "sh -c 'sleep 0.$((" + std::to_string(i) + " % 3)); exit " + std::to_string(10 + i) + "'";
      String error;
      codes[i] = -1;
      results[i] = SystemEx(line.c_str(), nullptr, 10000, codes[i], error);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 1) << i;
    EXPECT_EQ(codes[i], 10 + i) << i;
  }
}

TEST_F(SysExecTest, ShellCommandWritesAllThreeStreamsToOneFile) {
  TTempFile out;
  String reason;
  ASSERT_EQ(out.Create(Path("shell-out").c_str(), 0666, reason), 1) << Str(reason);
  int timed_out = 1;
  ASSERT_EQ(RunShellCommand("echo one; echo two >&2; echo three >&3; exit 9", out.fd(), 0,
                            timed_out, reason),
            1)
      << Str(reason);
  EXPECT_EQ(timed_out, 0);
  EXPECT_EQ(ReadAll(Path("shell-out")), "one\ntwo\nthree\n");
}

TEST_F(SysExecTest, ShellCommandIsKilledWithItsGroupAtTheLimit) {
  TTempFile out;
  String reason;
  ASSERT_EQ(out.Create(Path("shell-out").c_str(), 0666, reason), 1);
  const std::string command = "sleep 30 & echo $!; wait";
  int timed_out = 0;
  EXPECT_EQ(RunShellCommand(command.c_str(), out.fd(), 300, timed_out, reason), 0);
  EXPECT_EQ(timed_out, 1);
  EXPECT_EQ(Str(reason), "time limit exceeded");
  const pid_t sleeper = std::atoi(ReadAll(Path("shell-out")).c_str());
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(Eventually(5000, [&] { return !Running(sleeper); }));
}

TEST_F(SysExecTest, QuotedTextReachesTheShellUnchanged) {
  const char* texts[] = {"plain",
                         "",
                         "two words",
                         "it's",
                         "'",
                         "a;b|c&d",
                         "$HOME `id` $(id)",
                         "back\\slash \"dq\"",
                         "*",
                         "tab\there",
                         "-n"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TTempFile out;
    String reason;
    ASSERT_EQ(out.Create(Path("q").c_str(), 0666, reason), 1);
    String line = String("set -- ") + QuoteForShell(text) + "; printf '%s|%s' \"$#\" \"$1\"";
    int timed_out = 0;
    ASSERT_EQ(RunShellCommand(line.SetZero().Data(), out.fd(), 0, timed_out, reason), 1);
    EXPECT_EQ(ReadAll(Path("q")), std::string("1|") + text);
  }
}

TEST_F(SysExecTest, TempFileIsCreatedExclusivelyAndRemoved) {
  const std::string path = Path("temp");
  const mode_t old_mask = umask(022);
  {
    TTempFile f;
    String reason;
    ASSERT_EQ(f.Create(path.c_str(), 0666, reason), 1) << Str(reason);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(f.Write("abc", 3, reason), 1);
    ASSERT_EQ(f.SetMode(0775, reason), 1);
    ASSERT_EQ(f.Close(reason), 1);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    FILE* in = f.OpenForReading(reason);
    ASSERT_NE(in, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, in), 3u);
    fclose(in);
    EXPECT_STREQ(buf, "abc");
  }
  umask(old_mask);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Two processes that share a folder, as two agents sharing a tmpdir do: every
// name is new, and neither process opens or removes the other's files.
TEST_F(SysExecTest, UniqueTempFilesOfTwoProcessesNeverMeet) {
  constexpr int kFiles = 300;
  const std::string prefix = Path("tmpoxa-");
  const auto make = [&](const char* owner, std::vector<std::unique_ptr<TTempFile>>& files) {
    for (int i = 0; i < kFiles; ++i) {
      files.push_back(std::make_unique<TTempFile>());
      String reason;
      if (!files.back()->CreateUnique(prefix.c_str(), ".txt", 0600, reason) ||
          !files.back()->Write(owner, static_cast<int>(std::strlen(owner)), reason) ||
          !files.back()->Close(reason)) {
        return false;
      }
    }
    return true;
  };
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<std::unique_ptr<TTempFile>> files;
    const bool ok = make("child", files);
    char byte;
    (void)!read(go[0], &byte, 1);
    _exit(ok ? 0 : 1);
  }
  std::vector<std::unique_ptr<TTempFile>> files;
  EXPECT_TRUE(make("parent", files));
  for (const auto& f : files) {
    const std::string name = Str(f->path());
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".txt") << name;
    EXPECT_EQ(ReadAll(name), "parent") << name;
  }
  (void)!write(go[1], "x", 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(go[0]);
  close(go[1]);
  // The child's files stay, as it ended without removing them.
  EXPECT_EQ(Entries().size(), 2u * kFiles);
}

TEST_F(SysExecTest, TempFileReplacesAPlantedNameWithoutFollowingIt) {
  const std::string target = Path("target");
  WriteAll(target, "precious");
  const std::string link = Path("planted-link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string stale = Path("stale-file");
  WriteAll(stale, "left over");
  for (const std::string& path : {link, stale}) {
    SCOPED_TRACE(path);
    TTempFile f;
    String reason;
    ASSERT_EQ(f.Create(path.c_str(), 0600, reason), 1) << Str(reason);
    ASSERT_EQ(f.Write("new", 3, reason), 1);
    ASSERT_EQ(f.Close(reason), 1);
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadAll(path), "new");
  }
  EXPECT_EQ(ReadAll(target), "precious");
  EXPECT_FALSE(std::filesystem::exists(link));
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST_F(SysExecTest, TempFileFailuresNameTheFile) {
  const std::string path = Path("no-such-folder/temp");
  TTempFile f;
  String reason;
  EXPECT_EQ(f.Create(path.c_str(), 0600, reason), 0);
  EXPECT_EQ(Str(reason), "Cannot create '" + path + "': No such file or directory");
  EXPECT_EQ(f.fd(), -1);
}

}  // namespace
