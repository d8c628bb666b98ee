// SPDX-License-Identifier: Apache-2.0
#include "config/refusal_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

IpAddress Addr(const char* dotted) {
  return IpAddress::V4(inet_addr(dotted));
}

std::string Shown(const std::vector<RefusalBudget::Summary>& due) {
  std::string s;
  for (const RefusalBudget::Summary& d : due) {
    s += (d.address.IsNone() ? std::string("shared") : Str(d.address.Text())) + " " +
         std::to_string(d.suppressed) + ";";
  }
  return s;
}

// One budget of 3 lines a window of 60 seconds for at most 2 addresses, fed
// a sequence of refusals; each step gives the decision and the summaries due.
TEST(RefusalBudgetTest, FewLinesPerAddressThenOneSummary) {
  struct Step {
    const char* what;
    const char* address;  // nullptr: a sweep instead of a refusal
    int64_t now;
    bool allowed;
    const char* due;
  };
  const Step steps[] = {
      {"first", "10.0.0.1", 0, true, ""},
      {"second", "10.0.0.1", 1, true, ""},
      {"third", "10.0.0.1", 1, true, ""},
      {"fourth is counted", "10.0.0.1", 2, false, ""},
      {"another caller has its own budget", "10.0.0.2", 30, true, ""},
      {"a third caller shares the rest", "10.0.0.3", 30, true, ""},
      {"a fourth too", "10.0.0.4", 31, true, ""},
      {"shared budget", "10.0.0.3", 31, true, ""},
      {"shared budget spent", "10.0.0.4", 32, false, ""},
      {"fifth is counted", "10.0.0.1", 59, false, ""},
      {"a sweep inside the window says nothing", nullptr, 59, false, ""},
      {"after the window: the summary, then a new window", "10.0.0.1", 60, true, "10.0.0.1 2;"},
      {"the same second does not report twice", nullptr, 60, false, ""},
      {"a window that suppressed nothing ends quietly; the shared one reports", nullptr, 91, false,
       "shared 1;"},
      {"the new window counts afresh", "10.0.0.1", 100, true, ""},
      {"and fills up", "10.0.0.1", 101, true, ""},
      {"exactly one line held back", "10.0.0.1", 102, false, ""},
      {"which a summary still reports", "10.0.0.1", 120, true, "10.0.0.1 1;"},
  };
  RefusalBudget budget(3, 60, 2);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::vector<RefusalBudget::Summary> due;
    if (s.address != nullptr) {
      EXPECT_EQ(budget.Allow(Addr(s.address), s.now, due), s.allowed);
    } else {
      budget.Expire(s.now, due);
    }
    EXPECT_EQ(Shown(due), s.due);
  }
  EXPECT_EQ(budget.Tracked(), 1u) << "ended windows are forgotten";
}

TEST(RefusalBudgetTest, AFloodIsBoundedAndCountedExactly) {
  RefusalBudget budget(kRefusalLines, kRefusalWindow, kRefusalAddresses);
  std::vector<RefusalBudget::Summary> due;
  int written = 0;
  for (int i = 0; i < 100000; ++i) written += budget.Allow(Addr("10.9.9.9"), i / 2000, due);
  EXPECT_EQ(written, kRefusalLines);
  EXPECT_TRUE(due.empty());
  budget.Expire(kRefusalWindow, due);
  EXPECT_EQ(Shown(due), "10.9.9.9 " + std::to_string(100000 - kRefusalLines) + ";");

  // Callers from more addresses than the table holds cannot grow it.
  due.clear();
  for (uint32_t i = 1; i <= 5000; ++i)
    (void)budget.Allow(IpAddress::V4(htonl(0x0A000000u + i)), 100, due);
  EXPECT_EQ(budget.Tracked(), kRefusalAddresses);
}

// The refusals as they reach the failure log, with the settings of a running
// agent.
class LogRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    TOXASettings s;
    std::strncpy(s.cfgfile, scratch_.Path("oxa.cfg").c_str(), sizeof s.cfgfile - 1);
    s.logfails = 1;
    s.badlogfile = "bad.log";
    OXASettings.Publish(s);
  }
  void TearDown() override { OXASettings.Publish(TOXASettings()); }

  ScratchDir scratch_{"refusal_log_test"};
};

TEST_F(LogRefusalTest, WritesTheFirstLinesOfEachCallerWithItsAddress) {
  const IpAddress a = Addr("10.1.1.1");
  const IpAddress b = Addr("10.1.1.2");
  for (int i = 0; i < 50; ++i) {
    LogRefusal(a, "Wrong password: request refused\n");
    LogRefusal(b, "Refusal %d of %s\n", i, "b");
  }
  const std::string log = ReadAll(scratch_.Path("bad.log"));
  int from_a = 0, from_b = 0;
  for (size_t at = 0;
       (at = log.find("10.1.1.1\t Wrong password: request refused\n", at)) != std::string::npos;
       ++at) {
    ++from_a;
  }
  for (size_t at = 0; (at = log.find("10.1.1.2\t Refusal ", at)) != std::string::npos; ++at) {
    ++from_b;
  }
  EXPECT_EQ(from_a, kRefusalLines) << log;
  EXPECT_EQ(from_b, kRefusalLines) << log;
  EXPECT_NE(log.find("Refusal 4 of b\n"), std::string::npos) << "formatted";
  EXPECT_EQ(log.find("Refusal 5 of b\n"), std::string::npos) << log;
}

// IPv6 callers that share their first bytes are callers of their own.
TEST_F(LogRefusalTest, KeysOnTheWholeIpv6Address) {
  IpAddress a, b;
  ASSERT_EQ(ParseIpAddress(String("2001:db8::1"), a), 1);
  ASSERT_EQ(ParseIpAddress(String("2001:db8::2"), b), 1);
  for (int i = 0; i < 20; ++i) {
    LogRefusal(a, "Wrong password: request refused\n");
    LogRefusal(b, "Wrong password: request refused\n");
  }
  const std::string log = ReadAll(scratch_.Path("bad.log"));
  for (const char* caller : {"2001:db8::1", "2001:db8::2"}) {
    int lines = 0;
    const std::string line = std::string("\t ") + caller + "\t Wrong password: request refused\n";
    for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, kRefusalLines) << caller << "\n" << log;
  }
}

}  // namespace
