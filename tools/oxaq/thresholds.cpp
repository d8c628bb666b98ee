// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/thresholds.h"

#include <cerrno>
#include <cmath>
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

}  // namespace

int ParseThresholdRange(const std::string& text, ThresholdRange& range, std::string& reason) {
  // Clears what an earlier parse left. set stays false until the end, so a refused range never
  // alerts.
  range = ThresholdRange();
  range.text = text;
  std::string rest = text;
  if (!rest.empty() && rest[0] == '@') {
    range.inside = true;
    rest.erase(0, 1);
  }
  const size_t colon = rest.find(':');
  // Without a colon the text is the end alone: "10" means 0 to 10, while "10:" means 10 and above.
  std::string start = colon == std::string::npos ? "" : rest.substr(0, colon);
  const std::string end = colon == std::string::npos ? rest : rest.substr(colon + 1);
  const auto bad = [&](const char* why) {
    reason = "invalid range '" + text + "': " + why;
    return 0;
  };
  // Refuses "" and "@"; a lone ":" passes and means 0 to infinity.
  if (colon == std::string::npos && end.empty()) return bad("empty");
  if (start == "~") {
    range.start_infinite = true;
  } else if (!start.empty() && !ParseNumber(start, range.start)) {
    return bad("the start is not a number");
  }
  if (end.empty()) {
    range.end_infinite = true;
  } else if (!ParseNumber(end, range.end)) {
    return bad("the end is not a number");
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
