// SPDX-License-Identifier: Apache-2.0
#include "foundation/readonly_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

// Checks that TReadOnlyFile reads a regular file at given offsets and refuses to open anything
// else. Each test builds its files in a fresh scratch folder, and reasons for failure come back
// through a String argument.
class ReadOnlyFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  ScratchDir scratch_{"readonly_file_test"};
  const std::string& dir_ = scratch_.path();
};

TEST_F(ReadOnlyFileTest, ReadsARegularFileAtOffsets) {
  const std::string path = dir_ + "/log";
  // The temporary stream is closed at the end of this statement, so the digits are in the file
  // before Open.
  std::ofstream(path) << "0123456789";
  TReadOnlyFile file;
  String reason;
  ASSERT_TRUE(file.Open(path.c_str(), reason)) << Str(reason);
  char buf[16];
  int got = 0;
  ASSERT_TRUE(file.ReadAt(4, buf, sizeof buf, got, reason));
  EXPECT_EQ(std::string(buf, got), "456789");
  ASSERT_TRUE(file.ReadAt(10, buf, sizeof buf, got, reason));
  EXPECT_EQ(got, 0) << "the end of the file";
}

// A name replaced between the caller's check and the open must not make a
// session read forever (a device) or wait forever (a pipe).
TEST_F(ReadOnlyFileTest, RefusesWhatIsNotARegularFile) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir_, dir_ + "/missing"}) {
    SCOPED_TRACE(path);
    TReadOnlyFile file;
    String reason;
    EXPECT_FALSE(file.Open(path.c_str(), reason));
    // rfind with position 0 tests for a prefix; the system's wording after the colon is left open.
    EXPECT_EQ(Str(reason).rfind("Cannot open '" + path + "': ", 0), 0u) << Str(reason);
    EXPECT_FALSE(file.IsOpen());
  }
}

}  // namespace
