// SPDX-License-Identifier: Apache-2.0
#include "foundation/socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

int WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    return n > 0 ? 1 : 0;
  }
}

}  // namespace

int WaitReadable(int fd, int timeout_ms) {
  return WaitFor(fd, POLLIN, timeout_ms);
}

int WaitWritable(int fd, int timeout_ms) {
  return WaitFor(fd, POLLOUT, timeout_ms);
}

ssize_t RecvSome(int fd, void* buf, size_t len) {
  for (;;) {
    const ssize_t n = recv(fd, buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int SendAll(int fd, const void* data, size_t len) {
  return SendAllWithin(fd, data, len, -1);
}

namespace {

int SendWithFlags(int fd, const void* data, size_t len, int stall_ms, int flags) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = send(fd, p, len, MSG_NOSIGNAL | flags);
    if (n < 0 && errno == EINTR) continue;
    // A non-blocking socket whose buffer is full: as a blocking send would.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int ready = WaitWritable(fd, stall_ms);
      if (ready == 1) continue;
      if (ready == 0) errno = ETIMEDOUT;
      return 0;
    }
    if (n <= 0) return 0;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 1;
}

}  // namespace

int SendAllWithin(int fd, const void* data, size_t len, int stall_ms) {
  return SendWithFlags(fd, data, len, stall_ms, 0);
}

int SendLastWithin(int fd, const void* data, size_t len, int stall_ms) {
#ifdef MSG_MORE
  return SendWithFlags(fd, data, len, stall_ms, MSG_MORE);
#else
  return SendWithFlags(fd, data, len, stall_ms, 0);
#endif
}

int SetNonBlocking(int fd, int on) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0 ? 1 : 0;
}

void CloseSocket(int fd) {
  if (fd < 0) return;
  shutdown(fd, SHUT_RDWR);
  close(fd);
}
