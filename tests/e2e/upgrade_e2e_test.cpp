// SPDX-License-Identifier: Apache-2.0
// The remote upgrade through the real agent, started through a small shell
// stub that stands for its executable, so that an upgrade can be told apart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "foundation/socket_io.h"
#include "protocol/client_packet.h"
#include "tests/e2e/agent_process.h"
#include "tests/support/text.h"

namespace {

// The lines of a reply, for failure messages.
std::string Message(const Reply& reply) {
  std::string text;
  for (const String& line : reply.lines) text += Str(line) + "\n";
  return text;
}

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = agent_.Path("oxa-stub");
    WriteStub(stub_, "first build", "");
    agent_.program = stub_;
    agent_.config["oxapath"] = stub_;
  }

  void TearDown() override {
    Reply reply;
    agent_.Request("QUIT", {}, reply);  // the upgraded agent is no child of ours
  }

  // A stub executable that records its arguments, one a line, and starts
  // the real agent.
  static std::string StubText(const std::string& marker, const std::string& record) {
    std::string text = "#!/bin/sh\n# " + marker + "\n";
    if (!record.empty()) text += "printf '%s\\n' \"$@\" > '" + record + "'\n";
    text += "exec '" OXA_BINARY "' \"$@\"\n";
    while (text.size() < 200) text += "#\n";
    return text;
  }
  static void WriteStub(const std::string& path, const std::string& marker,
                        const std::string& record) {
    std::ofstream(path) << StubText(marker, record);
    chmod(path.c_str(), 0755);
  }

  bool Upgrade(const String& exe, const UpgradeOptions& options, Reply& first, Reply& second) {
    String error;
    const bool ok = ::Upgrade("127.0.0.1", agent_.port(), agent_.password().c_str(), exe, options,
                              10000, first, second, error) != 0;
    EXPECT_TRUE(ok) << error.SetZero().Data();
    return ok;
  }

  bool TempFileGone() {
    for (int i = 0; i < 100; ++i) {
      if (access(agent_.Path("oxa__.upd").c_str(), F_OK) != 0) return true;
      usleep(20000);
    }
    return false;
  }

  // Waits until the agent, restarted by an upgrade, answers "GetInfo" again.
  bool AnswersAgain(Reply& info) {
    for (int i = 0; i < 200; ++i) {
      if (agent_.Request("GetInfo", {}, info) && info.code == "200") return true;
      usleep(50000);
    }
    return false;
  }

  AgentProcess agent_;
  std::string stub_;
};

TEST_F(UpgradeTest, ReplacesTheExecutableAndRestartsOnTheSamePort) {
  ASSERT_TRUE(agent_.StartInteractive()) << agent_.console();
  const std::string record = agent_.Path("upgraded-args.txt");
  const std::string next = StubText("second build", record);
  UpgradeOptions options;
  options.chunk = 77;  // receive boundaries fall anywhere, the trailer's too
  Reply first, second;
  ASSERT_TRUE(Upgrade(String(next.c_str()), options, first, second));
  EXPECT_EQ(first.code, "200");
  EXPECT_EQ(second.code, "200");
  ASSERT_TRUE(agent_.WaitForFile(record, "-i\n" + agent_.cfg_path() + "\n")) << agent_.console();
  EXPECT_EQ(ReadFile(stub_), next);

  Reply info;
  ASSERT_TRUE(AnswersAgain(info)) << agent_.console();
  EXPECT_EQ(AgentProcess::Field(info, "OpenedConnections"), "1") << "a new process answers";
  EXPECT_TRUE(TempFileGone());
  struct stat st;
  ASSERT_EQ(stat(agent_.Path("oxaupd__.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u);
}

// Whatever lies at the names of the new executable and of the script, left
// by a failed transfer or planted by someone else, is replaced, and a link's
// target stays as it was. Each row is one more upgrade of the same agent, so
// the script of the previous one is always left over as well.
TEST_F(UpgradeTest, LeftoverFilesAndLinksAreReplaced) {
  ASSERT_TRUE(agent_.StartInteractive()) << agent_.console();
  const std::string victim = agent_.Path("victim");
  WriteFile(victim, "not to be touched\n");
  chmod(victim.c_str(), 0640);
  const std::string nowhere = agent_.Path("never-made");
  const struct {
    const char* name;
    const char* planted;
    std::string link_to;  // a regular file when empty
  } cases[] = {
      {"oxa__.upd", "a file left by a failed transfer", ""},
      {"oxa__.upd", "a link to a file", victim},
      {"oxa__.upd", "a link to nothing", nowhere},
      {"oxaupd__.sh", "a link to a file", victim},
      {"oxaupd__.sh", "a link to nothing", nowhere},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.planted);
    const std::string at = agent_.Path(c.name);
    unlink(at.c_str());
    if (c.link_to.empty()) {
      WriteFile(at, "left over");
      chmod(at.c_str(), 0444);
    } else {
      ASSERT_EQ(symlink(c.link_to.c_str(), at.c_str()), 0);
    }
    const std::string record = agent_.Path("round-" + std::to_string(++round));
    Reply first, second;
    ASSERT_TRUE(Upgrade(String(StubText("round " + std::to_string(round), record).c_str()),
                        UpgradeOptions(), first, second));
    ASSERT_EQ(Str(first.code), "200") << Message(first);
    ASSERT_EQ(Str(second.code), "200") << Message(second);
    ASSERT_TRUE(agent_.WaitForFile(record, agent_.cfg_path())) << agent_.console();
    Reply info;
    ASSERT_TRUE(AnswersAgain(info)) << agent_.console();
    EXPECT_EQ(ReadFile(victim), "not to be touched\n");
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(access(nowhere.c_str(), F_OK), 0) << "a link was followed";
  }
}

// The script hands the new agent the old one's arguments each as one word,
// so that a configuration path with blanks in it still names the file.
TEST_F(UpgradeTest, ComesBackWhenTheConfigurationPathHoldsBlanks) {
  const std::string folder = agent_.Path("conf dir");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string cfg = folder + "/my  agent.cfg";
  agent_.WriteConfig();
  ASSERT_EQ(rename(agent_.cfg_path().c_str(), cfg.c_str()), 0);
  agent_.Start({"-i", cfg}, false);
  ASSERT_TRUE(agent_.WaitForConsole("Listening...")) << agent_.console();

  const std::string record = agent_.Path("upgraded-args.txt");
  Reply first, second;
  ASSERT_TRUE(
      Upgrade(String(StubText("second build", record).c_str()), UpgradeOptions(), first, second));
  EXPECT_EQ(second.code, "200");
  ASSERT_TRUE(agent_.WaitForFile(record, "-i\n" + cfg + "\n")) << ReadFile(record);
  Reply info;
  ASSERT_TRUE(AnswersAgain(info)) << agent_.console();
  EXPECT_EQ(AgentProcess::Field(info, "OpenedConnections"), "1") << "a new process answers";
}

TEST_F(UpgradeTest, WrongTrailerIsRefused) {
  ASSERT_TRUE(agent_.StartInteractive()) << agent_.console();
  struct Case {
    const char* name;
    bool wrong_key;
    int trailer_bytes;
  };
  const Case cases[] = {{"wrong key", true, 16}, {"15 bytes", false, 15}, {"17 bytes", false, 17}};
  const String exe(StubText("never installed", "").c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpgradeOptions options;
    options.wrong_key = c.wrong_key;
    options.trailer_bytes = c.trailer_bytes;
    Reply first, second;
    ASSERT_TRUE(Upgrade(exe, options, first, second));
    EXPECT_EQ(first.code, "200");
    EXPECT_EQ(second.code, "300");
    ASSERT_EQ(second.lines.size(), 1u);
    EXPECT_EQ(Str(second.lines[0]), "Wrong CRC");
    EXPECT_TRUE(TempFileGone());
  }
  EXPECT_TRUE(Contains(ReadFile(stub_), "first build"));
}

TEST_F(UpgradeTest, SizeOutsideTheLimitsIsRefused) {
  ASSERT_TRUE(agent_.StartInteractive()) << agent_.console();
  for (const char* size : {"100", "10485760", "-1", "abc"}) {
    SCOPED_TRACE(size);
    Reply reply;
    ASSERT_TRUE(agent_.Request("UpgradeCode", {size}, reply));
    EXPECT_EQ(reply.code, "501");
    EXPECT_EQ(Str(reply.lines.at(0)), "Wrong file parameter(s)");
  }
  UpgradeOptions cut;
  cut.cut_after = 0;
  Reply first, second;
  ASSERT_TRUE(Upgrade(String(std::string(101, '#').c_str()), cut, first, second));
  EXPECT_EQ(first.code, "200") << "101 bytes are accepted, and refusals left no lock behind";
}

TEST_F(UpgradeTest, OneUpgradeAtATime) {
  ASSERT_TRUE(agent_.StartInteractive()) << agent_.console();
  String error;
  const int fd = ConnectTcp("127.0.0.1", agent_.port(), 5000, error);
  ASSERT_GE(fd, 0);
  const String key = RandomSessionKey();
  const String packet = BuildRequestPacket(BuildRequestText("UpgradeCode", {String("5000")}), key,
                                           agent_.password().c_str());
  ASSERT_TRUE(SendAll(fd, packet.Data(), packet.Length()));
  String text;
  ASSERT_TRUE(ReadReply(fd, key, 5000, text, error));
  EXPECT_EQ(SplitReply(text).code, "200");

  Reply first, second;
  ASSERT_TRUE(Upgrade(String(std::string(500, '#').c_str()), UpgradeOptions(), first, second));
  EXPECT_EQ(first.code, "302");
  EXPECT_TRUE(first.lines.empty());

  // Cut half-way: the file goes and the lock is released.
  std::string half(2500, '#');
  ASSERT_TRUE(SendAll(fd, half.data(), half.size()));
  close(fd);
  EXPECT_TRUE(TempFileGone());
  UpgradeOptions cut;
  cut.cut_after = 0;
  bool accepted = false;
  for (int i = 0; i < 100 && !accepted; ++i) {
    accepted =
        Upgrade(String(std::string(500, '#').c_str()), cut, first, second) && first.code == "200";
    if (!accepted) usleep(20000);
  }
  EXPECT_TRUE(accepted);
}

TEST_F(UpgradeTest, RefusedWithoutPermission) {
  struct Case {
    const char* key;
    const char* value;
  };
  for (const Case& c : {Case{"allowupdates", "0"}, Case{"updateaddr", "10.0.0.1"}}) {
    SCOPED_TRACE(c.key);
    AgentProcess agent;
    agent.config[c.key] = c.value;
    ASSERT_TRUE(agent.StartInteractive()) << agent.console();
    Reply reply;
    ASSERT_TRUE(agent.Request("UpgradeCode", {"5000"}, reply));
    EXPECT_EQ(reply.code, "600");
    EXPECT_EQ(Str(reply.lines.at(0)), "Operation is not allowed");
  }
  ASSERT_TRUE(agent_.StartInteractive());
}

}  // namespace
