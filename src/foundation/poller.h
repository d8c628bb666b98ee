// SPDX-License-Identifier: Apache-2.0
// Poller: waits until any of many descriptors can be read without blocking.
//
// Level-triggered: a descriptor is reported on every Wait for as long as it
// stays readable (data, a peer that closed, a pending error, or a connection
// waiting on a listening socket). One Poller belongs to one thread.
#ifndef OXA_FOUNDATION_POLLER_H_
#define OXA_FOUNDATION_POLLER_H_

#include <memory>

#include "foundation/ostring.h"

class Poller {
 public:
  virtual ~Poller() = default;

  // Watches fd until Remove. 1 on success; 0 with reason set (fd already
  // watched, not a descriptor, or out of memory).
  [[nodiscard]] virtual int Add(int fd, String& reason) = 0;
  // Add for a descriptor that other pollers watch too, each on its own
  // thread: where the platform can, a readiness wakes one of those threads
  // rather than all of them.
  [[nodiscard]] virtual int AddShared(int fd, String& reason) { return Add(fd, reason); }
  // Stops watching fd; call before closing it. It is not an error if fd is
  // not watched.
  virtual void Remove(int fd) = 0;
  // Waits at most timeout_ms (-1: without limit) until a watched descriptor
  // is readable and stores up to max of them in ready. Returns their number;
  // 0 on time-out or when a signal interrupted the wait; -1 on failure.
  // Readable descriptors left out of a full batch are not left out for good.
  virtual int Wait(int* ready, int max, int timeout_ms) = 0;
};

// The platform's best poller: epoll on Linux (unless built with OXA_PORTABLE),
// else the portable one.
std::unique_ptr<Poller> NewPoller();
// poll(2) over every watched descriptor; exists everywhere.
std::unique_ptr<Poller> NewPortablePoller();
// epoll(7); null where the platform has none, in a portable build, or when
// it cannot be created.
std::unique_ptr<Poller> NewEpollPoller();

#endif  // OXA_FOUNDATION_POLLER_H_
