// The remote upgrade through the real agent, started through a small shell
// stub that stands for its executable, so that an upgrade can be told apart.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "foundation/socket_io.h"
#include "protocol/client_packet.h"
#include "tests/e2e/agent_process.h"
#include "tests/support/text.h"

namespace {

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

  // Waits for the agent to answer again, from a process that has had no
  // connection before.
  void ExpectANewProcessAnswers() {
    Reply info;
    bool answered = false;
    for (int i = 0; i < 200 && !answered; ++i) {
      answered = agent_.Request("GetInfo", {}, info) && info.code == "200";
      if (!answered) usleep(50000);
    }
    ASSERT_TRUE(answered) << agent_.console();
    EXPECT_EQ(AgentProcess::Field(info, "OpenedConnections"), "1") << "a new process answers";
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
  ExpectANewProcessAnswers();
  EXPECT_TRUE(TempFileGone());
  struct stat st;
  ASSERT_EQ(stat(agent_.Path("oxaupd__.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0775u);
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
  ExpectANewProcessAnswers();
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
