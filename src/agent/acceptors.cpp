// SPDX-License-Identifier: Apache-2.0
#include "agent/acceptors.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "agent/admission.h"
#include "agent/session.h"
#include "config/settings.h"
#include "foundation/alt_signal_stack.h"
#include "foundation/poller.h"

namespace {

// A failing wait is retried after this pause rather than at once.
constexpr useconds_t kWaitFailurePauseUs = 10 * 1000;
// Connection failures taken in a row before the thread waits again.
constexpr int kRetriesPerWake = 16;
// Connections taken per wake at most.
constexpr int kTakenPerWake = 16;

// accept() failures that concern one connection (Linux passes on the
// connection's pending network error) and are retried at once.
bool ConnectionError(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

// A passing shortage: idle connections from anyone on the network must not be
// able to end the agent by using up its descriptors or memory.
bool ResourceShortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

int WantedThreads() {
#if defined(__linux__) && !defined(OXA_PORTABLE)
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
#else
  // Where every waiting thread wakes for each connection, two are enough.
  const long cores = 2;
#endif
  // Two at least: the last free acceptor never serves.
  return static_cast<int>(std::clamp<long>(cores, 2, Acceptors::kMaxAcceptors));
}

// Whether one wake may stand for several connections. Before Linux 6.0 a
// woken waiter counts as asleep until it runs, so the wakes of connections
// that come meanwhile go to it as well and no other thread is woken for
// them. Later kernels, and poll, wake a thread for each.
bool OneWakeMayStandForSeveral() {
#if defined(__linux__) && !defined(OXA_PORTABLE)
  static const bool before_6 = [] {
    utsname u{};
    int major = 0;
    return uname(&u) != 0 || std::sscanf(u.release, "%d", &major) != 1 || major < 6;
  }();
  return before_6;
#else
  return false;
#endif
}

}  // namespace

Accepted AcceptOne(int listen_fd, int& sock, IpAddress& peer, int& err) {
  sockaddr_storage address{};
  socklen_t len = sizeof address;
  sock =
      accept4(listen_fd, reinterpret_cast<sockaddr*>(&address), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (sock >= 0) {
    peer = AddressOfSocket(reinterpret_cast<const sockaddr*>(&address), len);
    return Accepted::kConnection;
  }
  err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) return Accepted::kNone;
  if (ConnectionError(err)) return Accepted::kRetry;
  if (ResourceShortage(err)) return Accepted::kShortage;
  return Accepted::kFatal;
}

Acceptors::Acceptors(Reception& reception) : reception_(reception) {}

Acceptors::~Acceptors() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  doorbell_.Ring();
  changed_.notify_all();
  changed_.wait(lock, [this] { return threads_ == 0; });
}

bool Acceptors::SetListeners(const int* fd, int count) {
  int wanted[2] = {-1, -1};
  for (int i = 0; i < count && i < 2; ++i) wanted[i] = fd[i];
  const bool any = wanted[0] >= 0 || wanted[1] >= 0;
  if (any) StartThreads();
  std::unique_lock<std::mutex> lock(mutex_);
  const bool taken = !any || threads_ > 0;
  holding_ = true;
  doorbell_.Ring();
  changed_.wait(lock, [this] { return inside_ == 0; });
  listen_fd_[0] = taken ? wanted[0] : -1;
  listen_fd_[1] = taken ? wanted[1] : -1;
  ++generation_;
  if (!shortage_.load()) doorbell_.Clear();
  holding_ = false;
  changed_.notify_all();
  return taken;
}

bool Acceptors::EndShortage() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fatal_error_.load() != 0 || threads_ == 0) return false;
  shortage_ = false;
  if (!holding_) doorbell_.Clear();
  changed_.notify_all();
  return true;
}

void Acceptors::StartThreads() {
  const int wanted = WantedThreads();
  std::lock_guard<std::mutex> lock(mutex_);
  while (threads_ < wanted) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int err = pthread_attr_setstacksize(&attr, kSessionStackBytes);
    pthread_t thread;
    if (err == 0) err = pthread_create(&thread, &attr, ThreadMain, this);
    pthread_attr_destroy(&attr);
    // Fewer acceptors still serve; with none, the loop accepts.
    if (err != 0) return;
    ++threads_;
    ++free_;
  }
}

void* Acceptors::ThreadMain(void* self) {
  const AlternateSignalStack signal_stack;
  static_cast<Acceptors*>(self)->Run();
  return nullptr;
}

bool Acceptors::Enter(Poller& poller, int watched[2], unsigned long& generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return stopping_ ||
             (!holding_ && !shortage_.load() && (listen_fd_[0] >= 0 || listen_fd_[1] >= 0));
    });
    if (stopping_) return false;
    if (generation != generation_) {
      for (int i = 0; i < 2; ++i) {
        if (watched[i] >= 0) poller.Remove(watched[i]);
        watched[i] = -1;
        String reason;
        // A socket this thread cannot watch is left to the others.
        if (listen_fd_[i] >= 0 && poller.AddShared(listen_fd_[i], reason)) {
          watched[i] = listen_fd_[i];
        }
      }
      generation = generation_;
    }
    if (watched[0] >= 0 || watched[1] >= 0) break;
    // It can watch none (out of memory): the loop accepts until a pass of
    // its own meets no shortage, and this thread tries again after.
    generation = generation_ - 1;
    shortage_ = true;
    doorbell_.Ring();
    lock.unlock();
    reception_.Ring();
    lock.lock();
  }
  ++inside_;
  return true;
}

void Acceptors::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--inside_ == 0 && (holding_ || shortage_.load())) changed_.notify_all();
}

void Acceptors::WaitAside() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return inside_ == 0; });
}

void Acceptors::StandAside(Accepted why, int err) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (why == Accepted::kFatal) fatal_error_ = err;
    shortage_ = true;
    doorbell_.Ring();
  }
  reception_.Ring();
}

void Acceptors::Run() {
  const std::unique_ptr<Poller> poller = NewPoller();
  String reason;
  if (!poller->Add(doorbell_.Fd(), reason)) {
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --threads_;
      --free_;
      // With no acceptor left, the loop accepts for good.
      last = threads_ == 0;
      if (last) shortage_ = true;
      changed_.notify_all();
    }
    if (last) reception_.Ring();
    return;
  }
  int watched[2] = {-1, -1};
  unsigned long generation = 0;
  while (Enter(*poller, watched, generation)) {
    int ready[3];
    const int n = poller->Wait(ready, 3, -1);
    if (n < 0) usleep(kWaitFailurePauseUs);
    Connection taken[kTakenPerWake];
    int count = 0;
    for (int i = 0; i < n; ++i) {
      if (ready[i] != watched[0] && ready[i] != watched[1]) continue;
      count += AcceptAll(ready[i], taken + count, kTakenPerWake - count);
    }
    Leave();
    // The first is served here, the others by workers: none waits behind it.
    for (int k = 1; k < count; ++k) Take(taken[k], false);
    if (count > 0) Take(taken[0], true);
  }
  for (int fd : watched) {
    if (fd >= 0) poller->Remove(fd);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  --threads_;
  changed_.notify_all();
}

int Acceptors::AcceptAll(int listen_fd, Connection* out, int room) {
  // Where a wake stands for one connection, the others are left to the
  // threads woken for them.
  if (!OneWakeMayStandForSeveral()) room = std::min(room, 1);
  int count = 0;
  int retries = 0;
  // Once an acceptor stood aside, the descriptors the loop frees are the
  // loop's.
  while (count < room && !shortage_.load()) {
    int err = 0;
    const Accepted got = AcceptOne(listen_fd, out[count].sock, out[count].peer, err);
    if (got == Accepted::kConnection) {
      ++count;
      continue;
    }
    if (got == Accepted::kRetry && ++retries < kRetriesPerWake) continue;
    if (got == Accepted::kShortage || got == Accepted::kFatal) StandAside(got, err);
    break;
  }
  return count;
}

void Acceptors::Take(const Connection& c, bool may_serve) {
  // A thread that waits keeps no old settings, and so no old password, alive.
  struct ReleaseSettings {
    ~ReleaseSettings() { TSettingsHolder::ReleaseThreadSnapshot(); }
  } release;
  if (!ScreenConnection(c.sock, c.peer)) return;
  std::unique_ptr<Session> session = reception_.Begin(c.sock, c.peer);
  if (!session) return;
  if (may_serve) {
    if (free_.fetch_sub(1) > 1) {
      session->Run();
      session.reset();
      free_.fetch_add(1);
      return;
    }
    free_.fetch_add(1);
  }
  reception_.Serve(std::move(session));
}
