// SPDX-License-Identifier: Apache-2.0
#include "protocol/replay_guard.h"

#include <unistd.h>

#include <cassert>
#include <chrono>
#include <cstring>

#include "foundation/random_bytes.h"
#include "foundation/sha1.h"

namespace {

uint64_t Load64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// The largest power of two whose entries and slots fit into max_bytes.
size_t CapacityFor(size_t max_bytes, size_t entry_bytes) {
  size_t capacity = 1;
  while (capacity * 2 * entry_bytes <= max_bytes && capacity < (size_t{1} << 31)) capacity *= 2;
  return capacity;
}

template <class T>
T* Zeroed(size_t n) {
  // calloc leaves fresh pages untouched, so a table reserved in full costs
  // memory only as it fills.
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}

}  // namespace

ReplayGuard::ReplayGuard(size_t max_bytes, int64_t window_seconds) : window_(window_seconds) {
  assert(window_seconds > 0);
  if (!RandomBytes(salt_, sizeof salt_)) {
    // Without the device the salt still differs from run to run.
    const uint64_t parts[2] = {
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
        static_cast<uint64_t>(getpid()) ^ reinterpret_cast<uintptr_t>(this)};
    static_assert(sizeof parts == sizeof salt_, "the salt is two words");
    std::memcpy(salt_, parts, sizeof salt_);
  }
  capacity_ = CapacityFor(max_bytes, sizeof(Entry) + 2 * sizeof(uint32_t));
  slot_mask_ = 2 * capacity_ - 1;
  ring_.reset(Zeroed<Entry>(capacity_));
  slots_.reset(Zeroed<uint32_t>(2 * capacity_));
  // Without its memory the guard remembers nothing and refuses nothing.
  if (ring_ == nullptr || slots_ == nullptr) capacity_ = 0;
}

size_t ReplayGuard::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

size_t ReplayGuard::ReservedBytes() const {
  return capacity_ * (sizeof(Entry) + 2 * sizeof(uint32_t));
}

void ReplayGuard::Digest(const String& token, uint64_t& lo, uint64_t& hi) const {
  THash_SHA sha;
  sha.Init();
  sha.Update(reinterpret_cast<const char*>(salt_), sizeof salt_);
  sha.Update(token.Data(), token.Length());
  sha.Final();
  const unsigned char* d = sha.GetHash(nullptr, 0);
  lo = Load64(d);
  hi = Load64(d + 8);
}

bool ReplayGuard::Contains(uint64_t lo, uint64_t hi) const {
  for (size_t s = Home(lo);; s = (s + 1) & slot_mask_) {
    const uint32_t v = slots_[s];
    if (v == 0) return false;
    const Entry& e = ring_[v - 1];
    if (e.lo == lo && e.hi == hi) return true;
  }
}

void ReplayGuard::EraseSlot(size_t hole) {
  // Backward shift: an entry after the hole moves into it unless its home
  // lies cyclically in (hole, here], where a lookup would no longer find it.
  for (size_t s = (hole + 1) & slot_mask_; slots_[s] != 0; s = (s + 1) & slot_mask_) {
    const size_t home = Home(ring_[slots_[s] - 1].lo);
    const bool stays = hole <= s ? (home > hole && home <= s) : (home > hole || home <= s);
    if (stays) continue;
    slots_[hole] = slots_[s];
    hole = s;
  }
  slots_[hole] = 0;
}

void ReplayGuard::ForgetOldest() {
  if (ring_[head_].seen != kEmpty) {
    const uint32_t mark = static_cast<uint32_t>(head_ + 1);
    size_t s = Home(ring_[head_].lo);
    while (slots_[s] != mark) s = (s + 1) & slot_mask_;
    EraseSlot(s);
  }
  head_ = (head_ + 1) % capacity_;
  --count_;
}

int ReplayGuard::Admit(const String& token, int64_t now) {
  if (capacity_ == 0) return 1;
  uint64_t lo = 0, hi = 0;
  Digest(token, lo, hi);
  size_t at = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (count_ > 0 && Expired(ring_[head_], now)) ForgetOldest();
    if (Contains(lo, hi)) return 0;
    if (count_ == capacity_) ForgetOldest();
    at = (head_ + count_) % capacity_;
    ring_[at] = Entry{lo, hi, now};
    ++count_;
    Index(lo, at);
  }
  if (sink_) sink_(at, lo, hi);
  return 1;
}

void ReplayGuard::Index(uint64_t lo, size_t at) {
  size_t s = Home(lo);
  while (slots_[s] != 0) s = (s + 1) & slot_mask_;
  slots_[s] = static_cast<uint32_t>(at + 1);
}

void ReplayGuard::Restore(const unsigned char* salt, const std::vector<Slot>& slots) {
  std::lock_guard<std::mutex> lock(mutex_);
  assert(count_ == 0 && slots.size() <= capacity_);
  std::memcpy(salt_, salt, sizeof salt_);
  // The newest entry; when no entry lies after it, the ring never went round
  // and the slots after it are left untouched, as they cost no memory yet.
  size_t newest = 0, last = 0;
  bool any = false;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].live) continue;
    if (!any || slots[i].seen >= slots[newest].seen) newest = i;
    last = i;
    any = true;
  }
  if (!any) return;
  const bool went_round = last > newest;
  count_ = went_round ? capacity_ : newest + 1;
  for (size_t i = 0; i < count_; ++i) {
    const Slot& s = i < slots.size() ? slots[i] : Slot();
    const bool kept = s.live && !Contains(s.lo, s.hi);
    ring_[i] = Entry{s.lo, s.hi, kept ? s.seen : kEmpty};
    if (kept) Index(s.lo, i);
  }
  // From the oldest: after the newest, once the ring went round.
  head_ = went_round ? (newest + 1) % capacity_ : 0;
}
