// SPDX-License-Identifier: Apache-2.0
// Daemon mode: the fork, the locked pid file, SIGHUP and the terminate command.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/e2e/agent_process.h"

namespace {

TEST(Daemon, QuitRemovesThePidFileAndEnds) {
  AgentProcess agent;
  ASSERT_TRUE(agent.StartDaemon({"-v"})) << agent.console();
  EXPECT_TRUE(Contains(agent.console(), "Daemon started\n"));
  const pid_t pid = agent.DaemonPid();
  ASSERT_GT(pid, 0);
  // DaemonPid took the number from this same file, so this line checks the exact form: decimal
  // digits and one newline, nothing else.
  EXPECT_EQ(ReadFile(agent.config["pidfile"]), std::to_string(pid) + "\n");

  Reply reply;
  ASSERT_TRUE(agent.Request("QUIT", {}, reply));
  EXPECT_EQ(reply.code, "200");
  // The reply to QUIT comes from a process that is still running, so its end is awaited before the
  // pid file is looked for.
  EXPECT_TRUE(agent.DaemonGone(pid));
  EXPECT_NE(access(agent.config["pidfile"].c_str(), F_OK), 0) << "pid file left behind";
  EXPECT_TRUE(agent.WaitForFile(agent.Path("verbose.log"), "Terminate request received"));
}

// A service manager stops the agent with SIGTERM, a terminal with SIGINT.
TEST(Daemon, StopSignalsLogRemoveThePidFileAndExitZero) {
  // The daemon's parent ends at once: as the reaper of its orphans, this test
  // process collects the daemon's exit code.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const struct {
    bool daemon;
    int sig;
    const char* line;
  } cases[] = {
      {true, SIGTERM, "\t oxa\t\t Stopped by signal TERM\n"},
      {false, SIGTERM, "\t oxa\t\t Stopped by signal TERM\n"},
      {false, SIGINT, "\t oxa\t\t Stopped by signal INT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    AgentProcess agent;
    agent.config["logfails"] = "1";
    ASSERT_TRUE(c.daemon ? agent.StartDaemon() : agent.StartInteractive()) << agent.console();
    const pid_t pid = agent.pid();
    ASSERT_EQ(kill(pid, c.sig), 0);
    int status = -1;
    pid_t ended = 0;
    for (int i = 0; i < 200 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i) usleep(50000);
    if (ended == 0) {
      kill(pid, SIGKILL);
      (void)waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(ended, pid) << "still running 10 s after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = ReadFile(agent.Path("bad.log"));
    EXPECT_TRUE(Contains(log, c.line)) << log;
    EXPECT_EQ(log.find("Stopped by signal"), log.rfind("Stopped by signal")) << "one line";
    if (c.daemon) {
      EXPECT_NE(access(agent.config["pidfile"].c_str(), F_OK), 0) << "pid file left behind";
    } else {
      EXPECT_TRUE(Contains(agent.console(), c.line)) << agent.console();
    }
  }
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
}

TEST(Daemon, SighupReloadsTheConfiguration) {
  AgentProcess agent;
  ASSERT_TRUE(agent.StartDaemon()) << agent.console();
  agent.config["comment"] = "after the hang-up";
  agent.WriteConfig();
  ASSERT_EQ(kill(agent.DaemonPid(), SIGHUP), 0);
  std::string comment;
  // kill returns before the reload is done, hence the polling: up to 100 tries, 50 ms apart, so at
  // least 5 seconds. A failed request leaves comment unchanged and the loop goes on.
  for (int i = 0; i < 100 && comment != "after the hang-up"; ++i) {
    usleep(50000);
    Reply reply;
    if (agent.Request("GetInfo", {}, reply)) comment = AgentProcess::Field(reply, "Comment");
  }
  EXPECT_EQ(comment, "after the hang-up");

  // A broken file leaves the settings in force, and says so: nobody else
  // learns that the hang-up was refused.
  agent.config["password"] = "";
  // Only the file gets the empty password. The map gets the working one back straight after,
  // because password() reads it and the daemon should still be using it.
  agent.WriteConfig();
  agent.config["password"] = "e2e-secret";
  ASSERT_EQ(kill(agent.DaemonPid(), SIGHUP), 0);
  EXPECT_TRUE(agent.WaitForFile(agent.Path("bad.log"),
                                "Settings checking .. Error: Password is not specified!\n"));
  // A refused reload gives no later event to wait for, so a fixed pause lets any wrongly applied
  // change take hold before the check.
  usleep(1500000);
  Reply reply;
  ASSERT_TRUE(agent.Request("GetInfo", {}, reply));
  EXPECT_EQ(AgentProcess::Field(reply, "Comment"), "after the hang-up");
}

TEST(Daemon, SecondInstanceIsRefusedThePidFile) {
  AgentProcess first;
  ASSERT_TRUE(first.StartDaemon()) << first.console();
  const pid_t pid = first.DaemonPid();

  AgentProcess second;
  second.config["pidfile"] = first.config["pidfile"];
  second.WriteConfig();
  // Plain Start, because StartDaemon judges success by the pid file, which here belongs to the
  // first instance.
  second.Start({"-d", "-v"});
  ASSERT_EQ(second.WaitExit(), 0);
  EXPECT_TRUE(second.WaitForFile(second.Path("bad.log"),
                                 "Failed to lock pid file " + first.config["pidfile"] + "\n"));
  EXPECT_EQ(ReadFile(first.config["pidfile"]), std::to_string(pid) + "\n");
  Reply reply;
  // This also ends the second daemon, which no pid file names: the shared one still holds the
  // first's pid.
  ASSERT_TRUE(second.Request("QUIT", {}, reply)) << "the second instance runs without pid file";
  ASSERT_TRUE(first.Request("GetInfo", {}, reply));
}

// A link planted at the pid file's name: the agent reports it, writes a
// fresh file of its own there and leaves the file behind the link alone.
TEST(Daemon, APlantedPidFileLinkIsReplacedAndItsTargetKept) {
  enum class Plant { Symlink, DanglingSymlink, HardLink };
  const struct {
    const char* name;
    Plant plant;
  } cases[] = {
      {"symbolic link", Plant::Symlink},
      {"dangling symbolic link", Plant::DanglingSymlink},
      {"hard link", Plant::HardLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentProcess agent;
    const std::string pidfile = agent.config["pidfile"];
    const std::string target = agent.Path("precious");
    // The dangling case leaves the target uncreated, so a write that followed the link would show
    // up as a new file.
    if (c.plant != Plant::DanglingSymlink) {
      std::ofstream(target) << "keep me\n";
    }
    if (c.plant == Plant::HardLink) {
      ASSERT_EQ(link(target.c_str(), pidfile.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(target.c_str(), pidfile.c_str()), 0);
    }
    ASSERT_TRUE(agent.StartDaemon()) << agent.console();

    struct stat st;
    // lstat looks at the name itself; stat would follow a surviving symbolic link and report its
    // regular target.
    ASSERT_EQ(lstat(pidfile.c_str(), &st), 0);
    // A surviving hard link is also a regular file, but its link count would be 2: precious and
    // the pid file.
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << "a file of its own";
    EXPECT_EQ(ReadFile(pidfile), std::to_string(agent.DaemonPid()) + "\n");
    if (c.plant == Plant::DanglingSymlink) {
      EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing made behind the link";
    } else {
      EXPECT_EQ(ReadFile(target), "keep me\n");
    }
    EXPECT_TRUE(agent.WaitForFile(agent.Path("bad.log"),
                                  "Pid file " + pidfile + " was a link to another file: replaced"));
  }
}

}  // namespace
