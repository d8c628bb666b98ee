// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/log_rotation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

// Checks when a log may be followed across a rotation, and how FindRotation names what became of a
// log since a state was taken. Checked records the state of a log that was read to its end; the
// tests then change the files on disk and pass that older state back in, so it has to be taken
// before the change. Slurp reads in binary, so the size of its result is a byte count that can
// serve as a position.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LogRotationTest, OnlyALoopbackAgentAndAPlainNameAreFollowed) {
  const struct {
    const char* host;
    const char* file;
    bool follow;
  } cases[] = {
      {"127.0.0.1", "/var/log/syslog", true},      {"127.1.2.3", "/var/log/syslog", true},
      {"localhost", "/var/log/syslog", true},      {"::1", "/var/log/syslog", true},
      {"[::1]", "/var/log/syslog", true},          {"10.0.0.1", "/var/log/syslog", false},
      {"agent.invalid", "/var/log/syslog", false}, {"128.0.0.1", "/var/log/syslog", false},
      {"::2", "/var/log/syslog", false},           {"127.0.0.1", "/var/log/app*.log", false},
      {"127.0.0.1", "/var/log/app?.log", false},   {"127.0.0.1", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.file);
    EXPECT_EQ(CanFollowRotation(c.host, c.file), c.follow);
  }
}

class FindRotationTest : public ::testing::Test {
 protected:
  // The state a check leaves after reading log to its end.
  LogState Checked(const std::string& log) {
    LogState state;
    state.file = log;
    // The position is the log's size in bytes, 23 for the two lines the tests write first.
    state.position = std::to_string(Slurp(log).size());
    LogIdentity identity;
    identity.Open(log);
    identity.Stamp(state);
    return state;
  }
  ScratchDir dir_{"log_rotation"};
};

TEST_F(FindRotationTest, TheOldFileIsFoundByInodeOrItsCopyByFirstBytes) {
  const struct {
    const char* what;
    const char* rotated;  // "": moved out of the folder
    bool copy;
    Rotation kind;
  } cases[] = {
      {"rename to .1", "app.log.1", false, Rotation::Renamed},
      {"rename to .0", "app.log.0", false, Rotation::Renamed},
      {"dateext", "app.log-20270102", false, Rotation::Renamed},
      {"dateext before the extension", "app-20270102.log", false, Rotation::Renamed},
      {"underscore", "app.log_old", false, Rotation::Renamed},
      {"copytruncate", "app.log.1", true, Rotation::Copied},
      {"another name", "other.log", false, Rotation::Lost},
      {"a name that only starts alike", "app.logger", false, Rotation::Lost},
      {"moved out of the folder", "", false, Rotation::Lost},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets its own folder, so a rotated file left by one round cannot be found in the
    // next.
    const std::string folder = dir_.Path(std::to_string(round++));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string log = folder + "/app.log";
    WriteFile(log, "first line\nsecond line\n");
    const LogState state = Checked(log);
    EXPECT_EQ(FindRotation(log, state).kind, Rotation::None) << "unchanged";
    WriteFile(log, "grown\n", std::ios::app);
    EXPECT_EQ(FindRotation(log, state).kind, Rotation::None) << "grown";
    const std::string rotated = folder + "/" + c.rotated;
    // The copy leaves the log's inode in place. Its new text has 47 bytes, more than the 23
    // already read, so the size alone would look like growth and the changed first bytes have to
    // tell.
    if (c.copy) {
      WriteFile(rotated, Slurp(log));
      WriteFile(log, "a new first line, longer than the old file was\n");
    } else {
      if (*c.rotated != '\0') {
        ASSERT_EQ(rename(log.c_str(), rotated.c_str()), 0);
      } else {
        // Kept, so that its inode is not given to the new file.
        ASSERT_EQ(rename(log.c_str(), (folder + ".elsewhere").c_str()), 0);
      }
      WriteFile(log, "new\n");
    }
    const RotationFinding found = FindRotation(log, state);
    EXPECT_EQ(found.kind, c.kind);
    // A path is expected only when the old content was found. A Lost result leaves it empty, even
    // with other.log in the folder.
    EXPECT_EQ(found.rotated,
              c.kind == Rotation::Renamed || c.kind == Rotation::Copied ? rotated : "");
  }
}

TEST_F(FindRotationTest, TruncationWithoutCopyAndStatesWithoutIdentity) {
  const std::string log = dir_.Path("app.log");
  WriteFile(log, "first line\nsecond line\n");
  const LogState state = Checked(log);
  WriteFile(log, "x\n");  // the same inode, shorter
  EXPECT_EQ(FindRotation(log, state).kind, Rotation::Restarted);
  WriteFile(log, "FIRST LINE\nsecond line\nthird\n");  // longer, first bytes changed
  EXPECT_EQ(FindRotation(log, state).kind, Rotation::Restarted);
  // A copy that lacks what was read is no copy.
  WriteFile(dir_.Path("app.log.1"), "first line\n");
  // The name app.log.1 would fit, but the file holds 11 bytes where 23 had been read, so it cannot
  // be the copy.
  EXPECT_EQ(FindRotation(log, state).kind, Rotation::Restarted);
  LogState remote = state;
  // The files stay as they were for the Restarted result above, so None can only come from the
  // cleared fields.
  remote.device.clear();
  remote.inode.clear();
  EXPECT_EQ(FindRotation(log, remote).kind, Rotation::None) << "no identity, no judgement";
}

}  // namespace
