// SPDX-License-Identifier: Apache-2.0
#include "agent/upgrade.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "agent/status.h"
#include "config/settings.h"
#include "tests/support/scratch.h"

namespace {

// A full disk, as the transfer meets it: writes past a size fail.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered, so the destructor can raise it again without privileges.
  // SIGXFSZ is ignored because its default action would kill the test program; a write past the
  // limit then fails with an error that the transfer can handle.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

TEST(UpgradeTransferTest, AFailedWriteRemovesThePartialFileAndFreesTheLock) {
  ScratchDir scratch{"upgrade_test"};
  ASSERT_FALSE(scratch.path().empty());
  TOXASettings s;
  s.tmpdir = scratch.path().c_str();
  OXASettings.Publish(s);

  UpgradeRec rec;
  ASSERT_TRUE(rec.RequestUpgrade(String("session key")));
  rec.ExpectedSize = kUpgradeMaxSize;
  String message;
  ASSERT_TRUE(DoUpgrading(rec, nullptr, 0, message)) << message.SetZero().Data();
  const std::string partial = scratch.Path(kUpgradeTempName);
  ASSERT_EQ(access(partial.c_str(), F_OK), 0);

  // The 256 KiB limit holds four of these chunks while the loop offers up to 64, or 4 MiB, so a
  // write has to fail even if some data is buffered first.
  const std::vector<char> chunk(64 * 1024, 'x');
  int ok = 1;
  {
    // The inner block lifts the limit before the checks, so it can't cut off a report that the
    // test program writes to a file.
    const FileSizeLimit limit(256 * 1024);
    for (int i = 0; i < 64 && ok; ++i) {
      ok = DoUpgrading(rec, chunk.data(), static_cast<int>(chunk.size()), message);
    }
  }
  ASSERT_FALSE(ok) << "the writes never failed";
  EXPECT_STREQ(message.SetZero().Data(), "Write error");
  EXPECT_NE(access(partial.c_str(), F_OK), 0) << "the partial file would keep the disk full";
  EXPECT_EQ(rec.Running, 0);
  EXPECT_EQ(OXAFlags.UpgradeBusy, 0);
  // Takes the scratch path out of the shared settings for the tests that follow.
  OXASettings.Publish(TOXASettings());
}

}  // namespace
