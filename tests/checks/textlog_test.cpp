// SPDX-License-Identifier: Apache-2.0
#include "checks/textlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "foundation/files.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

// The code and then each line of a reply, numbers without their padding.
std::vector<std::string> Lines(const OXAReply& reply) {
  // An empty reply gives an empty vector, not one empty line, because the loop below finds no line
  // feed to cut at.
  std::vector<std::string> lines;
  std::string text = Str(reply);
  if (!text.empty() && text.back() != '\n') text += '\n';  // a message has no line end
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    const size_t first = line.find_first_not_of(' ');
    // Blanks are cut only when nothing but digits and minus signs follows them, so a padded "
    // 7" becomes "7" while an indented log line such as "  ERR x" keeps its indent. A line made up
    // of blanks has no first character to test and stays as it is.
    if (first != std::string::npos && first > 0 &&
        line.find_first_not_of("0123456789-", first) == std::string::npos) {
      line = line.substr(first);
    }
    lines.push_back(line);
  }
  return lines;
}

// Gives each test a scratch folder and calls the request handlers directly. The log check is
// permitted from the start, and Server plays the other end by carrying the state from one check to
// the next.
class TextLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test writes to a path with an
    // empty folder in front.
    ASSERT_FALSE(dir_.empty());
    Allow(1);
  }

  // Publishes fresh settings in which textlog alone is set, so whatever an earlier test published
  // is replaced as a whole.
  void Allow(int textlog) const {
    TOXASettings s;
    s.textlog = textlog;
    OXASettings.Publish(s);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The default mode replaces the content; Append passes app instead, which is how the tests make
  // a log grow between two checks.
  void Write(const std::string& name, const std::string& content,
             std::ios::openmode mode = std::ios::trunc) const {
    WriteFile(Path(name), content, mode);
  }
  void Append(const std::string& name, const std::string& content) const {
    Write(name, content, std::ios::app);
  }

  // Sends the parameters one per line, in the order the handler reads them. A line feed inside a
  // parameter would shift the ones after it, which is why the tests write it as %0A.
  static std::vector<std::string> Ask(RequestHandler handler,
                                      const std::vector<std::string>& params) {
    std::string text;
    for (const std::string& p : params) text += p + "\n";
    QVRequest request;
    request = text.c_str();
    OXAReply reply;
    handler(request, reply);
    return Lines(reply);
  }

  // A server of "TEST-TextLog": it sends the state it got back last time.
  struct Server {
    // Three zeros are the state of a server that has not seen the file yet.
    std::string position = "0", size = "0", time = "0";
    // Each character of flags becomes a parameter of its own, so "0100" arrives as four lines.
    // Keep one Server per file and test row, since its state describes the last file checked.
    std::vector<std::string> Check(const std::string& file, const std::string& text,
                                   const std::string& flags = "0000") {
      std::vector<std::string> params = {file, text, position, size, time};
      for (char f : flags) params.push_back(std::string(1, f));
      std::vector<std::string> reply = Ask(ProcessTest_TextLog, params);
      // The state moves on only after a complete successful reply; a refusal has two lines and
      // leaves the earlier position, size and time for the next check.
      if (reply.size() == 8 && reply[0] == "200") {
        position = reply[4];
        size = reply[5];
        time = reply[6];
      }
      return reply;
    }
  };

  // Must stay above dir_: members are initialised in the order of their declaration, and dir_
  // refers to a string owned by this one.
  ScratchDir scratch_{"textlog_test"};
  const std::string& dir_ = scratch_.path();
};

// Text already in the file is not reported. "ERR old" and its line feed are 8 bytes, so the reply
// has no match, position 7 (the last byte) and size 8.
TEST_F(TextLogTest, FirstSightAnswersWithTheFileState) {
  Write("app.log", "ERR old\n");
  Server server;
  const std::vector<std::string> reply = server.Check(Path("app.log"), "ERR");
  const std::string time = std::to_string(FileAge(Path("app.log").c_str()));
  EXPECT_EQ(reply, (std::vector<std::string>{"200", "0", "", "0", "7", "8", time, "8"}));
}

// One check reports one line but reads on to learn whether another matches. The file is 6 bytes
// before the append. "ERR one" fills bytes 6 to 12 and its line feed is byte 13, so reading
// resumes at 14; "ERR two" ends the file at 25 bytes. The third check finds nothing new.
TEST_F(TextLogTest, LooksAheadForFurtherMatches) {
  Write("app.log", "start\n");
  Server server;
  server.Check(Path("app.log"), "ERR");
  Append("app.log", "ERR one\nok\nERR two\n");

  std::vector<std::string> reply = server.Check(Path("app.log"), "ERR");
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[1], "6");
  EXPECT_EQ(reply[2], "ERR one");
  EXPECT_EQ(reply[3], "1");   // another match follows
  EXPECT_EQ(reply[4], "14");  // right after the line reported
  EXPECT_EQ(reply[5], "6");   // still the size before it

  reply = server.Check(Path("app.log"), "ERR");
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[1], "18");
  EXPECT_EQ(reply[2], "ERR two");
  EXPECT_EQ(reply[3], "0");
  EXPECT_EQ(reply[4], "25");
  EXPECT_EQ(reply[5], "25");  // the look-ahead read to the end
  EXPECT_EQ(reply[7], "25");

  reply = server.Check(Path("app.log"), "ERR");
  EXPECT_EQ(reply[1], "0");
  EXPECT_EQ(reply[3], "0");
}

// With the second flag on, the earlier match is passed over and the last one reported. Nothing is
// left to announce, so the third field is 0 and the position is the end of the file, 6 + 8 + 8 =
// 22.
TEST_F(TextLogTest, ReadAllReportsTheLastMatch) {
  Write("app.log", "start\n");
  Server server;
  server.Check(Path("app.log"), "ERR");
  Append("app.log", "ERR one\nERR two\n");
  const std::vector<std::string> reply = server.Check(Path("app.log"), "ERR", "0100");
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[1], "15");
  EXPECT_EQ(reply[2], "ERR two");
  EXPECT_EQ(reply[3], "0");
  EXPECT_EQ(reply[4], "22");
  EXPECT_EQ(reply[5], "22");
}

// The appended line starts at byte 6 and its "error" at byte 11, and 0 stands for no match. "err"
// fails as a whole word, and the expression holds because the line has "disk" but "sda" instead of
// "sdb".
TEST_F(TextLogTest, DecodesTheTextAndTheFlags) {
  struct Row {
    const char* text;
    const char* flags;  // use expression, read all, case-sensitive, whole word
    const char* match;
  };
  const Row rows[] = {
      {"ERROR", "0000", "11"},
      {"ERROR", "0010", "0"},
      {"error", "0011", "11"},
      {"err", "0011", "0"},
      {"'disk'%0Aand%0Anot%0A'sdb'", "1010", "6"},  // line breaks arrive escaped
      {"'DISK'", "12 0", "6"},                      // flags other than "1" are off
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.text) + " " + r.flags);
    Write("app.log", "start\n");
    Server server;
    // This first check only fetches the state, so its search text does not matter; the line
    // appended afterwards is what the row tests.
    server.Check(Path("app.log"), "x");
    Append("app.log", "disk error on sda\n");
    const std::vector<std::string> reply = server.Check(Path("app.log"), r.text, r.flags);
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(reply[1], r.match);
  }
}

// The prefix "ERR " takes 4 of the 1024 characters, which leaves 1020 of the 2000 that follow it.
TEST_F(TextLogTest, CutsTheReportedLineTo1024Characters) {
  Write("app.log", "start\n");
  Server server;
  server.Check(Path("app.log"), "ERR");
  Append("app.log", "ERR " + std::string(2000, 'x') + "\n");
  const std::vector<std::string> reply = server.Check(Path("app.log"), "ERR");
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[2], "ERR " + std::string(1020, 'x'));
}

// Both files grow by a line containing "ERR", so the reported text shows which of them the pattern
// picked.
TEST_F(TextLogTest, ChecksTheFirstFileMatchingAWildcard) {
  Write("app-1.log", "start\n");
  Write("other.txt", "start\n");
  Server server;
  server.Check(Path("app-*.log"), "ERR");
  Append("app-1.log", "ERR here\n");
  Append("other.txt", "ERR not here\n");
  const std::vector<std::string> reply = server.Check(Path("app-*.log"), "ERR");
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[2], "ERR here");
}

// The last field is 1 when the first filter matched, even if the second did too, and 0 otherwise.
// It is also 0 when nothing matched, so it has a meaning only together with a non-empty line.
TEST_F(TextLogTest, TheSecondFilterReportsWhichFilterMatched) {
  struct Row {
    const char* added;
    const char* readAll;
    const char* useSecond;
    const char* line;
    const char* which;
    const char* more;
  };
  const Row rows[] = {
      {"a net\n", "0", "1", "a net", "0", "0"},
      {"a net\n", "0", "0", "", "0", "0"},  // the second filter is not read
      {"disk and net\n", "0", "1", "disk and net", "1", "0"},
      {"a disk\na net\n", "1", "1", "a net", "0", "0"},
      {"a net\na disk\n", "0", "1", "a net", "0", "1"},
      {"nothing\n", "1", "1", "", "0", "0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.added) + " read all " + r.readAll + " second " + r.useSecond);
    Write("app.log", "start\n");
    // Taken before the append, so that with position 5 and size 6 it forms the state a server
    // holds after first seeing "start".
    const std::string time = std::to_string(FileAge(Path("app.log").c_str()));
    Append("app.log", r.added);
    const std::vector<std::string> reply =
        Ask(ProcessTest_TextLog2, {Path("app.log"), "5", "6", time, r.readAll, "disk", "0", "1",
                                   "0", r.useSecond, "'NET'", "1", "0", "0"});
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_EQ(reply[0], "200");
    EXPECT_EQ(reply[2], r.line);
    EXPECT_EQ(reply[3], r.more);
    EXPECT_EQ(reply[8], r.which);
  }
}

// The look-ahead runs over "nothing" to the end, 6 + 7 + 8 = 21, and matches neither filter there.
// The last field must still be 1, for "a disk", and not the outcome of the line read last.
TEST_F(TextLogTest, WhichFilterDescribesTheReportedLineAfterTheLookAhead) {
  Write("app.log", "start\n");
  const std::string time = std::to_string(FileAge(Path("app.log").c_str()));
  Append("app.log", "a disk\nnothing\n");
  const std::vector<std::string> reply =
      Ask(ProcessTest_TextLog2,
          {Path("app.log"), "5", "6", time, "0", "disk", "0", "1", "0", "1", "net", "0", "1", "0"});
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(reply[2], "a disk");
  EXPECT_EQ(reply[3], "0");
  EXPECT_EQ(reply[4], "21");
  EXPECT_EQ(reply[8], "1");
}

// Empty position, size and time act like three zeros: the 6 byte file is seen for the first time
// and answered with position 5.
TEST_F(TextLogTest, AnEmptyNumberCountsAsZero) {
  Write("app.log", "start\n");
  const std::vector<std::string> reply =
      Ask(ProcessTest_TextLog, {Path("app.log"), "ERR", "", "", "", "0", "0", "0", "0"});
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[4], "5");  // a first sight
}

struct Refusal {
  const char* name;
  std::vector<std::string> params;  // "@" stands for the fixture's folder
  const char* code;
  const char* message;
};

std::vector<std::string> InFolder(std::vector<std::string> params, const std::string& dir) {
  // Only a leading "@" is replaced. The test for an empty string comes first because p[0] of one
  // is not a character to compare.
  for (std::string& p : params) {
    if (!p.empty() && p[0] == '@') p = dir + p.substr(1);
  }
  return params;
}

// A link is refused like a missing file even though its target is a regular one. The file is
// examined before the numbers, so a missing file together with "12a" gives 301, not 501. TextLog2
// takes no search text after the file, so its position is the second parameter.
TEST_F(TextLogTest, RefusesBadRequests) {
  Write("app.log", "start\n");
  ASSERT_EQ(symlink(Path("app.log").c_str(), Path("link.log").c_str()), 0);
  mkdir(Path("folder.log").c_str(), 0755);
  const Refusal one[] = {
      {"missing", {"@/gone.log", "x", "0", "0", "0"}, "301", "File does not exist"},
      {"link", {"@/link.log", "x", "0", "0", "0"}, "301", "File does not exist"},
      {"folder", {"@/folder.log", "x", "0", "0", "0"}, "301", "File does not exist"},
      {"no file", {}, "301", "File does not exist"},
      {"position", {"@/app.log", "x", "12a", "0", "0"}, "501", "Wrong parameter"},
      {"size", {"@/app.log", "x", "0", "1.5", "0"}, "501", "Wrong parameter"},
      {"time", {"@/app.log", "x", "0", "0", "t"}, "501", "Wrong parameter"},
      {"file before numbers", {"@/gone.log", "x", "12a"}, "301", "File does not exist"},
  };
  for (const Refusal& r : one) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Ask(ProcessTest_TextLog, InFolder(r.params, dir_)),
              (std::vector<std::string>{r.code, r.message}));
  }
  const Refusal two[] = {
      {"missing", {"@/gone.log", "0", "0", "0"}, "301", "File does not exist"},
      {"position", {"@/app.log", "x", "0", "0"}, "501", "Wrong parameter"},
      {"size", {"@/app.log", "0", "1e3", "0"}, "501", "Wrong parameter"},
      {"time", {"@/app.log", "0", "0", "0x10"}, "501", "Wrong parameter"},
  };
  for (const Refusal& r : two) {
    SCOPED_TRACE(std::string("TextLog2 ") + r.name);
    EXPECT_EQ(Ask(ProcessTest_TextLog2, InFolder(r.params, dir_)),
              (std::vector<std::string>{r.code, r.message}));
  }
}

TEST_F(TextLogTest, ObeysThePermissionSetting) {
  // Replaces the permission given in SetUp. The file exists, so the refusal cannot come from a
  // missing log.
  Allow(0);
  Write("app.log", "start\n");
  for (RequestHandler handler : {ProcessTest_TextLog, ProcessTest_TextLog2}) {
    EXPECT_EQ(Ask(handler, {Path("app.log")}),
              (std::vector<std::string>{"600", "test is not allowed"}));
  }
}

}  // namespace
