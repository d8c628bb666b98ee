// SPDX-License-Identifier: Apache-2.0
#include "foundation/random_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "foundation/fd_closer.h"

int RandomBytes(unsigned char* buf, int len) {
  FdCloser fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return 0;
  int got = 0;
  while (got < len) {
    const ssize_t n = read(fd.get(), buf + got, static_cast<size_t>(len - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    got += static_cast<int>(n);
  }
  return 1;
}
