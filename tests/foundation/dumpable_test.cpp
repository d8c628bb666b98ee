// SPDX-License-Identifier: Apache-2.0
#include "foundation/dumpable.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "tests/support/text.h"

namespace {

// Checks in a forked child that MakeNonDumpable clears the Linux dumpable flag; on other systems
// it only expects the call to return 1 and then skips. The child answers through its exit code,
// because a gtest failure recorded there would not reach the parent.
TEST(DumpableTest, ProcessLeavesNoCoreDump) {
#if defined(__linux__)
  // In a child, so that the test process stays open to debuggers.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    String reason;
    // _exit leaves without running the exit handlers inherited from the test process.
    if (!MakeNonDumpable(reason)) _exit(2);
    _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the call failed; 1: still dumpable";
#else
  String reason;
  EXPECT_EQ(MakeNonDumpable(reason), 1);
  GTEST_SKIP() << "no dumpable flag on this system";
#endif
}

}  // namespace
