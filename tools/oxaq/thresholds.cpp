// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/thresholds.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A whole decimal number, nothing before or after it.
bool ParseNumber(const std::string& text, double& out) {
  if (text.empty() || text[0] == ' ' || text[0] == '\t' || text[0] == '+') return false;
  for (char c : text) {
    // Keeps out forms that strtod would accept, such as "inf", "nan", "0x10" and "1e5".
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  }
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  // The end pointer catches text that strtod reads only in part, such as "1-2", and errno catches
  // overflow.
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(out);
}

struct Suffix {
  const char* text;
  RangeUnit unit;
  double factor;
};
// Longest first, so that "KiB" is not read as "B".
constexpr Suffix kSuffixes[] = {
    {"KiB", RangeUnit::Bytes, 1024.0},
    {"MiB", RangeUnit::Bytes, 1024.0 * 1024},
    {"GiB", RangeUnit::Bytes, 1024.0 * 1024 * 1024},
    {"TiB", RangeUnit::Bytes, 1024.0 * 1024 * 1024 * 1024},
    {"KB", RangeUnit::Bytes, 1e3},
    {"kB", RangeUnit::Bytes, 1e3},
    {"MB", RangeUnit::Bytes, 1e6},
    {"GB", RangeUnit::Bytes, 1e9},
    {"TB", RangeUnit::Bytes, 1e12},
    {"B", RangeUnit::Bytes, 1},
    {"%", RangeUnit::Percent, 1},
};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() > tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A number with an optional unit: the number, and its unit and factor.
bool ParseBound(const std::string& text, RangeUnit& unit, double& factor, double& out) {
  std::string number = text;
  unit = RangeUnit::Plain;
  factor = 1;
  for (const Suffix& s : kSuffixes) {
    if (EndsWith(text, s.text)) {
      number = text.substr(0, text.size() - std::char_traits<char>::length(s.text));
      unit = s.unit;
      factor = s.factor;
      break;
    }
  }
  return ParseNumber(number, out);
}

// Fixed notation: performance-data parsers do not all read exponents.
std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  std::string out = buf;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out == "-0" ? "0" : out;
}

}  // namespace

int ParseThresholdRange(const std::string& text, ThresholdRange& range, std::string& reason) {
  range = ThresholdRange();
  range.text = text;
  std::string rest = text;
  if (!rest.empty() && rest[0] == '@') {
    range.inside = true;
    rest.erase(0, 1);
  }
  const size_t colon = rest.find(':');
  std::string start = colon == std::string::npos ? "" : rest.substr(0, colon);
  const std::string end = colon == std::string::npos ? rest : rest.substr(colon + 1);
  const auto bad = [&](const char* why) {
    reason = "invalid range '" + text + "': " + why;
    return 0;
  };
  if (colon == std::string::npos && end.empty()) return bad("empty");
  // A bound without a unit takes the other's: "@0:20%" is 0% to 20%.
  RangeUnit start_unit = RangeUnit::Plain, end_unit = RangeUnit::Plain;
  double start_factor = 1, end_factor = 1;
  if (start == "~") {
    range.start_infinite = true;
  } else if (!start.empty() && !ParseBound(start, start_unit, start_factor, range.start)) {
    return bad("the start is not a number");
  }
  if (end.empty()) {
    range.end_infinite = true;
  } else if (!ParseBound(end, end_unit, end_factor, range.end)) {
    return bad("the end is not a number");
  }
  if (start_unit != RangeUnit::Plain && end_unit != RangeUnit::Plain && start_unit != end_unit) {
    return bad("the start and the end have different units");
  }
  range.unit = start_unit != RangeUnit::Plain ? start_unit : end_unit;
  range.start *= start_unit != RangeUnit::Plain ? start_factor : end_factor;
  range.end *= end_unit != RangeUnit::Plain ? end_factor : start_factor;
  if (range.unit == RangeUnit::Percent && !range.inside && colon == std::string::npos) {
    range.start = range.end;
    range.end_infinite = true;
  }
  if (!range.start_infinite && !range.end_infinite && range.start > range.end) {
    return bad("the start is greater than the end");
  }
  range.set = true;
  return 1;
}

bool ThresholdAlerts(const ThresholdRange& range, double value) {
  if (!range.set) return false;
  const bool above_start = range.start_infinite || value >= range.start;
  const bool below_end = range.end_infinite || value <= range.end;
  // Both ends belong to the range: "10" alerts at 10.5 and at -1 but not at 10, while "@10" does
  // alert at 10.
  const bool within = above_start && below_end;
  return range.inside ? within : !within;
}

ThresholdRange ScaledRange(const ThresholdRange& range, double factor) {
  ThresholdRange out = range;
  out.start *= factor;
  out.end *= factor;
  out.unit = RangeUnit::Plain;
  out.text.clear();
  out.text = RangeText(out);
  return out;
}

std::string RangeText(const ThresholdRange& range) {
  if (!range.set) return "";
  if (range.unit == RangeUnit::Plain && !range.text.empty()) return range.text;
  std::string out = range.inside ? "@" : "";
  if (range.start_infinite) {
    out += "~:";
  } else if (range.start != 0 || range.end_infinite) {
    out += Number(range.start) + ":";
  }
  if (!range.end_infinite) out += Number(range.end);
  return out;
}
