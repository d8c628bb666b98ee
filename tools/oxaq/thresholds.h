// SPDX-License-Identifier: Apache-2.0
// Threshold ranges in the monitoring-plugin syntax: [@][start:][end], where
// start defaults to 0, "~" as start is minus infinity and an empty end is
// infinity. A value outside the range raises the alert; with "@", a value
// inside it (ends included).
#ifndef OXA_TOOLS_OXAQ_THRESHOLDS_H_
#define OXA_TOOLS_OXAQ_THRESHOLDS_H_

#include <string>

struct ThresholdRange {
  bool set = false;  // false: never alerts
  bool inside = false;
  double start = 0;
  double end = 0;
  bool start_infinite = false;
  bool end_infinite = false;
  std::string text;  // as written, for the performance data
};

// 0 with reason for text that is no range, or whose start exceeds its end.
[[nodiscard]] int ParseThresholdRange(const std::string& text, ThresholdRange& range,
                                      std::string& reason);

// True when value raises the alert of range.
bool ThresholdAlerts(const ThresholdRange& range, double value);

#endif  // OXA_TOOLS_OXAQ_THRESHOLDS_H_
