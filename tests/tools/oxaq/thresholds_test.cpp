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
  for (const char* text :
       {"",    "@", "abc", "10:5", "1e3", "+5",  " 5",       "1:2:3", "~",   "10 ",     "0x10",
        "@:x", "%", "MB",  "5 MB", "5mb", "5XB", "10%:20MB", "2GB:1", "5%%", "2MB:1MB", "5:B"}) {
    SCOPED_TRACE(text);
    ThresholdRange r;
    std::string reason;
    EXPECT_FALSE(ParseThresholdRange(text, r, reason));
    EXPECT_NE(reason.find("invalid range"), std::string::npos);
  }
}

// Sizes and shares as check_disk users write them. Bounds are kept in bytes,
// or in percent; a bare percentage is a minimum.
TEST(ThresholdRangeTest, UnitsAndPercentages) {
  struct UnitCase {
    const char* range;
    RangeUnit unit;
    std::vector<double> alert;
    std::vector<double> quiet;
    const char* perf;  // in plain numbers, scaled by 10 for a percent range
  } cases[] = {
      {"20%", RangeUnit::Percent, {0, 19.99}, {20, 50, 100}, "200:"},
      {"@20%", RangeUnit::Percent, {0, 20}, {20.01, 100}, "@200"},
      {"10%:90%", RangeUnit::Percent, {9.9, 90.1}, {10, 50, 90}, "100:900"},
      {"~:5%", RangeUnit::Percent, {5.1}, {0, 5}, "~:50"},
      {"1KB", RangeUnit::Bytes, {1001}, {0, 1000}, "1000"},
      {"1kB:", RangeUnit::Bytes, {999}, {1000}, "1000:"},
      {"1KiB", RangeUnit::Bytes, {1025}, {1024}, "1024"},
      {"1.5MiB", RangeUnit::Bytes, {1572865}, {1572864}, "1572864"},
      {"2GB:3GB", RangeUnit::Bytes, {1999999999, 3000000001}, {2e9, 3e9}, "2000000000:3000000000"},
      {"@1TiB:", RangeUnit::Bytes, {1099511627776.0}, {1099511627775.0}, "@1099511627776:"},
      {"1MB:1TB", RangeUnit::Bytes, {999999, 1e12 + 1}, {1e6, 1e12}, "1000000:1000000000000"},
      {"512B", RangeUnit::Bytes, {513}, {512}, "512"},
      // A bound without a unit takes the other's.
      {"@0:20%", RangeUnit::Percent, {0, 20}, {20.01}, "@200"},
      {"1:2KiB", RangeUnit::Bytes, {1023, 2049}, {1024, 2048}, "1024:2048"},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.range);
    ThresholdRange r;
    std::string reason;
    ASSERT_TRUE(ParseThresholdRange(c.range, r, reason)) << reason;
    EXPECT_EQ(r.unit, c.unit);
    for (double v : c.alert) {
      EXPECT_TRUE(ThresholdAlerts(r, v)) << v;
    }
    for (double v : c.quiet) {
      EXPECT_FALSE(ThresholdAlerts(r, v)) << v;
    }
    EXPECT_EQ(RangeText(ScaledRange(r, c.unit == RangeUnit::Percent ? 10 : 1)), c.perf);
  }
  ThresholdRange plain;
  std::string reason;
  ASSERT_TRUE(ParseThresholdRange("@~:10", plain, reason));
  EXPECT_EQ(RangeText(plain), "@~:10") << "a plain range is written as given";
}

}  // namespace
