// SPDX-License-Identifier: Apache-2.0
// The memory of used session keys across the ends and starts of the real
// agent, and its file when damaged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "foundation/fd_closer.h"
#include "foundation/socket_io.h"
#include "protocol/client_packet.h"
#include "tests/e2e/agent_process.h"
#include "tests/support/twofish_env.h"

namespace {

class ReplayMemoryTest : public ::testing::Test {
 protected:
  void Start() { ASSERT_TRUE(agent_.StartInteractive()) << agent_.console(); }

  // A request the server sent, as recorded on the network.
  String Captured(const char* command) const {
    key_ = RandomSessionKey();
    return BuildRequestPacket(BuildRequestText(command, {}), key_, agent_.password().c_str());
  }

  // Sends packet, enciphered under key_; the reply's code, or "" for none.
  std::string Send(const String& packet) const {
    String error;
    const int fd = ConnectTcp("127.0.0.1", agent_.port(), 10000, error);
    if (fd < 0) return "no connection";
    SocketCloser closer(fd);
    if (!SendAll(fd, packet.Data(), static_cast<size_t>(packet.Length()))) return "";
    String text;
    if (!ReadReply(fd, key_, 10000, text, error)) return "";
    const String code = SplitReply(text).code;
    return std::string(code.Data(), static_cast<size_t>(code.Length()));
  }

  // Waits until a fresh request is answered.
  bool Serving() const {
    Reply reply;
    for (int i = 0; i < 200; ++i) {
      if (agent_.Request("GetInfo", {}, reply)) return true;
      usleep(50000);
    }
    return false;
  }

  std::string FailureLog() const { return ReadFile(agent_.Path("bad.log")); }
  std::string MemoryFile() const { return agent_.Path("oxa.replay"); }

  AgentProcess agent_;
  mutable String key_;
};

TEST_F(ReplayMemoryTest, CapturedRequestIsRefusedAfterEveryKindOfRestart) {
  struct Case {
    const char* name;
    std::function<void(AgentProcess&)> restart;
  } const cases[] = {
      {"ReloadApp",
       [](AgentProcess& agent) {
         Reply reply;
         ASSERT_TRUE(agent.Request("ReloadApp", {}, reply));
         ASSERT_EQ(reply.code, "200");
         ASSERT_TRUE(agent.WaitForConsole("Reload request received. Executing..\n"));
       }},
      {"QUIT, then a new start",
       [](AgentProcess& agent) {
         Reply reply;
         ASSERT_TRUE(agent.Request("QUIT", {}, reply));
         ASSERT_EQ(agent.WaitExit(), 0);
         ASSERT_TRUE(agent.StartInteractive()) << agent.console();
       }},
      {"killed, then a new start",
       [](AgentProcess& agent) {
         ASSERT_EQ(kill(agent.pid(), SIGKILL), 0);
         ASSERT_EQ(agent.WaitExit(), -1);
         ASSERT_TRUE(agent.StartInteractive()) << agent.console();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(MemoryFile().c_str());
    unlink(agent_.Path("bad.log").c_str());
    Start();
    const String packet = Captured("GetInfo");
    const String key = key_;
    ASSERT_EQ(Send(packet), "200");
    c.restart(agent_);
    ASSERT_TRUE(Serving()) << agent_.console();
    key_ = key;
    EXPECT_EQ(Send(packet), "") << "the captured packet was carried out again";
    EXPECT_NE(FailureLog().find("127.0.0.1\t Replayed request refused"), std::string::npos)
        << FailureLog();
    struct stat st;
    ASSERT_EQ(lstat(MemoryFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    Reply reply;
    ASSERT_TRUE(agent_.Request("QUIT", {}, reply));
    EXPECT_EQ(agent_.WaitExit(), 0);
  }
}

TEST_F(ReplayMemoryTest, DamagedFileIsReportedOnceAndTheAgentServesOn) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    bool first_refused, second_refused;  // two of the three keys of the first run
    const char* line;
  } const cases[] = {
      {"the first record garbled, junk after the second",
       [](std::string& f) {
         f[32 + 5] = static_cast<char>(f[32 + 5] ^ 0x10);
         f += "junk";
       },
       false, true, ": 1 damaged records, cut short; read as far as sound (2 keys kept)\n"},
      {"nothing but junk", [](std::string& f) { f.assign(1000, '\x5a'); }, false, false,
       ": header unreadable; it starts empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(MemoryFile().c_str());
    unlink(agent_.Path("bad.log").c_str());
    Start();
    const String first = Captured("GetInfo");
    const String first_key = key_;
    ASSERT_EQ(Send(first), "200");
    const String second = Captured("GetInfo");
    const String second_key = key_;
    ASSERT_EQ(Send(second), "200");
    Reply reply;
    ASSERT_TRUE(agent_.Request("QUIT", {}, reply));
    ASSERT_EQ(agent_.WaitExit(), 0);

    std::string bytes = ReadFile(MemoryFile());
    ASSERT_GE(bytes.size(), 32u + 3 * 24);
    c.damage(bytes);
    std::ofstream(MemoryFile(), std::ios::binary | std::ios::trunc) << bytes;

    Start();
    ASSERT_TRUE(Serving());
    key_ = first_key;
    EXPECT_EQ(Send(first) == "", c.first_refused);
    key_ = second_key;
    EXPECT_EQ(Send(second) == "", c.second_refused);
    const std::string log = FailureLog();
    const std::string line = "Replay memory " + MemoryFile() + c.line;
    size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("Replay memory", at + 1), std::string::npos) << "one line\n" << log;
    ASSERT_TRUE(agent_.Request("QUIT", {}, reply));
    EXPECT_EQ(agent_.WaitExit(), 0);
  }
}

}  // namespace
