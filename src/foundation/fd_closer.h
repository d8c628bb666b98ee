// SPDX-License-Identifier: Apache-2.0
// Owning and writing file descriptors.
#ifndef OXA_FOUNDATION_FD_CLOSER_H_
#define OXA_FOUNDATION_FD_CLOSER_H_

#include <unistd.h>

#include <cerrno>
#include <cstddef>

// Writes all len bytes, retrying interrupted and short writes. 1 on success;
// 0 with errno set, or with errno 0 when the descriptor took nothing.
[[nodiscard]] inline int WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return 0;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 1;
}

// Owns a file descriptor and closes it on every path.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close can be reported; returns close's result.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd);
  }

 private:
  int fd_;
};

#endif  // OXA_FOUNDATION_FD_CLOSER_H_
