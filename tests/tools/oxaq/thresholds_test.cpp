// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/thresholds.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks how range texts are parsed and which values then raise an alert. Each row of cases pairs
// a text with values that must alert and values that must stay quiet; a second test feeds texts
// that the parser must refuse with a reason.
struct Case {
  const char* range;
  std::vector<double> alert;
  std::vector<double> quiet;
};

// The examples of the monitoring-plugin development guidelines.
TEST(ThresholdRangeTest, GuidelineExamples) {
  // A lone 10 means 0 to 10, ~ leaves the lower end open and @ turns the verdict round, so with
  // @10:20 the ends 10 and 20 alert.
  const Case cases[] = {
      {"10", {-0.5, 10.01, 11, 1e12}, {0, 5, 10}},
      {"10:", {-1, 9.99}, {10, 11, 1e12}},
      {"~:10", {10.01, 11}, {-1e12, 0, 10}},
      {"10:20", {9, 21, -1}, {10, 15, 20}},
      {"@10:20", {10, 15, 20}, {9.99, 20.01, -1}},
      {"0", {-1, 1}, {0}},
      {"-5:-1", {0, -6}, {-5, -3, -1}},
      {"1.5:2.5", {1.4, 2.6}, {1.5, 2.5}},
      {":10", {-1, 11}, {0, 10}},
      {"~:", {}, {-1e12, 0, 1e12}},
      {"@~:", {-1e12, 0, 1e12}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    ThresholdRange r;
    std::string reason;
    ASSERT_TRUE(ParseThresholdRange(c.range, r, reason)) << reason;
    EXPECT_EQ(r.text, c.range);
    for (double v : c.alert) {
      EXPECT_TRUE(ThresholdAlerts(r, v)) << v;
    }
    for (double v : c.quiet) {
      EXPECT_FALSE(ThresholdAlerts(r, v)) << v;
    }
  }
  EXPECT_FALSE(ThresholdAlerts(ThresholdRange(), -1e12)) << "an unset range never alerts";
}

TEST(ThresholdRangeTest, Refusals) {
  // Some of these, such as 1e3, +5 and 0x10, are numbers to strtod, so its verdict alone would not
  // do.
  for (const char* text :
       {"", "@", "abc", "10:5", "1e3", "+5", " 5", "5%", "1:2:3", "~", "10 ", "0x10", "@:x"}) {
    SCOPED_TRACE(text);
    ThresholdRange r;
    std::string reason;
    EXPECT_FALSE(ParseThresholdRange(text, r, reason));
    EXPECT_NE(reason.find("invalid range"), std::string::npos);
  }
}

}  // namespace
