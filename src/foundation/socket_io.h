// SPDX-License-Identifier: Apache-2.0
// Small blocking socket helpers shared by the agent and the client. Each
// retries EINTR; thread-safe.
#ifndef OXA_FOUNDATION_SOCKET_IO_H_
#define OXA_FOUNDATION_SOCKET_IO_H_

#include <sys/types.h>

// Waits until fd is readable: 1 readable, 0 time-out, -1 error (errno set).
// timeout_ms < 0 waits without limit.
int WaitReadable(int fd, int timeout_ms);
// The same for writable, a pending error included.
int WaitWritable(int fd, int timeout_ms);
// recv of up to len bytes: the count, 0 when the peer closed, -1 on error.
ssize_t RecvSome(int fd, void* buf, size_t len);
// Sends all len bytes, waiting for room on a non-blocking socket; 1 on
// success, 0 on failure (errno set).
int SendAll(int fd, const void* data, size_t len);
// The same, but fails with ETIMEDOUT once no byte could be sent for
// stall_ms (< 0: never): a peer that stops reading cannot hold the caller.
int SendAllWithin(int fd, const void* data, size_t len, int stall_ms);
// The same for the last bytes before CloseSocket, which must follow at once:
// where the system allows, their tail is held back to leave with the FIN,
// one segment fewer for both ends.
int SendLastWithin(int fd, const void* data, size_t len, int stall_ms);
// Turns O_NONBLOCK on (on != 0) or off; 1 on success, 0 with errno set.
int SetNonBlocking(int fd, int on);
// Shuts down both directions and closes; ignores -1.
void CloseSocket(int fd);

// Owns a socket descriptor.
class SocketCloser {
 public:
  explicit SocketCloser(int fd) : fd_(fd) {}
  ~SocketCloser() { CloseSocket(fd_); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

#endif  // OXA_FOUNDATION_SOCKET_IO_H_
