// SPDX-License-Identifier: Apache-2.0
#include "foundation/wakeups.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#if defined(__linux__) && !defined(OXA_PORTABLE)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__linux__) && !defined(OXA_PORTABLE)

// count_ is the futex word: a waiter sleeps only while it reads 0, and the
// kernel checks that under its own lock, so a Post between a waiter's look
// and its sleep is never lost.
class FutexWakeups {
 public:
  void Post() {
    count_.fetch_add(1, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) > 0) {
      syscall(SYS_futex, &count_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
  }

  bool Wait(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      int c = count_.load(std::memory_order_acquire);
      while (c > 0) {
        if (count_.compare_exchange_weak(c, c - 1, std::memory_order_acquire)) return true;
      }
      const Clock::duration left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec rel;
      rel.tv_sec = static_cast<time_t>(ns / 1000000000);
      rel.tv_nsec = static_cast<long>(ns % 1000000000);
      waiters_.fetch_add(1, std::memory_order_seq_cst);
      // EAGAIN (a Post came first), EINTR and time-outs all look again.
      syscall(SYS_futex, &count_, FUTEX_WAIT_PRIVATE, 0, &rel, nullptr, 0);
      waiters_.fetch_sub(1, std::memory_order_relaxed);
    }
  }

 private:
  static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is an int");
  std::atomic<int> count_{0};
  std::atomic<int> waiters_{0};
};

using PlatformWakeups = FutexWakeups;

#else

class PortableWakeups {
 public:
  void Post() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    posted_.notify_one();
  }

  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!posted_.wait_for(lock, timeout, [this] { return count_ > 0; })) return false;
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;  // guards count_
  std::condition_variable posted_;
  int count_ = 0;
};

using PlatformWakeups = PortableWakeups;

#endif

}  // namespace

class Wakeups::Impl : public PlatformWakeups {};

Wakeups::Wakeups() : impl_(std::make_unique<Impl>()) {}
Wakeups::~Wakeups() = default;

void Wakeups::Post() {
  impl_->Post();
}

bool Wakeups::Wait(std::chrono::milliseconds timeout) {
  return impl_->Wait(timeout);
}
