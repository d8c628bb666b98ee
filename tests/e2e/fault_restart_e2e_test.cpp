// SPDX-License-Identifier: Apache-2.0
// The fault restart through the test build's agent, whose hook faults on
// purpose while a lock is held (agent/fault_hook.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/agent_process.h"

namespace {

using Clock = std::chrono::steady_clock;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each fault leaves a thread that will never let its lock go; the agent must
// still come back within 2 seconds, and answer.
TEST(FaultRestartTest, ComesBackWhicheverLockTheFaultingThreadHolds) {
  const struct { const char* lock; } cases[] = {{"log"}, {"settings"}, {"listener"}, {"stack"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock);
    AgentProcess agent;
    const std::string trigger = agent.Path("fault");
    setenv("OXA_FAULT_TRIGGER", trigger.c_str(), 1);
    agent.program = OXA_FAULT_BINARY;
    agent.config["oxapath"] = OXA_FAULT_BINARY;
    agent.config["logfails"] = "1";
    const bool started = agent.StartInteractive();
    unsetenv("OXA_FAULT_TRIGGER");
    ASSERT_TRUE(started) << agent.console();
    const pid_t pid = agent.pid();

    std::ofstream(trigger) << c.lock << "\n";
    const std::string fired = trigger + ".fired";
    // The loop looks for the trigger once a second.
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (access(fired.c_str(), F_OK) != 0 && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(access(fired.c_str(), F_OK), 0) << "the hook never fired";
    const auto fault = Clock::now();

    Reply reply;
    bool back = false;
    while (!back && Clock::now() < fault + std::chrono::seconds(10)) {
      back = Count(agent.console(), "Listening...") == 2 && agent.Request("GetInfo", {}, reply);
      if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - fault).count();
    ASSERT_TRUE(back) << agent.console();
    EXPECT_LT(ms, 2000) << "restarted and answered after " << ms << " ms";
    EXPECT_EQ(reply.code, "200");
    // The same process, with a new image.
    EXPECT_EQ(agent.pid(), pid);
    EXPECT_EQ(kill(pid, 0), 0);

    const std::string log = ReadFile(agent.Path("bad.log"));
    EXPECT_EQ(Count(log, "\t oxa\t\t Segmentation fault!!\n"), 1) << log;
    EXPECT_EQ(Count(log, "\t oxa\t\t Restarting..\n"), 1) << log;
    const std::string console = agent.console();
    EXPECT_EQ(Count(console, "]\t oxa\t\t Segmentation fault!!\n"), 1) << console;
    EXPECT_EQ(Count(console, "]\t oxa\t\t Restarting..\n"), 1) << console;
  }
}

}  // namespace
