// SPDX-License-Identifier: Apache-2.0
#include "config/refusal_log.h"

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "config/log.h"
#include "foundation/monotonic_clock.h"

RefusalBudget::RefusalBudget(int lines, int64_t window_seconds, size_t max_addresses)
    : lines_(lines), window_(window_seconds), max_addresses_(max_addresses) {
  assert(lines >= 0 && window_seconds > 0);
}

bool RefusalBudget::Take(Window& w) {
  if (w.written < lines_) {
    ++w.written;
    return true;
  }
  ++w.suppressed;
  return false;
}

bool RefusalBudget::Allow(const IpAddress& address, int64_t now, std::vector<Summary>& due) {
  Expire(now, due);
  auto it = windows_.find(address);
  if (it == windows_.end() && windows_.size() < max_addresses_) {
    it = windows_.emplace(address, Window{now, 0, 0}).first;
  }
  if (it != windows_.end()) return Take(it->second);
  if (!shared_open_) {
    shared_ = Window{now, 0, 0};
    shared_open_ = true;
  }
  return Take(shared_);
}

void RefusalBudget::Expire(int64_t now, std::vector<Summary>& due) {
  // Windows end on whole seconds and open no earlier than the last sweep, so
  // a second sweep within the same second finds nothing.
  if (now == swept_) return;
  swept_ = now;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (!Ended(it->second, now)) {
      ++it;
      continue;
    }
    if (it->second.suppressed > 0) due.push_back({it->first, it->second.suppressed});
    it = windows_.erase(it);
  }
  if (shared_open_ && Ended(shared_, now)) {
    if (shared_.suppressed > 0) due.push_back({IpAddress(), shared_.suppressed});
    shared_open_ = false;
  }
}

namespace {

struct RefusalState {
  std::mutex mutex;  // guards budget
  RefusalBudget budget{kRefusalLines, kRefusalWindow, kRefusalAddresses};
};

// Never destroyed: session threads may still log while the process exits.
RefusalState& State() {
  static RefusalState* state = new RefusalState;
  return *state;
}

void WriteSummaries(const std::vector<RefusalBudget::Summary>& due) {
  for (const RefusalBudget::Summary& s : due) {
    showmessage(!s.address.IsNone()
                    ? "%ld more refusals of this caller in one minute not logged\n"
                    : "%ld more refusals of other callers in one minute not logged\n",
                s.address, MsgFailure, 1, s.suppressed);
  }
}

}  // namespace

void LogRefusal(const IpAddress& caller, const char* format, ...) {
  std::vector<RefusalBudget::Summary> due;
  bool allowed = false;
  {
    const int64_t now = MonotonicSeconds();
    RefusalState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    allowed = st.budget.Allow(caller, now, due);
  }
  WriteSummaries(due);
  if (!allowed) return;
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  showmessage("%s", caller, MsgFailure, 1, message);
}

void FlushRefusalSummaries() {
  std::vector<RefusalBudget::Summary> due;
  {
    const int64_t now = MonotonicSeconds();
    RefusalState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.budget.Expire(now, due);
  }
  WriteSummaries(due);
}
