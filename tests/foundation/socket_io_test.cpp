// SPDX-License-Identifier: Apache-2.0
// Sending on a non-blocking socket whose buffers fill: a reader that keeps up
// gets every byte, one that stops reading does not hold the sender.
#include "foundation/socket_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

// Far more than a pair of socket buffers holds, so that sends are partial.
constexpr size_t kBytes = 8 << 20;

std::string Pattern() {
  std::string data(kBytes, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  return data;
}

class SendAllWithinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    sender_ = ends[0];
    reader_ = ends[1];
    ASSERT_TRUE(SetNonBlocking(sender_, 1));
  }
  void TearDown() override {
    close(sender_);
    close(reader_);
  }

  int sender_ = -1;
  int reader_ = -1;
};

TEST_F(SendAllWithinTest, AReaderThatKeepsUpGetsEveryByteInOrder) {
  const std::string data = Pattern();
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.size() < kBytes) {
      const ssize_t n = RecvSome(reader_, buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  const int sent = SendAllWithin(sender_, data.data(), data.size(), 60000);
  reader.join();
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes, or other bytes";
}

TEST_F(SendAllWithinTest, AReaderThatStopsReadingEndsTheSend) {
  const std::string data = Pattern();
  errno = 0;
  EXPECT_EQ(SendAllWithin(sender_, data.data(), data.size(), 200), 0);
  EXPECT_EQ(errno, ETIMEDOUT);
}

}  // namespace
