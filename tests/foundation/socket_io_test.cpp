// SPDX-License-Identifier: Apache-2.0
// Sending on a non-blocking socket whose buffers fill: a reader that keeps up
// gets every byte, one that stops reading does not hold the sender; the last
// bytes before a close all arrive, then the end.
#include "foundation/socket_io.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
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

// A reply held back to leave with the FIN must still leave whole, whether it
// fits one segment or fills the buffers many times over.
TEST(SendLastWithinTest, EveryByteArrivesBeforeTheEnd) {
  const std::string pattern = Pattern();
  for (const size_t bytes : {size_t{1}, size_t{702}, kBytes}) {
    SCOPED_TRACE(bytes);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int reader = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(reader, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int sender = accept(listener, nullptr, nullptr);
    close(listener);
    ASSERT_GE(sender, 0);
    ASSERT_TRUE(SetNonBlocking(sender, 1));
    std::string got;
    bool ended = false;
    std::thread reading([&] {
      char buf[65536];
      for (;;) {
        const ssize_t n = RecvSome(reader, buf, sizeof buf);
        if (n <= 0) {
          ended = n == 0;
          return;
        }
        got.append(buf, static_cast<size_t>(n));
      }
    });
    EXPECT_EQ(SendLastWithin(sender, pattern.data(), bytes, 60000), 1);
    CloseSocket(sender);
    reading.join();
    close(reader);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(got == pattern.substr(0, bytes)) << got.size() << " bytes, or other bytes";
  }
}

}  // namespace
