// SPDX-License-Identifier: Apache-2.0
// Wakeups: a count of wake-ups that threads take one at a time, waiting for
// one when none is left (a counting semaphore).
//
// Post costs no system call while no thread waits, and a waiter needs no
// lock, so that handing work to a sleeping thread takes one wake and one
// wait. Futex-based on Linux, mutex and condition variable elsewhere.
// Thread-safe.
#ifndef OXA_FOUNDATION_WAKEUPS_H_
#define OXA_FOUNDATION_WAKEUPS_H_

#include <chrono>
#include <memory>

class Wakeups {
 public:
  Wakeups();
  ~Wakeups();
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;

  // Adds one wake-up; wakes one waiting thread, if any.
  void Post();
  // Takes one wake-up, waiting at most timeout for one: true when one was
  // taken, false on time-out.
  bool Wait(std::chrono::milliseconds timeout);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

#endif  // OXA_FOUNDATION_WAKEUPS_H_
