// SPDX-License-Identifier: Apache-2.0
// ReplayGuard: a bounded memory of the tokens seen lately, so that a request
// captured on the network and sent again can be told from a fresh one.
//
// Tokens are remembered by a salted digest: neither a token nor the table
// position it lands on can be learnt or steered from outside. The memory
// holds at most `max_bytes` (fixed at construction; pages are touched only
// as entries fill them) and forgets a token `window_seconds` after it was
// first seen, or earlier, oldest first, once the table is full.
//
// Thread-safe: the digest is taken outside the lock, one hash lookup and at
// most one insertion and one eviction under it; the sink runs after it.
#ifndef OXA_PROTOCOL_REPLAY_GUARD_H_
#define OXA_PROTOCOL_REPLAY_GUARD_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/ostring.h"

class ReplayGuard {
 public:
  // REQUIRES: window_seconds > 0. A max_bytes too small for one entry still
  // holds one. When the memory cannot be had, Capacity() is 0 and every
  // token is admitted.
  ReplayGuard(size_t max_bytes, int64_t window_seconds);
  ReplayGuard(const ReplayGuard&) = delete;
  ReplayGuard& operator=(const ReplayGuard&) = delete;

  // 1 when token was not seen in the window that ends at now: it is then
  // remembered as seen at now. 0 when it was; a repeat does not make it last
  // longer. now is in seconds of a clock that does not go back.
  int Admit(const String& token, int64_t now);

  // Called each time a token is remembered, before Admit returns, with the
  // ring slot it takes (0 to Capacity() - 1) and its digest: slot i is
  // overwritten only by a token admitted Capacity() admissions later, so a
  // copy kept slot by slot mirrors the memory. Called outside the memory's
  // lock, from any thread that admits. Set before the first Admit.
  using Sink = std::function<void(size_t slot, uint64_t lo, uint64_t hi)>;
  void SetSink(Sink sink) { sink_ = std::move(sink); }

  // The salt of the digests, for a copy that must be read back.
  const unsigned char* Salt() const { return salt_; }

  // One slot of a copy read back: its digest, and when it was seen on the
  // clock Admit is given; live false for a slot to leave empty.
  struct Slot {
    uint64_t lo = 0, hi = 0;
    int64_t seen = 0;
    bool live = false;
  };
  // Puts a copy back, slot by slot, under its salt; the ring goes on after
  // the newest live slot (largest seen, the later slot on a tie). A digest
  // held twice is kept once. REQUIRES: nothing admitted yet,
  // slots.size() <= Capacity().
  void Restore(const unsigned char* salt, const std::vector<Slot>& slots);

  // How many tokens the memory can hold, how many slots of its ring are in
  // use (slots restored empty included), and the bytes it has reserved (never more than max_bytes,
  // unless that is below one entry).
  size_t Capacity() const { return capacity_; }
  size_t Count() const;
  size_t ReservedBytes() const;

 private:
  struct Entry {
    uint64_t lo, hi;  // 16 bytes of the salted digest
    int64_t seen;     // kEmpty: a slot restored empty, in no hash slot
  };
  static constexpr int64_t kEmpty = INT64_MIN;
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };

  void Digest(const String& token, uint64_t& lo, uint64_t& hi) const;
  size_t Home(uint64_t lo) const { return static_cast<size_t>(lo) & slot_mask_; }
  // REQUIRES: mutex_ held, for these three.
  void ForgetOldest();
  void EraseSlot(size_t slot);
  bool Contains(uint64_t lo, uint64_t hi) const;
  bool Expired(const Entry& e, int64_t now) const {
    return e.seen == kEmpty || e.seen + window_ <= now;
  }
  void Index(uint64_t lo, size_t at);

  unsigned char salt_[16];
  const int64_t window_;
  size_t capacity_;
  size_t slot_mask_;  // the slot table has twice as many slots as entries
  Sink sink_;

  mutable std::mutex mutex_;  // guards everything below
  // Entries in the order they were seen: a ring from head_, count_ long.
  std::unique_ptr<Entry[], FreeDeleter> ring_;
  // Open addressing with linear probing: ring index + 1, or 0 for a free slot.
  std::unique_ptr<uint32_t[], FreeDeleter> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

#endif  // OXA_PROTOCOL_REPLAY_GUARD_H_
