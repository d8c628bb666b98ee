// SPDX-License-Identifier: Apache-2.0
#include "protocol/caller_lock.h"

#include <cassert>

CallerLock::CallerLock(int failures, int64_t window_seconds, int64_t lock_seconds,
                       size_t max_addresses)
    : failures_(failures),
      window_(window_seconds),
      lock_(lock_seconds),
      max_addresses_(max_addresses) {
  assert(failures > 0 && failures <= kMaxFailures);
  assert(window_seconds > 0 && lock_seconds > 0 && max_addresses > 0);
}

CallerLock::Noted CallerLock::NoteFailure(const CallerKey& key, int64_t now) {
  auto it = records_.find(key);
  if (it == records_.end()) {
    if (records_.size() >= max_addresses_) {
      if (unlocked_.empty()) return Noted::kUntracked;
      records_.erase(unlocked_.front());
      unlocked_.pop_front();
    }
    it = records_.emplace(key, Record{}).first;
    it->second.by_failure = unlocked_.insert(unlocked_.end(), key);
  } else if (it->second.locked_until != 0) {
    return Noted::kCounted;
  } else {
    unlocked_.splice(unlocked_.end(), unlocked_, it->second.by_failure);
  }
  Record& r = it->second;
  r.times[r.next] = now;
  r.next = (r.next + 1) % failures_;
  if (r.held < failures_) ++r.held;
  // Once full, the ring's next slot holds the oldest of the last `failures_`.
  if (r.held < failures_ || now - r.times[r.next] >= window_) return Noted::kCounted;
  r.locked_until = now + lock_;
  unlocked_.erase(r.by_failure);
  locked_.push_back(key);
  return Noted::kLocked;
}

bool CallerLock::Locked(const CallerKey& key, int64_t now) const {
  const auto it = records_.find(key);
  return it != records_.end() && it->second.locked_until > now;
}

void CallerLock::Expire(int64_t now, std::vector<CallerKey>& ended) {
  // Every lock lasts as long, so they end in the order they began.
  while (!locked_.empty()) {
    const auto it = records_.find(locked_.front());
    if (it->second.locked_until > now) return;
    ended.push_back(locked_.front());
    records_.erase(it);
    locked_.pop_front();
  }
}
