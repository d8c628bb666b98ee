// SPDX-License-Identifier: Apache-2.0
#include "checks/textlog_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "checks/expr_parser.h"
#include "foundation/files.h"
#include "tests/checks/log_filter.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

// The state the server keeps between checks, and what one check answered.
struct Check {
  // Offset of the first byte the next check reads. After a completed line it points just past the
  // line's terminator, and after a first sight it points at the last byte of the file.
  double position = 0;
  // Size and time together tell a check what has changed: both 0 means never seen, both equal to
  // the file's own means nothing to read, and a file smaller than knownSize is read from offset 0.
  double knownSize = 0;
  double knownTime = 0;
  // 0 without a match and -1 on failure. Otherwise it is the offset where the matched line's
  // consumed bytes begin plus the 1-based column of the match, or plus 1 for the expressions
  // tested here.
  double result = 0;
  double sizeAtMatch = 0;
  std::string line;
  std::string error;
};

class TextLogReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty folder name Path would yield "/app.log" and the tests would write to the root
    // folder, so the test stops here.
    ASSERT_FALSE(dir_.empty());
    chmod(dir_.c_str(), 0755);  // open to the unprivileged child of the permission case
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The default mode replaces the content, so one test can reuse a name for several cases. Append
  // keeps the bytes already there, as a growing log does.
  void Write(const std::string& name, const std::string& content,
             std::ios::openmode mode = std::ios::trunc) const {
    WriteFile(Path(name), content, mode);
  }
  void Append(const std::string& name, const std::string& content) const {
    Write(name, content, std::ios::app);
  }

  // One check of name for text (plain unless expression), carrying the state in c.
  void Run(Check& c, const std::string& name, const std::string& text, int readAll,
           int expression = 0, int caseSensitive = 1, int wholeWord = 0) const {
    String line, error;
    // The call updates position, knownSize, knownTime and sizeAtMatch in place, which is how a
    // second Run on the same Check continues where the first stopped. line and error start fresh
    // on each call, so text from an earlier check cannot pass for a new answer.
    c.result = CheckFileForExpression(Path(name).c_str(), S(text), c.position, c.knownSize,
                                      c.knownTime, expression, readAll, caseSensitive, wholeWord,
                                      line, error, c.sizeAtMatch);
    c.line = Str(line);
    c.error = Str(error);
  }

  // A first sight of name, as the server starts a sequence.
  Check FirstSight(const std::string& name) const {
    // All-zero known size and time mark the file as never seen. The search text has no effect on
    // such a check, even if the file already holds matching lines.
    Check c;
    Run(c, name, "ERR", 0);
    return c;
  }

  ScratchDir scratch_{"textlog_reader_test"};
  // Must stay declared after scratch_, because members are initialized in declaration order and
  // this initializer calls into scratch_.
  const std::string& dir_ = scratch_.path();
};

// The file has 16 bytes, so the position is 15, the final line feed. The next check reads that
// byte again as an empty line, which is skipped but still counts as consumed.
TEST_F(TextLogReaderTest, FirstSightReportsNothingAndStartsAtTheLastByte) {
  Write("app.log", "ERR one\nERR two\n");
  const Check c = FirstSight("app.log");
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.line, "");
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.position, 15);
  EXPECT_EQ(c.knownSize, 16);
  EXPECT_EQ(c.knownTime, FileAge(Path("app.log").c_str()));
  EXPECT_EQ(c.sizeAtMatch, 16);
}

// Offsets for the LF row: the first sight of 6 bytes leaves position 5. The bytes "\none\n" move
// it to 10, the match in column 1 gives 10 + 1 = 11, and "ERR two\n" moves it to 18. In the CR LF
// row the CR ends the line, so the last LF stays unread: position 20 in a file of 21 bytes.
TEST_F(TextLogReaderTest, ReadsTheNewLinesOfEveryLineEnding) {
  struct Row {
    const char* name;
    const char* before;  // the file at its first sight
    const char* added;
    double result;
    const char* line;
    double position;
  };
  const Row rows[] = {
      {"LF", "start\n", "one\nERR two\n", 11, "ERR two", 18},
      {"CR LF", "start\r\n", "one\r\nERR two\r\n", 12, "ERR two", 20},
      {"CR", "start\r", "one\rERR two\r", 11, "ERR two", 18},
      {"blank lines", "start\n", "\n\n\nERR\n\n", 6, "ERR", 13},
      {"text later in the line", "start\n", "a ERR\n", 8, "a ERR", 12},
      {"no match", "start\n", "one\ntwo\n\n", 0, "", 14},
      {"incomplete line", "start\n", "one\nERR two", 0, "", 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Write("app.log", r.before);
    Check c = FirstSight("app.log");
    Append("app.log", r.added);
    // With readAll 0 the check stops at the first match, so a row with a match leaves whatever
    // follows that line for a later check.
    Run(c, "app.log", "ERR", 0);
    EXPECT_EQ(c.result, r.result);
    EXPECT_EQ(c.line, r.line);
    EXPECT_EQ(c.position, r.position);
    EXPECT_EQ(c.error, "");
    const double size = static_cast<double>(FileSize(Path("app.log").c_str()));
    EXPECT_EQ(c.sizeAtMatch, size);
    // Known size and time move on only when the file was read to its end.
    EXPECT_EQ(c.knownSize, r.result == 0 ? size : std::string(r.before).size());
  }
}

// The position stays at 5 while the line has no terminator, so the next check reads the line again
// from its start. The whole line then counts from there: result 5 + 1 = 6, and position 5 + 1 + 21
// + 1 = 28.
TEST_F(TextLogReaderTest, AnIncompleteLineIsMatchedOnceItIsComplete) {
  Write("app.log", "start\n");
  Check c = FirstSight("app.log");
  Append("app.log", "ERR half");
  Run(c, "app.log", "ERR", 0);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.position, 5);
  Append("app.log", " and the rest\n");
  Run(c, "app.log", "ERR", 0);
  EXPECT_EQ(c.result, 6);
  EXPECT_EQ(c.line, "ERR half and the rest");
  EXPECT_EQ(c.position, 28);
  Run(c, "app.log", "ERR", 0);  // nothing new after it
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.position, 28);
}

// From position 5 the four lines end at 12, 15, 21 and 24. The matches therefore give 5 + 1 = 6
// and 15 + 1 = 16. Reading all ends at 24, while looking ahead stops right after the matching
// line.
TEST_F(TextLogReaderTest, ReadAllReportsTheLastMatchAndLookAheadTheFirst) {
  Write("app.log", "start\n");
  const Check start = FirstSight("app.log");
  Append("app.log", "ERR 1\nok\nERR 2\nok\n");

  Check all = start;
  Run(all, "app.log", "ERR", 1);
  EXPECT_EQ(all.result, 16);
  EXPECT_EQ(all.line, "ERR 2");
  EXPECT_EQ(all.position, 24);
  EXPECT_EQ(all.knownSize, 24);

  Check first = start;
  Run(first, "app.log", "ERR", 0);
  EXPECT_EQ(first.result, 6);
  EXPECT_EQ(first.line, "ERR 1");
  EXPECT_EQ(first.position, 12);
  // The old size and time must survive a match found by looking ahead. If they moved on, the next
  // check would take the file for unchanged and miss "ERR 2".
  EXPECT_EQ(first.knownSize, start.knownSize);
  EXPECT_EQ(first.knownTime, start.knownTime);
  Run(first, "app.log", "ERR", 0);
  EXPECT_EQ(first.result, 16);
  EXPECT_EQ(first.line, "ERR 2");
  EXPECT_EQ(first.position, 21);
}

// The known size is 20 and the new content has 8 bytes, so the stored position no longer applies
// and reading restarts at 0. The match is then at 0 + 1 = 1.
TEST_F(TextLogReaderTest, AShorterFileIsReadAgainFromItsStart) {
  Write("app.log", "start\n");
  Check c = FirstSight("app.log");
  Append("app.log", "one\ntwo\nthree\n");
  Run(c, "app.log", "ERR", 0);
  ASSERT_EQ(c.position, 20);
  Write("app.log", "ERR new\n");
  Run(c, "app.log", "ERR", 0);
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.line, "ERR new");
  EXPECT_EQ(c.position, 8);
}

TEST_F(TextLogReaderTest, AFileSeenEmptyIsReadFromItsStartOnceItGrows) {
  Write("app.log", "");
  Check c = FirstSight("app.log");
  // The last byte of an empty file works out as 0 - 1 = -1. The nonzero known time is what keeps
  // the next check from being another first sight, which would skip the line added in between.
  EXPECT_EQ(c.position, -1);
  EXPECT_EQ(c.knownSize, 0);
  EXPECT_NE(c.knownTime, 0);
  Run(c, "app.log", "ERR", 0);  // still empty
  EXPECT_EQ(c.result, 0);
  Append("app.log", "ERR first line\n");
  Run(c, "app.log", "ERR", 0);
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.line, "ERR first line");

  // A rotation: the file is replaced by an empty one, which then grows.
  Append("app.log", "more\n");
  // Reading to the end brings the known size up to 20, so the empty file that follows counts as
  // shorter and resets the position to 0.
  Run(c, "app.log", "ERR", 1);
  Write("app.log", "");
  Run(c, "app.log", "ERR", 1);
  EXPECT_EQ(c.position, 0);
  EXPECT_EQ(c.knownSize, 0);
  Append("app.log", "ERR after rotation\n");
  Run(c, "app.log", "ERR", 1);
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.line, "ERR after rotation");
}

TEST_F(TextLogReaderTest, AnUnchangedFileIsNotRead) {
  Write("app.log", "start\nERR x\n");
  Check c = FirstSight("app.log");
  c.position = 0;  // would find the line, were the file read
  Run(c, "app.log", "ERR", 1);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.position, 0);
  EXPECT_EQ(c.knownSize, 12);
}

// The added text begins with a blank line, whose bytes count as consumed. "error" is in column 6
// of its line, so a plain match gives 5 + 6 = 11, while a true expression gives 5 + 1 = 6.
TEST_F(TextLogReaderTest, SearchesAsTheFlagsSay) {
  struct Row {
    const char* text;
    int expression;
    int caseSensitive;
    int wholeWord;
    double result;
  };
  // The consumed bytes of the added line begin at offset 5, the first-sight position.
  const Row rows[] = {
      {"ERROR", 0, 0, 0, 11},
      {"ERROR", 0, 1, 0, 0},
      {"err", 0, 1, 1, 0},
      {"error", 0, 1, 1, 11},
      {"'disk' and not 'sdb'", 1, 1, 0, 6},
      {"'disk' and not 'sda'", 1, 1, 0, 0},
      {"'DISK' or 'x'", 1, 0, 0, 6},
      {"disk", 1, 1, 0, 0},  // a bare word is a malformed expression
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    Write("app.log", "start\n");
    Check c = FirstSight("app.log");
    Append("app.log", "\ndisk error on sda\n");
    Run(c, "app.log", r.text, 0, r.expression, r.caseSensitive, r.wholeWord);
    EXPECT_EQ(c.result, r.result);
  }
}

// The text starts in column 3002, after 3000 letters and a space, so the result is 5 + 3002 =
// 3007. The returned line must not be shortened.
TEST_F(TextLogReaderTest, ReturnsLongLinesWhole) {
  Write("app.log", "start\n");
  Check c = FirstSight("app.log");
  const std::string longLine = std::string(3000, 'x') + " ERR";
  Append("app.log", longLine + "\n");
  Run(c, "app.log", "ERR", 0);
  EXPECT_EQ(c.result, 3007);
  EXPECT_EQ(c.line, longLine);
}

TEST_F(TextLogReaderTest, TestsLinesOverTheLimitByTheirStart) {
  TLogReadLimits limits;
  // Blocks of 7 bytes make the longer lines span several reads, so the limit of 16 has to hold
  // across block borders.
  limits.blockBytes = 7;
  limits.maxLineBytes = 16;
  TTextLogFilter filter;
  filter.Text = "ERR";
  filter.CaseSensitive = 1;
  const TLogSearch search(filter, nullptr);
  struct Row {
    const char* content;
    double result;
    const char* line;
    double position;
  };
  // In the second row the 17-character line is cut to "abcdefghijklmnER" and does not match, yet
  // all its bytes are consumed: position 1 + 17 + 1 = 19. The next line then matches at 19 + 1 =
  // 20 and ends at 23.
  const Row rows[] = {
      {"\nabcdefghijklmERR\nx\n", 14, "abcdefghijklmERR", 20},  // exactly at the limit
      {"\nabcdefghijklmnERR\nERR\n", 20, "ERR", 23},            // over it: cut, then read on
      {"\nERR abcdefghijklmnopqrstuvwxyz\n", 1, "ERR abcdefghijkl", 32},
      {"\nabcdefghijklmnopqrstuvwxyz", 0, "", 0},  // no end yet
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.content);
    Write("app.log", r.content);
    // Known size and time of 1 make the file neither unseen, unchanged nor shorter, so the check
    // reads from the given position.
    double position = 0, knownSize = 1, knownTime = 1, sizeAtMatch = 0;
    int which = 0;
    String line, error;
    const double result = CheckLogFile(Path("app.log").c_str(), search, position, knownSize,
                                       knownTime, 1, which, line, error, sizeAtMatch, limits);
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(Str(line), r.line);
    EXPECT_EQ(position, r.position);
  }
}

TEST_F(TextLogReaderTest, PositionsPast2GiBWork) {
  // The shift is done in off_t because 3 << 30 does not fit a 32-bit int. truncate then extends
  // the file to 3 GiB without writing that data.
  const off_t hole = off_t{3} << 30;
  Write("big.log", "");
  ASSERT_EQ(truncate(Path("big.log").c_str(), hole), 0);
  Append("big.log", "\nERR big\n");
  const double start = static_cast<double>(hole);
  Check c;
  c.position = start;
  c.knownSize = 1;
  c.knownTime = 1;
  Run(c, "big.log", "ERR", 0);
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.result, start + 1);
  EXPECT_EQ(c.line, "ERR big");
  EXPECT_EQ(c.position, start + 9);

  const Check first = FirstSight("big.log");
  EXPECT_EQ(first.position, start + 8);
}

struct FailureCase {
  const char* name;
  const char* path;  // relative to the fixture's folder
  const char* error;
  bool missing;  // no file status at all: size at match -1
};

// The messages carry only the file's own name, although Run passes the full path. The dangling
// link exists but its target does not, so it is reported like a missing file.
TEST_F(TextLogReaderTest, ReportsWhatIsNotAFile) {
  mkdir(Path("folder").c_str(), 0755);
  const FailureCase rows[] = {
      {"missing", "gone.log", "File \"gone.log\" not found", true},
      {"folder", "folder", "File \"folder\" not found", false},
      {"dangling link", "dangling", "File \"dangling\" not found", true},
  };
  ASSERT_EQ(symlink(Path("gone.log").c_str(), Path("dangling").c_str()), 0);
  for (const FailureCase& r : rows) {
    SCOPED_TRACE(r.name);
    Check c;
    c.position = 4;
    Run(c, r.path, "ERR", 0);
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.error, r.error);
    EXPECT_EQ(c.position, 4);  // the state is left alone
    // A folder does have a file status, so its size at match is left unchecked.
    if (r.missing) {
      EXPECT_EQ(c.sizeAtMatch, -1);
    }
  }
}

// Runs f as the unprivileged user nobody when the test runs as root;
// returns f's result.
int AsUnprivileged(const std::function<int()>& f) {
  // Root can read a file whatever its permission bits say, so the open failure can only be seen
  // from another user.
  if (geteuid() != 0) return f();
  const pid_t pid = fork();
  if (pid == 0) {
    // The group must change first, since the process may no longer do so once it has given up
    // root. _exit ends the child without running the exit handlers inherited from the test
    // process.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(f());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// Removing the permissions alters neither size nor modification time, so the unchanged file needs
// no opening. Setting knownSize to 1 forces a read, which then fails. The lambda returns codes
// because gtest failures recorded in a forked child would not reach the parent.
TEST_F(TextLogReaderTest, AnUnreadableFileFailsUnlessItIsUnchanged) {
  Write("secret.log", "start\n");
  Check seen = FirstSight("secret.log");
  ASSERT_EQ(chmod(Path("secret.log").c_str(), 0), 0);
  const int outcome = AsUnprivileged([&]() {
    Check same = seen;
    Run(same, "secret.log", "ERR", 0);
    if (same.result != 0 || same.error != "") return 1;
    Check changed = seen;
    changed.knownSize = 1;
    Run(changed, "secret.log", "ERR", 0);
    if (changed.result != -1 || changed.error != "Cannot open file") return 2;
    return 0;
  });
  EXPECT_EQ(outcome, 0) << "1: an unchanged file was opened; 2: no open failure reported";
}

// The reading rules applied literally, one byte at a time, for comparison.
struct Reference {
  double result = 0;
  double position = 0;
  std::string line;
  int which = 0;
};

// Uses the same search calls for a single line, so a comparison with CheckLogFile tests how lines
// are split, cut and counted, not the matching itself.
int ReferenceTest(const TTextLogFilter& f, const std::string& line) {
  if (f.IsExpression) return SearchForExpression(S(line), f.Text, f.CaseSensitive, f.WholeWord);
  return S(line).Search(f.Text, f.CaseSensitive, f.WholeWord);
}

Reference ReadLiterally(const std::string& content, int start, const TTextLogFilter& first,
                        const TTextLogFilter* second, int readAll, int maxLine) {
  Reference r;
  r.position = start;
  std::string current;
  int consumed = 0;
  for (size_t i = static_cast<size_t>(start); i < content.size(); ++i) {
    const char c = content[i];
    // Terminators and skipped blank lines count too. For "\nab\n" read from 0 with the search
    // "ab", consumed reaches 4, the position becomes 4 and the result is 4 - 4 + 1 = 1.
    ++consumed;
    if (c != '\n' && c != '\r') {
      current += c;
      continue;
    }
    // Also covers CR LF: the CR ends the line, and the LF is an empty line whose byte is added to
    // the next line's count.
    if (current.empty()) continue;
    r.position += consumed;
    // Only the tested text is cut. The position has already moved past the complete line.
    const std::string tested = current.substr(0, static_cast<size_t>(maxLine));
    int result = ReferenceTest(first, tested);
    int which = 1;
    // The second filter is asked only when the first finds nothing, so a line matching both
    // reports which as 1. A which of 0 means the second filter or, with a result of 0, no match.
    if (result == 0 && second != nullptr) {
      result = ReferenceTest(*second, tested);
      which = 0;
    }
    if (result != 0) {
      r.result = r.position - consumed + result;
      r.line = tested;
      r.which = which;
      if (!readAll) return r;
    }
    current.clear();
    consumed = 0;
  }
  // Bytes after the last completed line are not in the position, so an unfinished line stays to be
  // read later.
  return r;
}

TEST_F(TextLogReaderTest, AgreesWithALiteralReadingOnRandomLogs) {
  struct Searches {
    TTextLogFilter first;
    TTextLogFilter second;
    bool useSecond;
  };
  const Searches searches[] = {
      {Filter("ab", 0, 1, 0), TTextLogFilter(), false},
      {Filter("AB", 0, 0, 1), TTextLogFilter(), false},
      {Filter("('ab' or 'ba') and not 'bb'", 1, 1, 0), TTextLogFilter(), false},
      {Filter("not 'a'", 1, 0, 0), TTextLogFilter(), false},  // matches lines without any term
      {Filter("'b", 1, 1, 0), TTextLogFilter(), false},       // malformed: never matches
      {Filter("aa", 0, 1, 0), Filter("'b' and 'a'", 1, 0, 1), true},
  };
  std::mt19937 rng(42);
  const std::string alphabet = "aaabbAB \n\n\r";
  std::uniform_int_distribution<int> length(0, 60);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  // The round number picks the filters modulo 6 and flips readAll every 6 rounds, so each filter
  // set gets 50 rounds in either mode. Blocks run from 1 to 9 bytes and the line limit from 4 to
  // 16.
  for (int round = 0; round < 600; ++round) {
    std::string content(static_cast<size_t>(length(rng)), ' ');
    for (char& ch : content) ch = alphabet[pick(rng)];
    Write("random.log", content);
    // The upper bound is inclusive, so a start at the very end, with nothing to read, occurs as
    // well.
    const int start = std::uniform_int_distribution<int>(0, static_cast<int>(content.size()))(rng);
    const Searches& s = searches[round % (sizeof searches / sizeof searches[0])];
    TLogReadLimits limits;
    limits.blockBytes = 1 + round % 9;
    limits.maxLineBytes = 4 + round % 13;
    const int readAll = (round / 6) % 2;
    const TLogSearch search(s.first, s.useSecond ? &s.second : nullptr);
    const Reference expected = ReadLiterally(
        content, start, s.first, s.useSecond ? &s.second : nullptr, readAll, limits.maxLineBytes);
    // A known size of 1 keeps the random start in force: content of one byte or more is not
    // shorter, and for empty content the start is 0 anyway.
    double position = start, knownSize = 1, knownTime = 1, sizeAtMatch = 0;
    int which = 0;
    String line, error;
    const double result = CheckLogFile(Path("random.log").c_str(), search, position, knownSize,
                                       knownTime, readAll, which, line, error, sizeAtMatch, limits);
    SCOPED_TRACE("round " + std::to_string(round) + " start " + std::to_string(start) +
                 " content '" + content + "'");
    ASSERT_EQ(result, expected.result);
    ASSERT_EQ(position, expected.position);
    ASSERT_EQ(Str(line), expected.line);
    ASSERT_EQ(which, expected.which);
  }
}

}  // namespace

namespace {

// Lines of words that the searches look for, whole, cut short or in the
// other case, among noise, with every kind of line ending.
std::string RandomLog(std::mt19937& rng, size_t size) {
  const char* const words[] = {"disk", "failure", "disk failure", "timeout", "TimeOut", "retry",
                               "time=", "ms", "fail", "dis", "x", "  "};
  const char* const breaks[] = {"\n", "\r\n", "\r", "\n\n"};
  std::string log;
  // size is a minimum: the last line may run past it, and a size of 0 gives an empty log. Each
  // pass ends with a break, so the log never ends in an unfinished line.
  while (log.size() < size) {
    // Zero words are possible and give a blank line.
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      std::string w = words[rng() % (sizeof words / sizeof words[0])];
      for (char& c : w) c = rng() % 4 == 0 ? UpCase(c) : c;
      log += w;
    }
    log += breaks[rng() % (sizeof breaks / sizeof breaks[0])];
  }
  return log;
}

TEST_F(TextLogReaderTest, TheVectorScanAgreesWithTheSearchForEachTextOnRandomLogs) {
  struct Searches {
    TTextLogFilter first;
    TTextLogFilter second;
    bool useSecond;
  };
  const Searches searches[] = {
      {Filter("disk failure", 0, 1, 0), TTextLogFilter(), false},
      {Filter("TIMEOUT", 0, 0, 0), TTextLogFilter(), false},
      {Filter("fail", 0, 0, 1), TTextLogFilter(), false},
      {Filter("'disk failure' or 'timeout'", 1, 1, 0), TTextLogFilter(), false},
      {Filter("('timeout' or 'fail') and not 'retry'", 1, 0, 0), TTextLogFilter(), false},
      {Filter("not 'disk'", 1, 0, 0), TTextLogFilter(), false},
      {Filter("retry", 0, 1, 0), Filter("'DISK' and 'ms'", 1, 0, 1), true},
  };
  std::mt19937 rng(23);
  for (int round = 0; round < 280; ++round) {
    // Every fourth round may ask for nearly 20000 bytes, the others for fewer than 600, so both
    // long and short stretches are scanned.
    const std::string content = RandomLog(rng, rng() % (round % 4 == 0 ? 20000 : 600));
    Write("random.log", content);
    const int start = static_cast<int>(rng() % (content.size() + 1));
    const Searches& s = searches[round % (sizeof searches / sizeof searches[0])];
    const int readAll = (round / 7) % 2;
    const TLogSearch search(s.first, s.useSecond ? &s.second : nullptr);
    TLogReadLimits limits;
    // Rounds that skip these two lines keep the default limits, so the scan also runs with its
    // ordinary block size and line limit.
    if (round % 3 == 0) limits.blockBytes = 1 + static_cast<int>(rng() % 300);
    if (round % 5 == 0) limits.maxLineBytes = 8 + static_cast<int>(rng() % 40);
    const Reference expected = ReadLiterally(
        content, start, s.first, s.useSecond ? &s.second : nullptr, readAll, limits.maxLineBytes);
    // Both ways of scanning must match the same reference. The state is declared inside the loop
    // because CheckLogFile changes it, and the second pass has to begin at the same start.
    for (const bool vector : {true, false}) {
      limits.vectorScan = vector;
      double position = start, knownSize = 1, knownTime = 1, sizeAtMatch = 0;
      int which = 0;
      String line, error;
      const double result = CheckLogFile(Path("random.log").c_str(), search, position, knownSize,
                                         knownTime, readAll, which, line, error, sizeAtMatch,
                                         limits);
      SCOPED_TRACE("round " + std::to_string(round) + (vector ? " vector" : " each") + " start " +
                   std::to_string(start));
      ASSERT_EQ(result, expected.result);
      ASSERT_EQ(position, expected.position);
      ASSERT_EQ(Str(line), expected.line);
      ASSERT_EQ(which, expected.which);
    }
  }
}

}  // namespace
