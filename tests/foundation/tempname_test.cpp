// SPDX-License-Identifier: Apache-2.0
#include "foundation/tempname.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/scratch.h"

namespace {

// Checks the names that gettempfilename builds from a folder, a given or generated file name and
// the calling thread's id. The function only proposes a name, so tests create the files themselves
// to make its counter move on. The fixture clears TMPDIR and TMP and enters a scratch folder, and
// each test then sets the variables it needs. kFill is written into buffers beforehand, so that an
// expected NUL must come from the call and a write past the capacity is noticed.
constexpr char kFill = 'Z';

std::string Id() {
  return std::to_string(GetUniqueThreadID());
}

// Owns a temporary folder and works inside it, with TMPDIR and TMP saved
// and restored around each test.
class TempNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(saved_cwd_.ok());
    // Names that begin with "./" resolve inside the scratch folder from here on.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    SetEnv("TMPDIR", nullptr);
    SetEnv("TMP", nullptr);
  }

  // A null value removes the variable, which is not the same as setting it to an empty string.
  static void SetEnv(const char* key, const char* value) {
    if (value) {
      setenv(key, value, 1);
    } else {
      unsetenv(key);
    }
  }

  // "@" at the start of a value stands for the fixture's folder.
  std::string At(const char* s) const { return s[0] == '@' ? dir_ + (s + 1) : std::string(s); }

  void Touch(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    close(fd);
  }

  // dir_ refers into scratch_, so scratch_ comes first. Members are destroyed in reverse order, so
  // saved_cwd_ goes before the owner of the folder.
  ScratchDir scratch_{"tempname_test"};
  const std::string& dir_ = scratch_.path();
  SavedCwd saved_cwd_;
  SavedEnv saved_tmpdir_{"TMPDIR"};
  SavedEnv saved_tmp_{"TMP"};
};

TEST_F(TempNameTest, FolderComesFromTmpdirThenTmpThenWorkingDirectory) {
  struct Case {
    const char* tmpdir;  // null: unset
    const char* tmp;
    const char* name;  // null: a generated name
    const char* want;  // "#" stands for the thread's id
  };
  // The variable is used as it stands: "@/" gives a double slash, and an empty TMPDIR counts as
  // set, giving "/x.txt" without a look at TMP.
  const Case cases[] = {
      {"@", nullptr, "x.txt", "@/x.txt"},       {nullptr, "@", "x.txt", "@/x.txt"},
      {"@", "/elsewhere", "x.txt", "@/x.txt"},  {"@/", nullptr, "x.txt", "@//x.txt"},
      {nullptr, nullptr, "x.txt", "./x.txt"},   {"", "@", "x.txt", "/x.txt"},
      {"@", nullptr, nullptr, "@/tmp-#-0"},     {nullptr, "@", nullptr, "@/tmp-#-0"},
      {nullptr, nullptr, nullptr, "./tmp-#-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("TMPDIR=") + (c.tmpdir ? c.tmpdir : "(unset)") +
                 " TMP=" + (c.tmp ? c.tmp : "(unset)") + " name=" + (c.name ? c.name : "(null)"));
    SetEnv("TMPDIR", c.tmpdir ? At(c.tmpdir).c_str() : nullptr);
    SetEnv("TMP", c.tmp ? At(c.tmp).c_str() : nullptr);
    std::string want = At(c.want);
    if (size_t hash = want.find('#'); hash != std::string::npos) want.replace(hash, 1, Id());
    char buf[512];
    EXPECT_EQ(gettempfilename(buf, sizeof buf, c.name), 1);
    EXPECT_EQ(std::string(buf), want);
  }
}

TEST_F(TempNameTest, CounterSkipsExistingRegularFilesOnly) {
  SetEnv("TMPDIR", dir_.c_str());
  const std::string prefix = dir_ + "/tmp-" + Id() + "-";
  char buf[512];
  ASSERT_EQ(gettempfilename(buf, sizeof buf, nullptr), 1);
  EXPECT_EQ(std::string(buf), prefix + "0");
  EXPECT_EQ(gettempfilename(buf, sizeof buf, nullptr), 1) << "nothing was created yet";
  EXPECT_EQ(std::string(buf), prefix + "0");

  // Only now does "-0" exist as a regular file, so the next call has to move on to "-1".
  Touch(prefix + "0");
  ASSERT_EQ(gettempfilename(buf, sizeof buf, nullptr), 1);
  EXPECT_EQ(std::string(buf), prefix + "1");

  ASSERT_EQ(mkdir((prefix + "1").c_str(), 0755), 0);
  ASSERT_EQ(gettempfilename(buf, sizeof buf, nullptr), 1);
  EXPECT_EQ(std::string(buf), prefix + "1") << "a directory is not a regular file";
}

TEST_F(TempNameTest, CounterStopsAfter1999Names) {
  SetEnv("TMPDIR", dir_.c_str());
  const std::string prefix = dir_ + "/tmp-" + Id() + "-";
  // 0 to 1998 makes 1999 files, one for each name the counter tries.
  for (int i = 0; i <= 1998; ++i) Touch(prefix + std::to_string(i));
  char buf[512];
  std::memset(buf, kFill, sizeof buf);
  EXPECT_EQ(gettempfilename(buf, sizeof buf, nullptr), 0);
  EXPECT_EQ(buf[0], '\0');

  // Freeing the last name alone shows that the search really reaches 1998 before giving up.
  ASSERT_EQ(unlink((prefix + "1998").c_str()), 0);
  ASSERT_EQ(gettempfilename(buf, sizeof buf, nullptr), 1);
  EXPECT_EQ(std::string(buf), prefix + "1998");
}

TEST_F(TempNameTest, CapacityLimits) {
  // With "/t/" in front, 15 characters and the NUL come to 3 + 15 + 1 = 19, exactly the capacity;
  // a 16th character does not fit.
  const std::string longName(15, 'n');
  struct Case {
    const char* what;
    const char* tmpdir;
    int size;
    std::string name;
    bool ok;
  };
  // "/t/" takes 3 bytes, so 19 is the least capacity that passes the check
  // for 16 free bytes.
  const Case cases[] = {
      {"capacity 15", "/t", 15, "x", false},
      {"capacity 0", "/t", 0, "x", false},
      {"negative capacity", "/t", -1, "x", false},
      {"15 bytes free", "/t", 18, "x", false},
      {"16 bytes free", "/t", 19, "x", true},
      {"name and NUL fill the buffer", "/t", 19, longName, true},
      {"name one byte too long", "/t", 19, longName + "n", false},
      {"folder longer than the buffer", "/a-folder-name-longer-than-the-buffer", 32, "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetEnv("TMPDIR", c.tmpdir);
    char buf[64];
    std::memset(buf, kFill, sizeof buf);
    EXPECT_EQ(gettempfilename(buf, c.size, c.name.c_str()), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(std::string(buf), std::string(c.tmpdir) + "/" + c.name);
    } else if (c.size > 0) {
      // A failed call leaves an empty string, but only where the capacity has room for the NUL.
      EXPECT_EQ(buf[0], '\0');
    }
    // This is the first byte beyond the stated capacity; for 0 or a negative size it is the very
    // first byte, which must stay untouched.
    EXPECT_EQ(buf[c.size > 0 ? c.size : 0], kFill) << "wrote past the capacity";
  }
  EXPECT_EQ(gettempfilename(nullptr, 64, "x"), 0);
}

TEST_F(TempNameTest, GeneratedNameFitsIn1024Bytes) {
  // Candidate length = folder + "/" + "tmp-" + id + "-0"; the names are never
  // created, so the folder need not exist.
  const size_t fixed = 1 + 4 + Id().size() + 2;
  struct Case {
    size_t length;
    bool ok;
  };
  const Case cases[] = {{1023, true}, {1024, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("candidate length " + std::to_string(c.length));
    // The folder's own leading slash accounts for the extra 1. With a five-digit id, fixed is 12,
    // so length 1023 takes a slash and 1010 letters: 1011 + 12 = 1023, and the NUL makes 1024.
    std::string folder = "/" + std::string(c.length - fixed - 1, 'f');
    SetEnv("TMPDIR", folder.c_str());
    char buf[4096];
    std::memset(buf, kFill, sizeof buf);
    EXPECT_EQ(gettempfilename(buf, sizeof buf, nullptr), c.ok ? 1 : 0);
    EXPECT_EQ(std::strlen(buf), c.ok ? c.length : 0);
    // A given name is not held to that limit.
    EXPECT_EQ(gettempfilename(buf, sizeof buf, "x"), 1);
    EXPECT_EQ(std::string(buf), folder + "/x");
  }
}

TEST_F(TempNameTest, ThreadsAndProcessesGetTheirOwnIds) {
  SetEnv("TMPDIR", dir_.c_str());
  const int mine = GetUniqueThreadID();
  EXPECT_EQ(GetUniqueThreadID(), mine) << "stable within a thread";
  char mineName[512];
  ASSERT_EQ(gettempfilename(mineName, sizeof mineName, nullptr), 1);

  // Starting from the caller's own id makes the comparison fail if the thread never stores one.
  int other = mine;
  char otherName[512] = {0};
  std::thread([&] {
    other = GetUniqueThreadID();
    ASSERT_EQ(gettempfilename(otherName, sizeof otherName, nullptr), 1);
  }).join();
  EXPECT_NE(other, mine);
  EXPECT_STRNE(otherName, mineName);

  // A forked child has its own memory, so its id has to come back through a pipe. An id remembered
  // from before the fork would equal the parent's and fail the test.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int child = GetUniqueThreadID();
    ssize_t ignored = write(fds[1], &child, sizeof child);
    (void)ignored;
    // _exit keeps the child from running the exit handlers and flushing the buffers it inherited
    // from the test process.
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early gives end of file instead of a
  // read that blocks forever.
  close(fds[1]);
  int child = mine;
  EXPECT_EQ(read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_NE(child, mine);
}

}  // namespace
