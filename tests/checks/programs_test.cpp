// SPDX-License-Identifier: Apache-2.0
#include "checks/programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "tests/support/env.h"
#include "tests/support/handlers.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

// Runs real commands and scripts through the request handlers and compares whole replies, and
// tests the collector of script output on its own. A case's parameters go through Call to a
// handler, whose reply starts with a status line: 200 with results, 301 when running failed, 501
// for bad parameters, 600 when switched off. Script results are encoded in the reply, so expected
// texts pass through the same encoding. The settings and TMPDIR are shared by the whole process;
// the fixture sets both for each test and points TMPDIR at a folder of its own, where a file left
// behind shows up.
std::string Encoded(const std::string& text) {
  return Str(oxaEncodeStrings(S(text)));
}

using Handler = void (*)(const QVRequest&, OXAReply&);

// Owns a folder and the agent's temporary folder inside it ("tmp", named by
// TMPDIR), and the settings in force during the test.
class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    std::filesystem::create_directory(Tmp());
    setenv("TMPDIR", Tmp().c_str(), 1);
    // The copy has to be taken before ResetSettings publishes new values, or TearDown would put
    // the test's own settings back.
    saved_settings_ = *OXASettings.Get();
    ResetSettings();
  }
  void TearDown() override { OXASettings.Publish(saved_settings_); }

  // Starts from default settings and turns on just the three switches these handlers need.
  // Publishing a complete set also undoes whatever an earlier case of a table changed.
  static void ResetSettings() {
    TOXASettings s;
    s.external = 1;
    s.executeaction = 1;
    s.shellscript = 1;
    OXASettings.Publish(s);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Tmp() const { return dir_ + "/tmp"; }

  // The order of the names is unspecified, which does no harm as the tests only ask whether the
  // list is empty and print it if not.
  std::vector<std::string> TmpEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Tmp())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // "TEST-ShellScript" with the script's lines joined by "\r\n", as the
  // server sends them.
  std::string ShellScript(const std::string& templ, const std::vector<std::string>& lines,
                          const std::string& params, const std::string& seconds,
                          const std::string& count) {
    // The last line gets its "\r\n" as well. Only the script and its parameters are encoded; the
    // template, the time limit and the line count travel as plain text.
    std::string script;
    for (const std::string& l : lines) script += l + "\r\n";
    return Call(ProcessTest_ShellScript, {templ, Encoded(script), Encoded(params), seconds, count});
  }

  ScratchDir scratch_{"programs_test"};
  // A reference into scratch_, which must therefore be declared before it: members are initialized
  // in the order of declaration.
  const std::string& dir_ = scratch_.path();
  SavedEnv saved_tmpdir_{"TMPDIR"};
  TOXASettings saved_settings_;
};

TEST_F(ProgramsTest, ProgramTestAndActionRefuseBeforeRunning) {
  // The commands would create this file, so its absence shows that a refusal came before anything
  // was started.
  const std::string marker = Path("ran");
  const std::string touch = "touch " + marker;
  // The row with both an empty line and the limit "abc" fixes the order of the checks: the bad
  // limit is reported, not the empty line. "5s" is refused although it begins with a digit, and a
  // line of blanks counts as empty.
  const struct {
    const char* name;
    Handler handler;
    std::function<void(TOXASettings&)> change;
    std::vector<std::string> params;
    std::string reply;
  } cases[] = {
      {"test off",
       ProcessTest_External,
       [](TOXASettings& s) { s.external = 0; },
       {touch, "", "", "5000"},
       "600\ntest is not allowed"},
      {"action off",
       ProcessAct_ExternalCmd,
       [](TOXASettings& s) { s.executeaction = 0; },
       {touch, "", "", "5000"},
       "600\noperation is not allowed"},
      {"limit not a number",
       ProcessTest_External,
       nullptr,
       {touch, "", "", "5s"},
       "501\nWrong parameter"},
      {"limit checked before the line",
       ProcessTest_External,
       nullptr,
       {"", "", "", "abc"},
       "501\nWrong parameter"},
      {"parameter 3 not a number",
       ProcessAct_ExternalCmd,
       nullptr,
       {touch, "", "abc", "0"},
       "501\nWrong parameter"},
      {"limit not a number",
       ProcessAct_ExternalCmd,
       nullptr,
       {touch, "", "0", "x"},
       "501\nWrong parameter"},
      {"empty line",
       ProcessTest_External,
       nullptr,
       {"  ", "", "", "5000"},
       "501\nCommand line to execute is not specified"},
      {"empty line",
       ProcessAct_ExternalCmd,
       nullptr,
       {},
       "501\nCommand line to execute is not specified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSettings();
    // A null change leaves the settings as ResetSettings made them; calling an empty std::function
    // would throw.
    if (c.change) OXASettings.Update(c.change);
    EXPECT_EQ(Call(c.handler, c.params), c.reply);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST_F(ProgramsTest, ProgramTestAndActionAnswerWithTheExitCode) {
  std::filesystem::create_directory(Path("work"));
  const std::string out = Path("pwd");
  // pwd may print the folder with symbolic links resolved. Using the canonical path on both sides
  // keeps the comparison valid when the temporary folder is reached through a link.
  const std::string work = std::filesystem::canonical(Path("work")).string();
  // A program that ran is a 200 whatever its exit code, so "exit 7" answers 7. A 301 means that it
  // could not be started or was ended by a signal. The row with a single parameter shows that the
  // others may be left out.
  const struct {
    Handler handler;
    std::vector<std::string> params;
    std::string reply;
  } cases[] = {
      {ProcessTest_External, {"/bin/false", "", "", "5000"}, "200\n1\n"},
      {ProcessTest_External, {"sh -c 'exit 7'"}, "200\n7\n"},
      {ProcessTest_External,
       {"/no/such/program", "", "", "5000"},
       "301\nexec error: No such file or directory"},
      {ProcessTest_External, {"sh -c 'kill -9 $$'", "", "", "0"}, "301\nabnormal termination"},
      // Left running: the answer comes after the first second.
      {ProcessTest_External, {"sleep 3", "", "", "-1"}, "200\n0\n"},
      // Parameter 3 may be empty; the working directory is used.
      {ProcessAct_ExternalCmd, {"sh -c 'pwd > " + out + "'", work, "", "5000"}, "200\n0\n"},
      {ProcessAct_ExternalCmd,
       {"/bin/pwd", Path("missing"), "12", "5000"},
       "301\nexec error: cannot change to '" + Path("missing") + "': No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params[0]);
    EXPECT_EQ(Call(c.handler, c.params), c.reply);
  }
  // The reply holds only the exit code, so this file is what proves that the command ran in the
  // requested folder.
  EXPECT_EQ(ReadAll(out), work + "\n");
  EXPECT_TRUE(TmpEntries().empty());
}

TEST(ScriptCollectorTest, PicksTheResultLineAndTheFirstLines) {
  // A marker line, "scriptres:" at the start in any case, becomes the result, and reading stops
  // once count lines are collected too. With count 2 that is at the third line; with count 10
  // reading goes on past the marker, which stays the result although "c" follows. Without a marker
  // the last line that is not blank is used, trimmed. A count of -1 collects nothing, like 0.
  const struct {
    std::vector<const char*> lines;
    int count;
    const char* result;
    const char* output;
    int read;  // lines taken before Add asked to stop
  } cases[] = {
      {{"a\n", "b\n", "scriptres:Ok 5\n", "c\n"}, 2, "scriptres:Ok 5", "a\r\nb\r\n", 3},
      {{"a\n", "b\n", "scriptres:Ok 5\n", "c\n"}, 0, "scriptres:Ok 5", "", 3},
      {{"a\n", "scriptres:Ok\n", "c\n"}, 10, "scriptres:Ok", "a\r\nscriptres:Ok\r\nc\r\n", 3},
      {{"a\n", "  last  \n", " \n", "\n"}, 1, "last", "a\r\n", 4},
      {{"ScriptRes: mixed case\n", "x\n"}, 0, "ScriptRes: mixed case", "", 1},
      {{"scriptres:first\n", "scriptres:second\n"}, 0, "scriptres:first", "", 1},
      {{"not scriptres: here\n"}, 0, "not scriptres: here", "", 1},
      {{"a\n", "b\n"}, -1, "b", "", 2},
      {{}, 3, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    TScriptCollector collector(c.count);
    int read = 0;
    for (const char* line : c.lines) {
      // Counted before Add is called, so the line on which Add asks to stop is included.
      ++read;
      if (!collector.Add(line)) break;
    }
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(Str(collector.result_line()), c.result);
    EXPECT_EQ(Str(collector.output()), c.output);
  }
}

TEST_F(ProgramsTest, ShellScriptAnswersItsResultLineAndOutput) {
  const std::vector<std::string> marked = {"echo a", "echo b", "echo 'scriptres:Ok 5'", "echo c"};
  // The blank third line of "no marker" appears neither as the result nor in the output, although
  // 5 lines were allowed. "x y" reaches the script as two arguments, hence "2:x:y". A count that
  // is not a number behaves like 0: the result is still given, the output is empty.
  const struct {
    const char* name;
    std::string templ;
    std::vector<std::string> lines;
    std::string params;
    std::string count;
    std::string result;
    std::string output;
  } cases[] = {
      {"two lines", "sh %script%", marked, "", "2", "scriptres:Ok 5", "a\r\nb\r\n"},
      {"no lines", "sh %script%", marked, "", "0", "scriptres:Ok 5", ""},
      {"no marker",
       "sh %script%",
       {"echo one", "echo '  two  '", "echo"},
       "",
       "5",
       "two",
       "one\r\ntwo\r\n"},
      {"placeholders in any case, run directly",
       "%SCRIPT% %Params%",
       {"#!/bin/sh", "echo \"$#:$1:$2\""},
       "x y",
       "1",
       "2:x:y",
       "2:x:y\r\n"},
      // Stored with "\n": a carriage return would stay in the variable.
      {"line ends", "sh %script%", {"x=1", "echo \"[$x]\""}, "", "0", "[1]", ""},
      {"errors in the same file",
       "sh %script%",
       {"echo out", "echo err >&2", "echo scriptres:done"},
       "",
       "9",
       "scriptres:done",
       "out\r\nerr\r\nscriptres:done\r\n"},
      {"count not a number", "sh %script%", {"echo only"}, "", "many", "only", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShellScript(c.templ, c.lines, c.params, "10", c.count),
              "200\n" + Encoded(c.result) + "\n" + Encoded(c.output) + "\n");
    // Checked after each case, so a leftover file is reported under the name of the case that made
    // it.
    EXPECT_TRUE(TmpEntries().empty()) << testing::PrintToString(TmpEntries());
  }
}

TEST_F(ProgramsTest, ShellScriptFailuresLeaveNoFiles) {
  // A script killed at its limit and one that ends itself by a signal give the same answer.
  // Failures to start carry the text of the exec error behind the common prefix, and an empty
  // template is one of them.
  const struct {
    const char* name;
    std::string templ;
    std::vector<std::string> lines;
    std::string seconds;
    std::string reply;
  } cases[] = {
      {"killed at the limit",
       "sh %script%",
       {"sleep 30"},
       "1",
       "301\nScript execution error: abnormal termination"},
      {"no such program",
       "no-such-shell-oxa %script%",
       {"echo 1"},
       "1",
       "301\nScript execution error: exec error: No such file or directory"},
      {"empty template",
       "",
       {"echo 1"},
       "1",
       "301\nScript execution error: exec error: empty command line"},
      {"ended by a signal",
       "sh %script%",
       {"kill -9 $$"},
       "",
       "301\nScript execution error: abnormal termination"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShellScript(c.templ, c.lines, "", c.seconds, "5"), c.reply);
    EXPECT_TRUE(TmpEntries().empty()) << testing::PrintToString(TmpEntries());
  }
  ResetSettings();
  OXASettings.Update([](TOXASettings& s) { s.shellscript = 0; });
  EXPECT_EQ(ShellScript("sh %script%", {"echo 1"}, "", "1", "1"), "600\ntest is not allowed");
}

// With 5 lines wanted, the marker alone does not end the reading, so the second command gets its
// turn. Its read meets the end of input at once and the echo after "&&" is skipped. The script
// thereby ends with a failure code, and the reply is a 200 all the same.
TEST_F(ProgramsTest, ShellScriptReadsNothingButTheEmptyInput) {
  // Reading its own output back, a filter would feed on itself for ever.
  EXPECT_EQ(ShellScript("sh %script%", {"echo scriptres:first", "read x && echo \"read $x\""}, "",
                        "10", "5"),
            "200\n" + Encoded("scriptres:first") + "\n" + Encoded("scriptres:first\r\n") + "\n");
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(ProgramsTest, ShellScriptFilesAreWritableByTheAgentAlone) {
  // The shell reads the script while it runs, so whoever may write it could
  // slip in commands; a writable result file could be given a false answer.
  const mode_t old_mask = umask(0);
  // With a mask of 0 the permissions seen are exactly those the handler asks for. "$0" is the
  // script and /proc/self/fd/1 the file that receives the output; -L makes stat follow that link
  // to the file itself.
  const std::string reply =
      ShellScript("sh %script%", {"stat -L -c %a \"$0\" /proc/self/fd/1"}, "", "10", "2");
  // The mask belongs to the whole process and would otherwise affect the files of later tests.
  umask(old_mask);
  // The script must be 755 and the result file 600. The result is "600" because, without a marker,
  // the last line is taken.
  EXPECT_EQ(reply, "200\n" + Encoded("600") + "\n" + Encoded("755\r\n600\r\n") + "\n");
  EXPECT_TRUE(TmpEntries().empty());
}

// An empty limit means waiting for the end, unlike the -1 of the program test, which answers after
// the first second. The marker comes only after 1.2 seconds, so an early answer would lack it. A
// count of 0 leaves the output line of the reply empty.
TEST_F(ProgramsTest, ShellScriptWithoutLimitRunsPastTheFirstSecond) {
  EXPECT_EQ(ShellScript("sh %script%", {"sleep 1.2", "echo scriptres:late"}, "", "", "0"),
            "200\n" + Encoded("scriptres:late") + "\n\n");
  EXPECT_TRUE(TmpEntries().empty());
}

TEST_F(ProgramsTest, ShellScriptReportsTemporaryFolderProblems) {
  // A name of 600 bytes already fails when the temporary file's name is obtained, whereas the
  // missing folder below fails only when the file is created; the two messages keep these steps
  // apart. setenv copies its value, so the temporary string may be gone afterwards.
  setenv("TMPDIR", std::string(600, 'd').c_str(), 1);
  EXPECT_EQ(ShellScript("sh %script%", {"echo 1"}, "", "1", "1"), "301\nCannot get temp file");
  setenv("TMPDIR", Path("no-such-folder").c_str(), 1);
  EXPECT_EQ(ShellScript("sh %script%", {"echo 1"}, "", "1", "1"), "301\nCannot create temp file");
}

}  // namespace
