// SPDX-License-Identifier: Apache-2.0
#include "foundation/doorbell.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Prepare(int fd) {
  const int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

Doorbell::Doorbell() {
  int fds[2];
  if (pipe(fds) != 0 || !Prepare(fds[0]) || !Prepare(fds[1])) {
    std::fprintf(stderr, "Cannot create a pipe: %s\n", std::strerror(errno));
    std::exit(4);
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

Doorbell::~Doorbell() {
  close(read_fd_);
  close(write_fd_);
}

void Doorbell::Ring() {
  const char byte = 1;
  // A full pipe is rung already.
  while (write(write_fd_, &byte, 1) < 0 && errno == EINTR) {
  }
}

void Doorbell::Clear() {
  char buf[64];
  for (;;) {
    const ssize_t n = read(read_fd_, buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}
