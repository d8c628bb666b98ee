// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/log_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

class LogStateTest : public ::testing::Test {
 protected:
  ScratchDir dir_{"log_state"};
  const CommandReference& log_ = *FindCommandReference("TEST-TextLog");
  const CommandReference& log2_ = *FindCommandReference("TEST-TextLog2");
};

TEST_F(LogStateTest, OnlyTheLogTestsCarryAState) {
  int with = 0;
  for (const CommandReference& ref : CommandReferences()) with += HasLogState(ref);
  EXPECT_EQ(with, 2);
  EXPECT_TRUE(HasLogState(log_));
  EXPECT_TRUE(HasLogState(log2_));
}

TEST_F(LogStateTest, SavedStateReadsBackAndLeavesNoScratchFile) {
  const std::string path = dir_.Path("s");
  LogState state{"/var/log/app*.log",   "12345678901", "12345678902", "1797834728", "2049",
                 "1311768467463790320", "4096",        "3735928559"};
  std::string reason;
  ASSERT_TRUE(SaveLogState(path, state, reason)) << reason;
  ASSERT_TRUE(SaveLogState(path, state, reason)) << "replaces the previous state";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  LogState back;
  bool found = false;
  ASSERT_TRUE(LoadLogState(path, back, found, reason)) << reason;
  EXPECT_TRUE(found);
  EXPECT_EQ(back.file, state.file);
  EXPECT_EQ(back.position, state.position);
  EXPECT_EQ(back.known_size, state.known_size);
  EXPECT_EQ(back.known_time, state.known_time);
  EXPECT_EQ(back.device, state.device);
  EXPECT_EQ(back.inode, state.inode);
  EXPECT_EQ(back.head_bytes, state.head_bytes);
  EXPECT_EQ(back.head_crc, state.head_crc);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.exists();
  EXPECT_EQ(files, 1);
}

TEST_F(LogStateTest, MissingFileIsAFirstCallAndBadFilesAreRefused) {
  LogState state;
  bool found = true;
  std::string reason;
  ASSERT_TRUE(LoadLogState(dir_.Path("none"), state, found, reason));
  EXPECT_FALSE(found);
  EXPECT_EQ(state.known_size, "0");
  for (const char* text :
       {"", "position=1\nknown_size=2\n", "position=x\nknown_size=2\nknown_time=3\n"}) {
    SCOPED_TRACE(text);
    WriteFile(dir_.Path("bad"), text);
    EXPECT_FALSE(LoadLogState(dir_.Path("bad"), state, found, reason));
    EXPECT_NE(reason.find(dir_.Path("bad")), std::string::npos) << reason;
  }
  EXPECT_FALSE(SaveLogState(dir_.Path("no/such/folder"), state, reason));
  EXPECT_NE(reason.find("Cannot create state file"), std::string::npos) << reason;
}

// Whether another process could take the lock of path now.
bool FreeForOthers(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open((path + ".lock").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LogStateTest, RunsWithOneStateFileTakeTurns) {
  const std::string path = dir_.Path("s");
  std::string reason;
  {
    LogStateLock lock;
    ASSERT_TRUE(lock.Acquire(path, reason)) << reason;
    EXPECT_FALSE(FreeForOthers(path));
  }
  EXPECT_TRUE(FreeForOthers(path));
  LogStateLock nowhere;
  EXPECT_FALSE(nowhere.Acquire(dir_.Path("no/such/folder/s"), reason));
  EXPECT_NE(reason.find("Cannot open lock file"), std::string::npos) << reason;
}

TEST_F(LogStateTest, StateGoesToTheStatePositionsOfItsFileOnly) {
  const LogState kept{"/l", "10", "11", "12", "", "", "", ""};
  std::vector<std::string> lines = {"/l", "x", "0", "0", "0"};
  std::string reason;
  ASSERT_TRUE(ApplyLogState(log_, kept, lines, reason)) << reason;
  EXPECT_EQ(lines, (std::vector<std::string>{"/l", "x", "10", "11", "12"}));
  lines = {"/l", "0", "0", "0"};
  ASSERT_TRUE(ApplyLogState(log2_, kept, lines, reason)) << reason;
  EXPECT_EQ(lines, (std::vector<std::string>{"/l", "10", "11", "12"}));
  // A state kept for another file starts over.
  lines = {"/other", "x"};
  ASSERT_TRUE(ApplyLogState(log_, kept, lines, reason)) << reason;
  EXPECT_EQ(lines, (std::vector<std::string>{"/other", "x", "0", "0", "0"}));
  // So does a state file that names no log at all, whatever log is asked for.
  WriteFile(dir_.Path("no-file"), "position=10\nknown_size=11\nknown_time=12\n");
  LogState nameless;
  bool found = false;
  ASSERT_TRUE(LoadLogState(dir_.Path("no-file"), nameless, found, reason)) << reason;
  for (const char* file : {"/l", "/other"}) {
    SCOPED_TRACE(file);
    lines = {file, "x"};
    ASSERT_TRUE(ApplyLogState(log_, nameless, lines, reason)) << reason;
    EXPECT_EQ(lines, (std::vector<std::string>{file, "x", "0", "0", "0"}));
  }
  lines = {"/l", "x", "99"};
  EXPECT_FALSE(ApplyLogState(log_, kept, lines, reason));
  EXPECT_NE(reason.find("position is kept by --state"), std::string::npos);
}

TEST_F(LogStateTest, ReplyGivesTheNextState) {
  Reply reply;
  reply.code = "200";
  for (const char* l : {"0", "", "0", "    41", "    42", "1797834728", "    42"}) {
    reply.lines.push_back(String(l));
  }
  LogState next;
  ASSERT_TRUE(ReplyLogState(log_, {"/l", "x"}, reply, next));
  EXPECT_EQ(next.file, "/l");
  EXPECT_EQ(next.position, "41");
  EXPECT_EQ(next.known_size, "42");
  reply.lines.resize(4);
  EXPECT_FALSE(ReplyLogState(log_, {"/l"}, reply, next));
}

}  // namespace
