// Owns a file descriptor and closes it on every path.
#ifndef OXA_FOUNDATION_FD_CLOSER_H_
#define OXA_FOUNDATION_FD_CLOSER_H_

#include <unistd.h>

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
