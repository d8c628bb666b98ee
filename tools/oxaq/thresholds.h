// SPDX-License-Identifier: Apache-2.0
// Threshold ranges in the monitoring-plugin syntax: [@][start:][end], where
// start defaults to 0, "~" as start is minus infinity and an empty end is
// infinity. A value outside the range raises the alert; with "@", a value
// inside it (ends included).
//
// Numbers may carry a unit, the same for every number of the range:
//  - bytes: B, KB (also kB), MB, GB, TB are powers of 1000; KiB, MiB, GiB,
//    TiB powers of 1024. The range then holds bytes.
//  - percent: "%". A bare "N%" (no "@", no ":") is a minimum, as check_disk
//    reads "-w 20%": it alerts below N%, the range "N%:".
#ifndef OXA_TOOLS_OXAQ_THRESHOLDS_H_
#define OXA_TOOLS_OXAQ_THRESHOLDS_H_

#include <string>

enum class RangeUnit { Plain, Bytes, Percent };

struct ThresholdRange {
  bool set = false;  // false: never alerts
  bool inside = false;
  double start = 0;
  double end = 0;
  bool start_infinite = false;
  bool end_infinite = false;
  RangeUnit unit = RangeUnit::Plain;
  std::string text;  // as written
};

// 0 with reason for text that is no range, mixes units, or whose start
// exceeds its end.
[[nodiscard]] int ParseThresholdRange(const std::string& text, ThresholdRange& range,
                                      std::string& reason);

// True when value raises the alert of range.
bool ThresholdAlerts(const ThresholdRange& range, double value);

// range with its bounds multiplied by factor (a percent range times
// total / 100 gives bytes), as plain numbers.
ThresholdRange ScaledRange(const ThresholdRange& range, double factor);

// The range in plain numbers, as performance data writes it: the text as
// written for a plain range, else the bounds without units ("" when unset).
std::string RangeText(const ThresholdRange& range);

#endif  // OXA_TOOLS_OXAQ_THRESHOLDS_H_
