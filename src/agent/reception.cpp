// SPDX-License-Identifier: Apache-2.0
#include "agent/reception.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "config/log.h"
#include "config/settings.h"

namespace {

// Readiness reports taken per wait.
constexpr int kReadyBatch = 256;
// Workers kept however idle the agent is, and how long the others stay idle
// before they end.
constexpr int kCoreWorkers = 2;
constexpr int kRetireAfterMs = 5000;
// A failing wait is retried after this pause rather than at once.
constexpr useconds_t kWaitFailurePauseUs = 10 * 1000;

// Milliseconds from the monotonic clock, so setting the system's wall clock neither expires
// sessions early nor keeps them longer.
long MonotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

WorkerPool::Options SessionWorkers() {
  WorkerPool::Options o;
  o.core = kCoreWorkers;
  o.retire_after = std::chrono::milliseconds(kRetireAfterMs);
  o.stack_bytes = kSessionStackBytes;
  // An idle worker keeps no old settings, and so no old password, alive.
  o.on_idle = TSettingsHolder::ReleaseThreadSnapshot;
  return o;
}

// Bytes taken from the bound for one receive: all that Session::Receive reads
// per call.
constexpr long kReceiveRoom = 64 * 1024;

// The doorbell of the reception whose loop runs, for RingListeningLoop.
std::atomic<Doorbell*> g_loop_doorbell{nullptr};

}  // namespace

void RingListeningLoop() {
  if (Doorbell* bell = g_loop_doorbell.load()) bell->Ring();
}

Reception::Reception() : poller_(NewPoller()), workers_(SessionWorkers()) {
  String reason;
  doorbell_watched_ = poller_->Add(doorbell_.Fd(), reason);
  if (!doorbell_watched_) {
    showmessage("%s\n", NoAddress(), MsgFailure, 1, reason.SetZero().Data());
  }
  Doorbell* none = nullptr;
  (void)g_loop_doorbell.compare_exchange_strong(none, &doorbell_);
}

Reception::~Reception() {
  Doorbell* mine = &doorbell_;
  (void)g_loop_doorbell.compare_exchange_strong(mine, nullptr);
}

int Reception::SetListeners(const int* fd, int count, String& reason) {
  for (int& watched : listen_fd_) {
    if (watched >= 0) poller_->Remove(watched);
    watched = -1;
  }
  for (int i = 0; i < count && i < kMaxListeners; ++i) {
    if (fd[i] < 0) continue;
    if (!poller_->Add(fd[i], reason)) {
      String ignored;
      (void)SetListeners(nullptr, 0, ignored);
      return 0;
    }
    listen_fd_[i] = fd[i];
  }
  return 1;
}

bool Reception::Wait(int max_ms) {
  const int timeout = OXASettings->timeout;
  int ready[kReadyBatch];
  const int n = poller_->Wait(ready, kReadyBatch, WaitLimit(timeout, MonotonicMs(), max_ms));
  if (n < 0) usleep(kWaitFailurePauseUs);
  const long now_ms = MonotonicMs();
  bool listener_ready = false;
  for (int i = 0; i < n; ++i) {
    if (ready[i] == listen_fd_[0] || ready[i] == listen_fd_[1]) {
      listener_ready = true;
    } else if (ready[i] == doorbell_.Fd()) {
      doorbell_.Clear();
      WatchArrivals();
    } else {
      OnReadable(ready[i], now_ms);
    }
  }
  // Unrung, the hand-overs are fetched on every pass, the tick's at least.
  if (!doorbell_watched_) WatchArrivals();
  CloseExpired(timeout, now_ms);
  return listener_ready;
}

void Reception::Admit(int sock, const IpAddress& caller) {
  std::unique_ptr<Session> session = Begin(sock, caller);
  if (session) Serve(std::move(session));
}

std::unique_ptr<Session> Reception::Begin(int sock, const IpAddress& caller) {
  const long now_ms = MonotonicMs();
  auto session = std::make_unique<Session>(sock, caller, now_ms);
  // The packet often comes with the connection: no watch is needed then.
  const long room = Reserve(kReceiveRoom);
  const Session::Received got = session->Receive(room, now_ms);
  if (got != Session::Received::More) {
    Release(room);
    if (got == Session::Received::Whole) return session;
    return nullptr;
  }
  Release(room - session->Buffered());
  {
    std::lock_guard<std::mutex> lock(arrivals_mutex_);
    arrivals_.push_back(std::move(session));
  }
  doorbell_.Ring();
  return nullptr;
}

void Reception::WatchArrivals() {
  std::vector<std::unique_ptr<Session>> arrived;
  {
    std::lock_guard<std::mutex> lock(arrivals_mutex_);
    arrived.swap(arrivals_);
  }
  for (std::unique_ptr<Session>& session : arrived) {
    const int sock = session->Socket();
    String reason;
    if (!poller_->Add(sock, reason)) {
      showmessage("%s\n", session->Caller(), MsgFailure, 1, reason.SetZero().Data());
      Release(session->Buffered());
      continue;
    }
    Waiting& w = waiting_[sock];
    w.by_receipt = by_receipt_.insert(by_receipt_.end(), sock);
    w.by_accept = by_accept_.insert(by_accept_.end(), sock);
    w.session = std::move(session);
  }
}

long Reception::Reserve(long want) {
  long held = pending_bytes_.load();
  for (;;) {
    const long room = std::clamp(kMaxPendingBytes - held, 0L, want);
    if (pending_bytes_.compare_exchange_weak(held, held + room)) return room;
  }
}

bool Reception::CloseAcceptedLongestAgo(long min_age_ms) {
  if (by_accept_.empty()) return false;
  const Session& oldest = *waiting_.at(by_accept_.front()).session;
  if (oldest.AcceptedMs() + min_age_ms > MonotonicMs()) return false;
  Forget(by_accept_.front());
  return true;
}

void Reception::OnReadable(int fd, long now_ms) {
  const auto it = waiting_.find(fd);
  if (it == waiting_.end()) return;
  Waiting& w = it->second;
  const long before = w.session->Buffered();
  const long room = Reserve(kReceiveRoom);
  const Session::Received got = w.session->Receive(room, now_ms);
  const long added = w.session->Buffered() - before;
  Release(room - added);
  switch (got) {
    case Session::Received::More:
      // Latest receipt last; a report that brought nothing leaves the order.
      if (added > 0) by_receipt_.splice(by_receipt_.end(), by_receipt_, w.by_receipt);
      return;
    case Session::Received::Whole:
      Serve(Forget(fd));
      return;
    case Session::Received::Closed:
      Forget(fd);
      return;
  }
}

void Reception::Serve(std::unique_ptr<Session> session) {
  Session* handed = session.release();
  const WorkerPool::Job job{[](void* arg) {
                              std::unique_ptr<Session> owned(static_cast<Session*>(arg));
                              owned->Run();
                            },
                            handed};
  String reason;
  // After a successful Submit the worker owns the session and may already have deleted it, so
  // handed must not be touched.
  if (workers_.Submit(job, reason)) return;
  // Never run: the session ends here.
  session.reset(handed);
  showmessage("Cannot start session thread: %s\n", session->Caller(), MsgFailure, 1,
              reason.SetZero().Data());
}

std::unique_ptr<Session> Reception::Forget(int fd) {
  const auto it = waiting_.find(fd);
  if (it == waiting_.end()) return nullptr;
  poller_->Remove(fd);
  by_receipt_.erase(it->second.by_receipt);
  by_accept_.erase(it->second.by_accept);
  std::unique_ptr<Session> session = std::move(it->second.session);
  Release(session->Buffered());
  waiting_.erase(it);
  return session;
}

void Reception::CloseExpired(int timeout, long now_ms) {
  while (!by_receipt_.empty() &&
         waiting_[by_receipt_.front()].session->IdleExpired(timeout, now_ms)) {
    Forget(by_receipt_.front());
  }
  while (!by_accept_.empty()) {
    const std::unique_ptr<Session>& oldest = waiting_[by_accept_.front()].session;
    if (!oldest->PastDeadline(timeout, now_ms)) break;
    // Must precede Forget, which erases the map entry that oldest refers to.
    oldest->NoteDeadline(timeout);
    Forget(by_accept_.front());
  }
}

// Example: accepted at 10000 ms, last receipt at 12900, timeout 5000. The deadline gives 40001 and
// the idle rule, in whole seconds, (12 + 5 + 1) * 1000 = 18000. At 17400 the wait is 600 ms, or
// max_ms if that is less; an overdue session gives 0.
int Reception::WaitLimit(int timeout, long now_ms, int max_ms) const {
  if (by_accept_.empty()) return max_ms;
  long next = waiting_.at(by_accept_.front()).session->Deadline(timeout) + 1;
  const long idle = waiting_.at(by_receipt_.front()).session->IdleExpiry(timeout);
  if (idle >= 0) next = std::min(next, idle);
  return static_cast<int>(std::clamp<long>(next - now_ms, 0, max_ms));
}
