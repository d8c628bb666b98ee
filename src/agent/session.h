// SPDX-License-Identifier: Apache-2.0
// One client session: the life of one accepted connection, which carries one
// request (an upgrade goes on over the same connection).
//
//   1. admitted: counted as active and opened (constructor);
//   2. receiving, on the reception loop, which costs no thread: bytes until
//      the request packet is whole (Receive), within the idle time-out and
//      the whole-request deadline;
//   3. served, on a worker: authenticate, dispatch, reply, upgrade stream
//      (Run);
//   4. ended, whichever way the session went: logged, an unfinished upgrade
//      released, the socket closed, the count dropped (destructor).
#ifndef OXA_AGENT_SESSION_H_
#define OXA_AGENT_SESSION_H_

#include <cstddef>

#include "agent/upgrade.h"
#include "protocol/reply.h"
#include "protocol/request.h"

// The stack of a worker that serves sessions. The deepest handler measured
// (session_test, folder walks 200 levels deep included) uses about 30 KiB;
// the rest is margin for what the agent does not control, the system's name
// resolution above all, whose DNS code keeps packet buffers of up to 64 KiB
// on the stack. Pages never touched cost no memory.
constexpr size_t kSessionStackBytes = 1024 * 1024;

// A whole request packet must have arrived within the larger of this and the
// idle time-out, counted from accept, whatever trickles in meanwhile.
constexpr int kRequestGraceMs = 30000;
// The most bytes held at once for request packets that are not whole yet,
// over every connection: what strangers can make the agent hold.
constexpr long kMaxPendingBytes = 64L * 1024 * 1024;

// Wakes the listening loop at once, for it to read the flags a session has
// raised; does nothing when no loop runs. Thread-safe.
void RingListeningLoop();

class Session {
 public:
  // Takes over sock, a connected socket in non-blocking mode, which it stays:
  // the worker waits for readiness before each receive and send. now_ms is the
  // monotonic clock's reading in milliseconds.
  Session(int sock, const IpAddress& caller, long now_ms);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int Socket() const { return sock_; }
  // The monotonic millisecond of the accept.
  long AcceptedMs() const { return accepted_ms_; }
  const IpAddress& Caller() const { return caller_; }

  enum class Received {
    More,    // the packet is not whole yet
    Whole,   // ready for Run
    Closed,  // the peer closed, the receive failed, or the packet was dropped
  };
  // Step 2: reads what the socket holds now, in chunks of up to 1024 bytes.
  // room is how many more bytes the packet may take before the bound on
  // bytes held for unauthenticated packets; a packet that would pass it is
  // dropped, as is one that announces more than the agent accepts (each
  // reported).
  Received Receive(long room, long now_ms);
  // Bytes of the packet held so far.
  long Buffered() const { return request_.Length(); }

  // The idle rule: the timeout setting (milliseconds; 0 or less: none) in
  // whole seconds since the last receipt has passed.
  bool IdleExpired(int timeout, long now_ms) const;
  // The monotonic millisecond from which IdleExpired holds; -1 for none.
  long IdleExpiry(int timeout) const;
  // The whole-request deadline: the larger of kRequestGraceMs and the
  // timeout has passed since accept. Strictly past, as both times are whole
  // milliseconds: equal ones may lie up to a millisecond short of it.
  bool PastDeadline(int timeout, long now_ms) const { return now_ms > Deadline(timeout); }
  long Deadline(int timeout) const;
  // Reports that the session ends for its deadline.
  void NoteDeadline(int timeout) const;

  // Step 3, on a worker. REQUIRES: Receive returned Whole.
  void Run();

 private:
  const int sock_;
  const IpAddress caller_;
  const long accepted_ms_;
  long last_receipt_s_;  // whole seconds of the monotonic clock
  QVRequest request_;
  OXAReply reply_;
  UpgradeRec upgrade_;
};

#endif  // OXA_AGENT_SESSION_H_
