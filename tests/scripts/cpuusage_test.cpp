// SPDX-License-Identifier: Apache-2.0
// The shipped CPU script on a made-up /proc: when it answers at once from the
// previous call's reading, when it samples instead, and what it leaves for the
// next call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

// Ticks of user, nice, system, idle, iowait, irq, softirq, steal: 2000 in
// all, 1300 of them idle or waiting; 50 % busy since a reading of 1000 and 800.
constexpr char kStat[] =
    "cpu  400 0 300 1200 100 0 0 0 0 0\n"
    "cpu0 400 0 300 1200 100 0 0 0 0 0\n"
    "intr 1 2 3\n";
constexpr char kUptime[] = "1000.00 3000.00\n";
constexpr char kReadingNow[] = "1000.00 2000 1300\n";

class CpuUsageScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    std::filesystem::create_directory(dir_.Path("proc"));
    std::filesystem::create_directory(dir_.Path("tmp"));
    WriteFile(dir_.Path("proc/stat"), kStat);
    WriteFile(dir_.Path("proc/uptime"), kUptime);
  }

  std::string State() const { return dir_.Path("tmp/oxa-cpuusage." + std::to_string(getuid())); }

  // The script's output, run as the agent runs it, with its own TMPDIR.
  std::string Run(const std::string& args = "") const {
    const std::string command = "TMPDIR='" + dir_.Path("tmp") + "' OXA_PROC_DIR='" +
                                dir_.Path("proc") + "' /bin/sh '" + std::string(OXA_SOURCE_DIR) +
                                "/scripts/cpuusage.sh' " + args + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[256];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  // Files in the temporary folder besides the state.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path("tmp"))) {
      if (e.path().string() != State()) names.push_back(e.path().filename().string());
    }
    return names;
  }

  ScratchDir dir_{"cpuusage"};
};

TEST_F(CpuUsageScriptTest, AnswersFromAPreviousReadingWithinTenMinutes) {
  const struct {
    const char* name;
    const char* previous;
  } kCases[] = {
      {"a minute ago", "940.00 1000 800\n"},
      {"a second ago", "999.00 1000 800\n"},
      {"ten minutes ago", "400.00 1000 800\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(State(), c.previous);
    EXPECT_EQ(Run(), "50.0\n");
    EXPECT_EQ(ReadAll(State()), kReadingNow) << "the next call measures from this one";
    EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
  }
}

// The made-up counters stand still, so a fresh one-second sample reads 0.0
// where an answer from the previous reading would read 50.0.
TEST_F(CpuUsageScriptTest, SamplesWhenThePreviousReadingCannotServe) {
  const struct {
    const char* name;
    const char* previous;  // nullptr: no state file
    const char* args;
  } kCases[] = {
      {"first call", nullptr, ""},
      {"over ten minutes ago", "399.00 1000 800\n", ""},
      {"under a second ago", "999.50 1000 800\n", ""},
      {"before a reboot", "1900.00 1000 800\n", ""},
      {"counters ahead of now", "940.00 5000 800\n", ""},
      {"not a reading", "garbage\n", ""},
      {"empty", "", ""},
      {"an interval given", "940.00 1000 800\n", "1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(State());
    if (c.previous != nullptr) WriteFile(State(), c.previous);
    EXPECT_EQ(Run(c.args), "0.0\n");
    EXPECT_EQ(ReadAll(State()), kReadingNow);
    EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
  }
}

TEST_F(CpuUsageScriptTest, DistrustsAReadingOfAnotherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  WriteFile(State(), "940.00 1000 800\n");
  ASSERT_EQ(chown(State().c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(Run(), "0.0\n");
}

TEST_F(CpuUsageScriptTest, CallsAtOnceEachAnswerAndLeaveOneWholeReading) {
  WriteFile(State(), "940.00 1000 800\n");
  constexpr int kCalls = 12;
  std::vector<std::string> outputs(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) threads.emplace_back([&, i] { outputs[i] = Run(); });
  for (auto& t : threads) t.join();
  for (const std::string& out : outputs) {
    EXPECT_TRUE(out == "50.0\n" || out == "0.0\n") << out;
  }
  EXPECT_EQ(ReadAll(State()), kReadingNow);
  EXPECT_TRUE(Leftovers().empty()) << testing::PrintToString(Leftovers());
}

}  // namespace
