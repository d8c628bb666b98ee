// SPDX-License-Identifier: Apache-2.0
// Acceptors: threads that wait on the listening sockets themselves, one a
// core up to kMaxAcceptors, and serve a request that comes whole with its
// connection on the thread that accepted it, the way a server with one
// accepting thread a core does. Nothing waits between the accept and the
// work, and no other thread is woken for it. A connection whose packet has
// not all come is handed to the reception loop, and costs no thread.
//
// One of them never serves: a request goes to the workers instead when every
// other acceptor is busy, so that connections are always taken. When the
// agent runs out of descriptors, the acceptors stand aside and the loop takes
// the connections, closing waiting ones to make room.
#ifndef OXA_AGENT_ACCEPTORS_H_
#define OXA_AGENT_ACCEPTORS_H_

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "agent/reception.h"
#include "foundation/doorbell.h"
#include "foundation/ip_address.h"

// What one accept on a listening socket gave.
enum class Accepted {
  kConnection,  // sock and peer are set
  kNone,        // nothing is waiting
  kRetry,       // a connection failed on its way in; try again
  kShortage,    // out of descriptors or memory; err is set
  kFatal,       // the socket cannot accept; err is set
};
// One accept4 on a non-blocking listening socket; the new socket is
// non-blocking and close-on-exec.
Accepted AcceptOne(int listen_fd, int& sock, IpAddress& peer, int& err);

class Acceptors {
 public:
  static constexpr int kMaxAcceptors = 8;

  // Starts no thread before SetListeners.
  explicit Acceptors(Reception& reception);
  // Stops every acceptor and waits for those serving to finish.
  ~Acceptors();
  Acceptors(const Acceptors&) = delete;
  Acceptors& operator=(const Acceptors&) = delete;

  // The listening sockets fd[0..count) (-1 entries skipped) replace those
  // used before; none leaves the acceptors idle. Returns once no acceptor
  // uses the old ones any more, so that they may be closed. false when no
  // acceptor could be started: the loop must accept itself. Call from the
  // loop's thread only.
  bool SetListeners(const int* fd, int count);

  // An acceptor ran out of descriptors or memory: the acceptors stand aside
  // until EndShortage, and the loop accepts meanwhile.
  bool InShortage() const { return shortage_.load(); }
  // During a shortage: returns once no acceptor can take a descriptor any
  // more, so that those the loop frees stay free for it.
  void WaitAside();
  // false when the acceptors cannot take over again: the loop goes on.
  bool EndShortage();
  // An accept failed for good: errno's value, or 0. The loop ends the agent.
  int FatalError() const { return fatal_error_.load(); }

 private:
  static void* ThreadMain(void* self);
  void Run();
  // Waits until the sockets may be used, then counts this thread in.
  // false when the acceptors stop.
  bool Enter(class Poller& poller, int watched[2], unsigned long& generation);
  void Leave();
  // Stops accepting for the reason given, and wakes the loop.
  void StandAside(Accepted why, int err);
  struct Connection {
    int sock = -1;
    IpAddress peer;
  };
  // Accepts on listen_fd into out[0..room): one, or, where one wake may
  // stand for several connections, until none waits. The count.
  int AcceptAll(int listen_fd, Connection* out, int room);
  // A connection accepted here: screened, received, then served here (when
  // may_serve and another acceptor is free), by a worker, or left to the
  // loop.
  void Take(const Connection& c, bool may_serve);
  // Starts the threads that are missing; from the loop's thread.
  void StartThreads();

  Reception& reception_;
  Doorbell doorbell_;  // rung while the sockets change or during a shortage
  std::mutex mutex_;   // guards what follows, down to stopping_
  std::condition_variable changed_;
  int listen_fd_[2] = {-1, -1};
  unsigned long generation_ = 0;  // counts the changes of listen_fd_
  bool holding_ = false;          // the sockets are changing
  int inside_ = 0;                // acceptors using the sockets now
  int threads_ = 0;               // running
  bool stopping_ = false;
  std::atomic<bool> shortage_{false};
  std::atomic<int> fatal_error_{0};
  // Acceptors not serving a request; the last of them never serves one.
  std::atomic<int> free_{0};
};

#endif  // OXA_AGENT_ACCEPTORS_H_
