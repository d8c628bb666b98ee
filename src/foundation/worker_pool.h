// SPDX-License-Identifier: Apache-2.0
// WorkerPool: threads that run jobs one after another, reused from job to job.
//
// A job never waits for a busy worker: when every worker is busy, Submit
// starts another one, so a job that blocks for long delays no other. Workers
// beyond the core that stay idle for retire_after end. Thread-safe.
#ifndef OXA_FOUNDATION_WORKER_POOL_H_
#define OXA_FOUNDATION_WORKER_POOL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "foundation/ostring.h"
#include "foundation/wakeups.h"

class WorkerPool {
 public:
  // run(arg) on a worker; what arg owns is run's to release.
  struct Job {
    void (*run)(void* arg);
    void* arg;
  };

  struct Options {
    int core = 2;  // workers started at once and never retired
    std::chrono::milliseconds retire_after{5000};
    size_t stack_bytes = 0;  // 0: the system's default
    // Run by a worker, without the pool's lock, each time it finds no job
    // and before it waits: what the thread caches for its jobs is dropped
    // there rather than kept alive while it idles.
    void (*on_idle)() = nullptr;
  };

  // Starts the core workers; those that cannot be started are started later
  // by Submit.
  explicit WorkerPool(const Options& options);
  // Lets the jobs queued and running finish, then waits for every worker to
  // end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands job to a worker: 1 when run will be called, exactly once; 0 with
  // reason set to the system's cause when no worker runs and none can be
  // started, run then never being called. A job that finds every worker busy and no new one
  // startable waits for the first worker to come free.
  [[nodiscard]] int Submit(const Job& job, String& reason);

  struct Counts {
    int workers;  // running, busy or idle
    int busy;     // running a job
    int queued;   // waiting for a worker
  };
  Counts GetCounts() const;

 private:
  static void* WorkerMain(void* self);
  void Work();
  // REQUIRES: mutex_ held. Starts one worker; 0 with the system's cause in
  // reason on failure.
  int StartWorker(String& reason);

  const Options options_;
  // A job was queued, or the pool stops. Idle workers wait on it without the
  // lock, so that a woken worker does not contend for it with Submit.
  Wakeups work_;
  mutable std::mutex mutex_;       // guards everything below
  std::condition_variable ended_;  // a worker ended
  std::deque<Job> queue_;
  int workers_ = 0;
  int idle_ = 0;      // waiting for a job
  int posted_ = 0;    // wake-ups in work_ that no worker has taken yet
  int starting_ = 0;  // started, not yet waiting for or running a job
  bool stopping_ = false;
};

#endif  // OXA_FOUNDATION_WORKER_POOL_H_
