// SPDX-License-Identifier: Apache-2.0
#include "foundation/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/scratch.h"

namespace {

// Runs the path helpers against real entries in a scratch folder: those that tell an entry's kind,
// time, size and whether other users may change it, and the one that deletes it. The fixture
// builds files, a folder, a FIFO and links before each test, with fixed times on all but the
// links, so a deletion in one test cannot disturb another. The constant marks a size that is not
// compared; it differs from -1, which FileSize returns on failure.
constexpr int64_t kUnchecked = -2;

// Owns a temporary folder holding one entry of each kind the helpers meet.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty root, P("file") would name "/file" at the top of the file system. A fatal
    // failure in SetUp keeps the test body from running.
    ASSERT_FALSE(root_.empty());
    MakeFile("file", "hello", 1000000000);
    MakeFile("empty", "", 1500000000);
    ASSERT_EQ(mkdir(P("dir").c_str(), 0755), 0);
    // Creating an entry inside a folder changes the folder's time, so "dir" has to stay empty for
    // this value to hold.
    SetTime("dir", 1234567890);
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
    SetTime("fifo", 1300000000);
    // Link targets are relative and resolve from the folder holding the link, so "file" means the
    // one in root_.
    ASSERT_EQ(symlink("file", P("link_file").c_str()), 0);
    ASSERT_EQ(symlink("dir", P("link_dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", P("dangling").c_str()), 0);
  }

  std::string P(const std::string& name) const { return root_ + "/" + name; }

  void MakeFile(const std::string& name, const std::string& content, time_t mtime) {
    int fd = open(P(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    SetTime(name, mtime);
  }

  void SetTime(const std::string& name, time_t mtime) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    // The two times are access and modification. The flag sets them on the name itself, not on
    // what a link points to.
    ASSERT_EQ(utimensat(AT_FDCWD, P(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  // This must stay above root_: members are initialised in the order of declaration, and root_ is
  // taken from scratch_.path().
  ScratchDir scratch_{"files_test"};
  const std::string& root_ = scratch_.path();
};

TEST_F(FilesTest, StatusOfEachKindOfEntryFollowingLinks) {
  struct Case {
    const char* name;
    int isFile;
    int isDir;
    // The modification time in seconds since 1970, not a time span: "file" gives the 1000000000
    // set in SetUp.
    int age;
    int64_t size;  // kUnchecked: depends on the file system
  };
  const Case cases[] = {
      {"file", 1, 0, 1000000000, 5},         {"empty", 1, 0, 1500000000, 0},
      {"dir", 0, 1, 1234567890, kUnchecked}, {"fifo", 0, 0, 1300000000, 0},
      {"link_file", 1, 0, 1000000000, 5},    {"link_dir", 0, 1, 1234567890, kUnchecked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = P(c.name);
    EXPECT_EQ(FileExists(path.c_str()), c.isFile);
    EXPECT_EQ(DirectoryExists(path.c_str()), c.isDir);
    EXPECT_EQ(FileAge(path.c_str()), c.age);
    if (c.size != kUnchecked) {
      EXPECT_EQ(FileSize(path.c_str()), c.size);
    }
  }
}

TEST_F(FilesTest, UnreadableStatusGivesNoAnswer) {
  const std::string dangling = P("dangling");
  const std::string missing = P("missing");
  const std::string underFile = P("file/x");
  // The paths fail for different reasons: a link without a target, a missing name, a file used as
  // a folder, an empty path and a null one. Age and size answer -1, which keeps failure apart from
  // the 0 of an empty file.
  const char* const paths[] = {dangling.c_str(), missing.c_str(), underFile.c_str(), "", nullptr};
  for (const char* path : paths) {
    SCOPED_TRACE(path ? path : "(null)");
    EXPECT_EQ(FileExists(path), 0);
    EXPECT_EQ(DirectoryExists(path), 0);
    EXPECT_EQ(FileAge(path), -1);
    EXPECT_EQ(FileSize(path), -1);
  }
}

TEST_F(FilesTest, SizeBeyond4GiBIsExact) {
  // 5368709127 bytes; cut to 32 bits it would read as 1073741831, so a truncated size cannot pass.
  const int64_t size = (int64_t{5} << 30) + 7;
  int fd = open(P("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Growing the file this way writes no data, so a file system with sparse files needs hardly any
  // space for it.
  int rc = ftruncate(fd, size);
  // Saved at once, because close may overwrite errno.
  int err = errno;
  close(fd);
  if (rc != 0) GTEST_SKIP() << "this file system cannot hold a sparse 5 GiB file: " << err;
  EXPECT_EQ(FileSize(P("sparse").c_str()), size);
}

TEST_F(FilesTest, DeleteFileRemovesOneName) {
  struct Case {
    const char* name;
    int want;
    bool goneAfter;
  };
  const Case cases[] = {
      {"link_file", 1, true},  // the link goes, its target stays
      {"dangling", 1, true},  {"file", 1, true},    {"fifo", 1, true},
      {"dir", 0, false},      {"missing", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = P(c.name);
    EXPECT_EQ(DeleteFile(path.c_str()), c.want);
    struct stat st;
    // lstat looks at the name itself; stat would follow a dangling link and report it gone even if
    // it were still there.
    EXPECT_EQ(lstat(path.c_str(), &st) != 0, c.goneAfter);
    // This relies on the table's order: "link_file" comes before "file", so the target has not
    // been deleted yet.
    if (std::string(c.name) == "link_file") {
      EXPECT_EQ(FileExists(P("file").c_str()), 1);
    }
  }
  EXPECT_EQ(DeleteFile(""), 0);
  EXPECT_EQ(DeleteFile(nullptr), 0);
}

TEST_F(FilesTest, WritableByOthersTellsFoldersThatOtherUsersMayChange) {
  // The agent's account here is "nobody", uid 65534 on Debian.
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t agent_uid = nobody->pw_uid;
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // -1: this process's own
    const char* account;
    int want;
  };
  // As a uid, -1 matches no real owner; it marks the rows that need no chown.
  const uid_t own = static_cast<uid_t>(-1);
  // Write permission for group or others gives 1 whoever the owner is, and the sticky bit does not
  // change that. With neither, the owner decides: this process, root or the named account give 0,
  // a different owner gives 1.
  const Case cases[] = {
      {"private", 0700, own, nullptr, 0},
      {"readable", 0755, own, nullptr, 0},
      {"group", 0770, own, nullptr, 1},
      {"everyone", 0777, own, nullptr, 1},
      {"sticky", 01777, own, nullptr, 1},
      {"others only", 0703, own, nullptr, 1},
      {"foreign", 0700, agent_uid, nullptr, 1},
      {"foreign, other account", 0700, agent_uid, "root", 1},
      {"foreign, no such account", 0700, agent_uid, "no-such-account", 1},
      {"the agent's account", 0700, agent_uid, "nobody", 0},
      {"the agent's account, group", 0770, agent_uid, "nobody", 1},
      {"the agent's account, everyone", 0707, agent_uid, "nobody", 1},
      {"root's", 0700, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = P(c.name);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // The umask can take bits away from the mode given to mkdir, so chmod sets the exact one.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (c.owner != own && chown(path.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
      continue;  // only root may give a folder away
    }
    EXPECT_EQ(WritableByOthers(path.c_str(), c.account), c.want);
  }
  // A folder that cannot be examined gives 0, the same answer as a private one, so 0 does not
  // prove that the folder exists.
  EXPECT_EQ(WritableByOthers(P("missing").c_str(), "nobody"), 0);
  EXPECT_EQ(WritableByOthers(nullptr, nullptr), 0);
}

}  // namespace
