// SPDX-License-Identifier: Apache-2.0
// Reception: the sessions whose request packet has not fully arrived, watched
// on the listening loop's thread, with the listening sockets while the loop
// accepts itself. A waiting session costs its descriptor and its bytes, no
// thread; whole packets go to the workers that serve them.
#ifndef OXA_AGENT_RECEPTION_H_
#define OXA_AGENT_RECEPTION_H_

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "agent/session.h"
#include "foundation/doorbell.h"
#include "foundation/ostring.h"
#include "foundation/poller.h"
#include "foundation/worker_pool.h"

// Belongs to the listening loop's thread, but for Begin, Serve and Ring.
class Reception {
 public:
  Reception();
  ~Reception();
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // Watches the listening sockets fd (up to kMaxListeners; -1 entries are
  // skipped) beside the sessions, instead of those watched before. Call with
  // none before the sockets are closed. 0 with reason, and none watched,
  // when one cannot be watched.
  static constexpr int kMaxListeners = 2;
  [[nodiscard]] int SetListeners(const int* fd, int count, String& reason);
  // Waits at most max_ms for a listening socket, meanwhile receiving on
  // the waiting sessions, handing whole packets to the workers and ending
  // the sessions that are past their time. true when a listening socket
  // is readable.
  bool Wait(int max_ms);
  // Takes over an accepted and admitted connection (non-blocking) and starts
  // its session: Begin, then Serve.
  void Admit(int sock, const IpAddress& caller);
  // From any thread: takes over an accepted and admitted connection
  // (non-blocking) and receives what it holds. Returns the session when its
  // packet is whole, for the caller to run or Serve; otherwise the loop waits
  // for the rest, or the session has ended, and null is returned.
  std::unique_ptr<Session> Begin(int sock, const IpAddress& caller);
  // From any thread: hands a session with a whole packet to a worker.
  void Serve(std::unique_ptr<Session> session);
  // From any thread: ends the loop's current Wait early.
  void Ring() { doorbell_.Ring(); }
  // Ends the waiting session accepted longest ago, unless that was less than
  // min_age_ms ago; false when none was ended.
  bool CloseAcceptedLongestAgo(long min_age_ms);

 private:
  struct Waiting {
    std::unique_ptr<Session> session;
    std::list<int>::iterator by_receipt;
    std::list<int>::iterator by_accept;
  };

  void OnReadable(int fd, long now_ms);
  // Starts watching the sessions Begin handed over.
  void WatchArrivals();
  // Takes up to want bytes of the bound on bytes held, and gives back bytes
  // no longer held; thread-safe.
  long Reserve(long want);
  void Release(long bytes) { pending_bytes_ -= bytes; }
  // Takes a session out of every watch; the caller ends or serves it.
  std::unique_ptr<Session> Forget(int fd);
  // timeout: the setting, read once a pass.
  void CloseExpired(int timeout, long now_ms);
  // Milliseconds until the next session expires, at most max_ms.
  int WaitLimit(int timeout, long now_ms, int max_ms) const;

  std::unique_ptr<Poller> poller_;
  WorkerPool workers_;
  int listen_fd_[kMaxListeners] = {-1, -1};
  std::unordered_map<int, Waiting> waiting_;  // by socket
  std::list<int> by_receipt_;                 // oldest last receipt first
  std::list<int> by_accept_;                  // oldest accept first
  // Held by the waiting sessions, and taken by receives under way.
  std::atomic<long> pending_bytes_{0};
  Doorbell doorbell_;
  bool doorbell_watched_ = false;
  std::mutex arrivals_mutex_;
  std::vector<std::unique_ptr<Session>> arrivals_;  // from Begin, not yet watched
};

#endif  // OXA_AGENT_RECEPTION_H_
