// SPDX-License-Identifier: Apache-2.0
#include "foundation/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Exercises a WorkerPool whose jobs may block, looking at how many workers it starts, keeps and
// retires, and at the stack they get. A test wraps a callable with FnJob, passes it on through
// Submit, and parks workers on a Gate when it needs a known number of them busy. Results appear on
// other threads, so the tests poll for them with WaitUntil, which asks once more after the
// deadline so that a condition met during the last sleep still counts.
bool WaitUntil(int timeout_ms, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return done();
}

// A job that runs fn and releases it.
WorkerPool::Job FnJob(std::function<void()> fn) {
  // A lambda without captures converts to the plain function pointer a job holds, so the callable
  // travels separately as a heap pointer. The unique_ptr takes it over and frees it once the call
  // is done.
  return {[](void* arg) {
            std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(arg));
            (*owned)();
          },
          new std::function<void()>(std::move(fn))};
}

// A failed ASSERT returns from this helper only, so the calling test carries on with the failure
// recorded.
void Submit(WorkerPool& pool, std::function<void()> fn) {
  String reason;
  ASSERT_TRUE(pool.Submit(FnJob(std::move(fn)), reason)) << reason.SetZero().Data();
}

// Holds the jobs that wait on it until released.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(m_);
    // Counted under the lock before blocking and never lowered, so waiting() gives the number of
    // jobs that have arrived, even after the gate opens.
    ++waiting_;
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    // The flag stays set, so a job that reaches the gate later passes straight through.
    open_ = true;
    cv_.notify_all();
  }
  int waiting() {
    std::lock_guard<std::mutex> lock(m_);
    return waiting_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

WorkerPool::Options Opts(int core, int retire_ms, size_t stack = 0) {
  WorkerPool::Options o;
  o.core = core;
  o.retire_after = milliseconds(retire_ms);
  o.stack_bytes = stack;
  return o;
}

TEST(WorkerPoolTest, EveryJobRunsOnceFromManySubmitters) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(Opts(2, 1000));
    std::vector<std::thread> submitters;
    for (int t = 0; t < 8; ++t) {
      submitters.emplace_back([&] {
        for (int i = 0; i < 500; ++i) Submit(pool, [&] { ++ran; });
      });
    }
    // Joined inside the block, so no thread is still submitting when the pool is destroyed.
    for (std::thread& t : submitters) t.join();
  }  // the destructor lets every queued job finish
  EXPECT_EQ(ran.load(), 8 * 500);
}

TEST(WorkerPoolTest, BlockedJobsNeverDelayANewOne) {
  constexpr int kBlocked = 12;
  // The retirement time is far longer than the waits below, so idle workers stay and the counts
  // hold still.
  WorkerPool pool(Opts(2, 60000));
  Gate gate;
  for (int i = 0; i < kBlocked; ++i) Submit(pool, [&] { gate.Wait(); });
  ASSERT_TRUE(WaitUntil(10000, [&] { return gate.waiting() == kBlocked; }))
      << "every blocked job got a worker of its own";
  std::atomic<bool> ran{false};
  Submit(pool, [&] { ran = true; });
  EXPECT_TRUE(WaitUntil(10000, [&] { return ran.load(); })) << "ran while the others block";
  const WorkerPool::Counts counts = pool.GetCounts();
  // Twelve blocked jobs and the one that ran need 13 workers; the upper bound allows one more, 14.
  EXPECT_GE(counts.workers, kBlocked + 1);
  EXPECT_LE(counts.workers, kBlocked + 2) << "no more workers than jobs at once, beyond the core";
  EXPECT_EQ(counts.queued, 0);
  gate.Open();
}

TEST(WorkerPoolTest, IdleWorkersBeyondTheCoreRetireAndTheCoreStays) {
  WorkerPool pool(Opts(2, 50));
  EXPECT_TRUE(WaitUntil(10000, [&] { return pool.GetCounts().workers == 2; }))
      << "the core starts at once";
  Gate gate;
  // Six blocked jobs against a core of two force at least four extra workers, which must be gone
  // again after 50 ms of idling.
  for (int i = 0; i < 6; ++i) Submit(pool, [&] { gate.Wait(); });
  ASSERT_TRUE(WaitUntil(10000, [&] { return gate.waiting() == 6; }));
  EXPECT_GE(pool.GetCounts().workers, 6);
  gate.Open();
  EXPECT_TRUE(WaitUntil(10000, [&] { return pool.GetCounts().workers == 2; }))
      << pool.GetCounts().workers << " workers left";
  // The retired ones are started again when needed.
  std::atomic<int> ran{0};
  Gate second;
  for (int i = 0; i < 4; ++i)
    Submit(pool, [&] {
      second.Wait();
      ++ran;
    });
  ASSERT_TRUE(WaitUntil(10000, [&] { return second.waiting() == 4; }));
  second.Open();
  EXPECT_TRUE(WaitUntil(10000, [&] { return ran.load() == 4; }));
}

TEST(WorkerPoolTest, WorkersGetTheStackAskedFor) {
  constexpr size_t kStack = 256 * 1024;
  WorkerPool pool(Opts(1, 1000, kStack));
  std::atomic<size_t> size{0};
  std::atomic<bool> used{false};
  Submit(pool, [&] {
    pthread_attr_t attr;
    size_t s = 0;
    // Reads the attributes of the running thread, so the size is the one really in effect and not
    // just the one asked for. The attr object has to be destroyed after a successful call.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &s);
      pthread_attr_destroy(&attr);
    }
    size = s;
    // A good part of it is there to be used, a sanitizer's share aside.
    volatile char big[kStack / 4];
    // Writes at steps of 512 bytes touch every page of the 64 KiB array, and volatile keeps the
    // compiler from dropping them.
    for (size_t i = 0; i < sizeof big; i += 512) big[i] = 1;
    // Set last, so once the test sees it, size has been stored too.
    used = big[0] == 1;
  });
  ASSERT_TRUE(WaitUntil(10000, [&] { return used.load(); }));
  EXPECT_GE(size.load(), kStack);
  // Far from the usual default of 8 MiB; a sanitizer adds room of its own.
  EXPECT_LT(size.load(), 4 * kStack);
}

TEST(WorkerPoolTest, AFailingStartNeverRunsTheJob) {
  // A stack no system grants: every start fails, so no worker ever runs.
  WorkerPool pool(Opts(0, 1000, static_cast<size_t>(1) << 62));
  bool ran = false;
  // The argument is a plain local, so nothing needs releasing when the job does not run, whereas
  // FnJob frees its callable only by running it.
  const WorkerPool::Job job{[](void* arg) { *static_cast<bool*>(arg) = true; }, &ran};
  String reason;
  EXPECT_FALSE(pool.Submit(job, reason));
  EXPECT_GT(reason.Length(), 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(pool.GetCounts().workers, 0);
}

}  // namespace
