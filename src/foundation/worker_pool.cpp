// SPDX-License-Identifier: Apache-2.0
#include "foundation/worker_pool.h"

#include <pthread.h>

#include "foundation/alt_signal_stack.h"
#include "foundation/syserr.h"

WorkerPool::WorkerPool(const Options& options) : options_(options) {
  std::lock_guard<std::mutex> lock(mutex_);
  String ignored;
  for (int i = 0; i < options_.core; ++i) {
    if (!StartWorker(ignored)) break;
  }
}

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  for (; posted_ < idle_; ++posted_) work_.Post();
  ended_.wait(lock, [this] { return workers_ == 0; });
}

int WorkerPool::Submit(const Job& job, String& reason) {
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(job);
  // Every idle or starting worker takes one queued job; one more job than
  // that needs one more worker.
  if (queue_.size() > static_cast<size_t>(idle_ + starting_) && !StartWorker(reason) &&
      workers_ == 0) {
    queue_.pop_back();
    return 0;
  }
  // A wake-up already posted and not yet taken serves this job too.
  const bool wake = idle_ > posted_;
  if (wake) ++posted_;
  lock.unlock();
  if (wake) work_.Post();
  return 1;
}

WorkerPool::Counts WorkerPool::GetCounts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {workers_, workers_ - idle_ - starting_, static_cast<int>(queue_.size())};
}

void* WorkerPool::WorkerMain(void* self) {
  const AlternateSignalStack signal_stack;
  static_cast<WorkerPool*>(self)->Work();
  return nullptr;
}

int WorkerPool::StartWorker(String& reason) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int err = options_.stack_bytes > 0 ? pthread_attr_setstacksize(&attr, options_.stack_bytes) : 0;
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, WorkerMain, this);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    reason = GetErrorStr(err);
    return 0;
  }
  ++workers_;
  ++starting_;
  return 1;
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  --starting_;
  bool tidied = false;  // on_idle ran since the last job
  for (;;) {
    if (queue_.empty() && !stopping_) {
      if (options_.on_idle != nullptr && !tidied) {
        tidied = true;
        lock.unlock();
        options_.on_idle();
        lock.lock();
        continue;
      }
      ++idle_;
      lock.unlock();
      const bool woken = work_.Wait(options_.retire_after);
      lock.lock();
      --idle_;
      if (woken) {
        --posted_;
      } else if (queue_.empty() && !stopping_ && workers_ > options_.core) {
        break;
      }
      continue;
    }
    if (queue_.empty()) break;  // stopping, and nothing is left to run
    const Job job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    job.run(job.arg);
    tidied = false;
    lock.lock();
  }
  --workers_;
  // The pool may be destroyed as soon as the lock is released.
  ended_.notify_all();
}
