// SPDX-License-Identifier: Apache-2.0
// Failure-log lines about refused callers, bounded per caller address.
//
// A flood of refused connections or of packets that fail the checks must not
// fill the disk: per address, the first kRefusalLines lines of a window of
// kRefusalWindow seconds are written; the rest are only counted, and once
// the window is over one line gives their number. Callers beyond the first
// kRefusalAddresses tracked at the same time share one budget, so the memory
// stays bounded too.
#ifndef OXA_CONFIG_REFUSAL_LOG_H_
#define OXA_CONFIG_REFUSAL_LOG_H_

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/ip_address.h"

constexpr int kRefusalLines = 5;
constexpr int kRefusalWindow = 60;
constexpr size_t kRefusalAddresses = 1024;

// The budget as data, with the time passed in. Not thread-safe: LogRefusal
// holds one under a lock.
class RefusalBudget {
 public:
  struct Summary {
    IpAddress address;  // none for the callers that share a budget
    long suppressed;
  };

  // REQUIRES: lines >= 0, window_seconds > 0.
  RefusalBudget(int lines, int64_t window_seconds, size_t max_addresses);

  // Whether a line about address (not none) may be written at
  // now. Summaries of the windows that have ended by now, the address's own
  // included, are appended to due, for the caller to write before the line.
  // REQUIRES: now does not go back.
  bool Allow(const IpAddress& address, int64_t now, std::vector<Summary>& due);
  // Appends the summaries of every window that has ended by now, and forgets
  // those windows. Windows that suppressed nothing end without a summary.
  // Cheap when called again within the same second.
  void Expire(int64_t now, std::vector<Summary>& due);
  // Addresses with a window of their own.
  size_t Tracked() const { return windows_.size(); }

 private:
  struct Window {
    int64_t start = 0;
    int written = 0;
    long suppressed = 0;
  };
  bool Ended(const Window& w, int64_t now) const { return w.start + window_ <= now; }
  bool Take(Window& w);

  const int lines_;
  const int64_t window_;
  const size_t max_addresses_;
  std::unordered_map<IpAddress, Window, IpAddressHash> windows_;
  Window shared_;
  bool shared_open_ = false;
  int64_t swept_ = INT64_MIN;  // the last Expire's now
};

// Writes the message (a printf format and its values; it ends with "\n") as
// a failure-log line about caller, within the caller's budget, after any
// summary that is due. Thread-safe.
void LogRefusal(const IpAddress& caller, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Writes the summaries of the windows that have ended, so that the count of
// a flood that stopped is not held back until the caller comes again. The
// listening loop calls it about once a second. Thread-safe.
void FlushRefusalSummaries();

#endif  // OXA_CONFIG_REFUSAL_LOG_H_
