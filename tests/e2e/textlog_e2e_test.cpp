// SPDX-License-Identifier: Apache-2.0
// The log checks through the real agent and the oxaq client, with the
// reading state carried from reply to request as the server carries it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/agent_process.h"
#include "tests/support/text.h"

namespace {

// Runs the agent's text log checks against a real file, app.log, which the tests grow, cut and
// rewrite between requests. TextLog sends the stored position, size and time with each check and
// takes the new values from a good reply, so consecutive calls behave like one server polling the
// same item. The order of appends and checks therefore matters: what a check reports depends on
// the state left by the one before it.
class TextLogE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The setting has to be in place before the agent starts. A failed ASSERT here also keeps the
    // test body from running.
    agent_.config["textlog"] = "1";
    ASSERT_TRUE(agent_.StartInteractive()) << agent_.console();
  }

  // By default the text is added at the end; std::ios::trunc replaces the file instead, which is
  // how a rotation is imitated.
  void Append(const std::string& text, std::ios::openmode mode = std::ios::app) const {
    WriteFile(agent_.Path("app.log"), text, mode);
  }

  // The reply lines as sent, the state values among them.
  std::vector<std::string> Oxaq(const std::string& command,
                                const std::vector<std::string>& params) const {
    return agent_.Oxaq({"--raw"}, command, params);
  }

  // One "TEST-TextLog" for text with the state of the last reply.
  std::vector<std::string> TextLog(const std::string& text, const std::string& readAll = "0") {
    std::vector<std::string> reply = Oxaq("TEST-TextLog", {agent_.Path("app.log"), text, position_,
                                                           size_, time_, "0", readAll, "1", "0"});
    // Only a complete 200 reply moves the state. After an error reply the next call repeats the
    // request from the old position.
    if (reply.size() == 8 && reply.at(0) == "200") {
      position_ = reply.at(4);
      size_ = reply.at(5);
      time_ = reply.at(6);
    }
    return reply;
  }

  AgentProcess agent_;
  // Zeros mean the log was not read yet. Each test gets a fresh fixture, so each starts from
  // there.
  std::string position_ = "0", size_ = "0", time_ = "0";
};

TEST_F(TextLogE2eTest, FollowsAGrowingLog) {
  Append("boot\nERR before the first check\n");
  std::vector<std::string> reply = TextLog("ERR");
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply.at(0), "200");
  EXPECT_EQ(reply.at(1), "0");  // nothing is reported at first sight
  // The two lines take 5 + 27 = 32 bytes, and the position expected after this first look is one
  // less.
  EXPECT_EQ(position_, "31");

  Append("ERR disk full\nok\nERR net down\n");
  reply = TextLog("ERR");
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply.at(2), "ERR disk full");
  // The reply stops at the first match and flags with 1 that more is waiting; the next call
  // fetches "ERR net down" and the flag drops to 0.
  EXPECT_EQ(reply.at(3), "1");
  reply = TextLog("ERR");
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply.at(2), "ERR net down");
  EXPECT_EQ(reply.at(3), "0");
  reply = TextLog("ERR");
  EXPECT_EQ(reply.at(1), "0");

  // Without its newline the line is not reported, and it must not be skipped either: once the end
  // arrives, the whole line comes back as one match.
  Append("half a line: ERR");
  EXPECT_EQ(TextLog("ERR").at(1), "0");
  Append(" and its end\n");
  EXPECT_EQ(TextLog("ERR").at(2), "half a line: ERR and its end");

  // The file shrinks from 91 bytes to 29, so the expected position 29 shows that reading began
  // again at the start. With readAll set, the last match is returned: its line starts after 19
  // bytes, reported as 20.
  Append("ERR after rotation\nERR again\n", std::ios::trunc);
  reply = TextLog("ERR", "1");
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply.at(1), "20");
  EXPECT_EQ(reply.at(2), "ERR again");
  EXPECT_EQ(position_, "29");
}

TEST_F(TextLogE2eTest, ReportsWhichFilterMatched) {
  Append("boot\n");
  // This check only sets the state, so that the line appended next counts as new.
  ASSERT_EQ(TextLog("x").at(0), "200");
  Append("link down on eth0\n");
  // The state goes before the filters in this command, so the request is built by hand. "disk"
  // does not occur in the line, while 'LINK' matches "link" regardless of case and 'up' is absent,
  // which leaves the second filter as the match.
  const std::vector<std::string> reply =
      Oxaq("TEST-TextLog2", {agent_.Path("app.log"), position_, size_, time_, "1", "disk", "0", "0",
                             "0", "1", "'LINK' and not 'up'", "1", "0", "1"});
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(reply.at(0), "200");
  EXPECT_EQ(reply.at(1), "5");
  EXPECT_EQ(reply.at(2), "link down on eth0");
  EXPECT_EQ(reply.at(8), "0");  // the second filter
}

TEST_F(TextLogE2eTest, RefusesAMissingFile) {
  const std::vector<std::string> reply =
      Oxaq("TEST-TextLog", {agent_.Path("none*.log"), "ERR", "0", "0", "0", "0", "0", "0", "0"});
  // Comparing the whole vector also proves that no state lines follow the error.
  EXPECT_EQ(reply, (std::vector<std::string>{"301", "File does not exist"}));
}

}  // namespace
