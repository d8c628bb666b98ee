// SPDX-License-Identifier: Apache-2.0
// CallerLock: shuts out the caller addresses that send requests which pass
// the password proof and then fail, or that send wrong proofs: what someone
// probing with a captured proof does.
//
// A caller is locked once `failures` refusals fall within `window_seconds`,
// and stays locked for `lock_seconds`; then its history starts afresh. Each
// address is judged on its own refusals only, so no address can get another
// locked. At most `max_addresses` are tracked: to make room, the one that
// failed least recently among those not locked is forgotten. An address that
// never failed is never tracked, and never locked.
//
// Not thread-safe: the agent holds one under a lock (agent/admission.h).
#ifndef OXA_PROTOCOL_CALLER_LOCK_H_
#define OXA_PROTOCOL_CALLER_LOCK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <unordered_map>
#include <vector>

#include "foundation/ip_address.h"

// The lock keys a caller by its address, family and 16 bytes, whatever its
// family: an IPv4 caller on a dual-stack socket is already its IPv4 address.
using CallerKey = IpAddress;
using CallerKeyHash = IpAddressHash;

class CallerLock {
 public:
  static constexpr int kMaxFailures = 32;

  // REQUIRES: 0 < failures <= kMaxFailures, window_seconds > 0,
  // lock_seconds > 0, max_addresses > 0.
  CallerLock(int failures, int64_t window_seconds, int64_t lock_seconds, size_t max_addresses);

  enum class Noted {
    kCounted,    // remembered; the caller is not locked by it
    kLocked,     // this refusal started the caller's lock
    kUntracked,  // every tracked address is locked: not remembered
  };
  // One refusal of key at now. A refusal while locked changes nothing.
  // REQUIRES: now does not go back.
  Noted NoteFailure(const CallerKey& key, int64_t now);
  // Whether key is locked at now.
  bool Locked(const CallerKey& key, int64_t now) const;
  // Appends the keys whose lock is over by now to ended, and forgets them.
  void Expire(int64_t now, std::vector<CallerKey>& ended);
  size_t Tracked() const { return records_.size(); }

 private:
  struct Record {
    std::array<int64_t, kMaxFailures> times{};  // a ring of the latest refusals
    int held = 0;
    int next = 0;
    int64_t locked_until = 0;                   // 0: not locked
    std::list<CallerKey>::iterator by_failure;  // valid while not locked
  };

  const int failures_;
  const int64_t window_;
  const int64_t lock_;
  const size_t max_addresses_;
  std::unordered_map<CallerKey, Record, CallerKeyHash> records_;
  std::list<CallerKey> unlocked_;  // least recent refusal first
  std::deque<CallerKey> locked_;   // in the order their locks end
};

#endif  // OXA_PROTOCOL_CALLER_LOCK_H_
