// SPDX-License-Identifier: Apache-2.0
// Whole seconds of a clock that never goes back, for windows of time that a
// change of the system clock must neither stretch nor cut short.
#ifndef OXA_FOUNDATION_MONOTONIC_CLOCK_H_
#define OXA_FOUNDATION_MONOTONIC_CLOCK_H_

#include <chrono>
#include <cstdint>

inline int64_t MonotonicSeconds() {
  using std::chrono::seconds;
  using std::chrono::steady_clock;
  return std::chrono::duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

#endif  // OXA_FOUNDATION_MONOTONIC_CLOCK_H_
