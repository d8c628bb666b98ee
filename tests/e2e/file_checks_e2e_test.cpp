// SPDX-License-Identifier: Apache-2.0
// The file checks through the real agent and the oxaq client.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/agent_process.h"
#include "tests/support/deep_chain.h"

namespace {

using Lines = std::vector<std::string>;

// The number of descriptors that process pid holds open.
int OpenDescriptors(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

// A session closes its socket just after its reply: the count once the
// number has held still for a while.
int SettledDescriptors(pid_t pid) {
  int now = OpenDescriptors(pid);
  for (int same = 0, i = 0; same < 5 && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int next = OpenDescriptors(pid);
    same = next == now ? same + 1 : 0;
    now = next;
  }
  return now;
}

// The settled count, waited for a while longer when it is above baseline.
int DescriptorsBackTo(pid_t pid, int baseline) {
  int after = SettledDescriptors(pid);
  for (int i = 0; i < 100 && after > baseline; ++i) after = SettledDescriptors(pid);
  return after;
}

void Write(const std::string& path, const std::string& content, time_t mtime = -1) {
  std::ofstream(path, std::ios::binary) << content;
  if (mtime >= 0) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

// tree/ a.txt "hello world", check "123456789", sub/ b.txt "bye"
class FileChecksE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = agent_.Path("tree");
    ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree_ + "/sub").c_str(), 0755), 0);
    Write(tree_ + "/a.txt", "hello world", time(nullptr) - 600);
    Write(tree_ + "/check", "123456789");
    Write(tree_ + "/sub/b.txt", "bye");
  }

  Lines Oxaq(const std::string& command, const std::vector<std::string>& params) const {
    return agent_.Oxaq({}, command, params);
  }

  AgentProcess agent_;
  std::string tree_;
};

TEST_F(FileChecksE2ETest, EachCommandAnswersThroughOxaq) {
  ASSERT_TRUE(agent_.StartInteractive()) << agent_.console();
  const std::string a = tree_ + "/a.txt";
  struct Case {
    const char* command;
    std::vector<std::string> params;
    Lines expected;
  } cases[] = {
      {"TEST-FolderSize", {tree_, "1"}, {"200", "23"}},
      {"TEST-FolderSize",
       {tree_ + "/nowhere/"},
       {"301", "Folder/File doesn`t exist or access denied"}},
      {"TEST-FileCRC", {tree_ + "/check"}, {"200", "873187033"}},
      {"TEST-FileCRC", {tree_}, {"301", "Read error"}},
      {"TEST-CountFiles", {tree_, "*.txt", "1", "0", ""}, {"200", "2"}},
      {"TEST-CountFiles", {tree_, "*", "0", "6", ""}, {"501", "Wrong parameter"}},
      {"TEST-FileCompare", {"3", a, "WORLD", "0", "1"}, {"200", "1"}},
      {"TEST-FileCompare", {"1", a, tree_ + "/check", "0", "1", "0"}, {"200", "0"}},
      {"TEST-FileCompare", {"2", tree_ + "/missing", a}, {"301", "File doesn`t exist"}},
      {"TEST-UNC", {""}, {"501", "Path not specified"}},
      {"TEST-FileExists", {tree_ + "/none*"}, {"301", "no such file or acess denied"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.params[0]));
    EXPECT_EQ(Oxaq(c.command, c.params), c.expected);
  }

  const Lines unc = Oxaq("TEST-UNC", {tree_});
  ASSERT_EQ(unc.size(), 4u);
  EXPECT_EQ(unc[0], "200");

  const Lines exists = Oxaq("TEST-FileExists", {tree_ + "/%newestfile%", "", "", "", "", "", "1"});
  ASSERT_EQ(exists.size(), 7u);
  EXPECT_EQ(exists[0], "200");
  EXPECT_EQ(exists[1], "9");  // check, the newest file
  EXPECT_EQ(exists[4], tree_ + "/check");
  EXPECT_EQ(exists[5], "min");

  const Lines list = Oxaq("GetFilesList", {tree_, "*.txt", "1", "1", "0", "0", "1"});
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(Lines(list.begin(), list.begin() + 4), (Lines{"200", tree_ + "/", "3", "3"}));
  // "..", then sub, in directory order, then the file.
  ASSERT_EQ(list.size(), 13u);
  EXPECT_EQ(Lines(list.begin() + 10, list.end()), (Lines{"a.txt", "0", "11"}));
}

TEST_F(FileChecksE2ETest, FailingRequestsLeaveNoDescriptorOpen) {
  ASSERT_TRUE(agent_.StartDaemon()) << agent_.console();
  const pid_t pid = agent_.DaemonPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(mkfifo((tree_ + "/pipe").c_str(), 0644), 0);
  Write(tree_ + "/big", std::string(8388609, 'b'));
  const std::string a = tree_ + "/a.txt";
  const std::string missing = tree_ + "/missing";
  // Reading the agent's own memory from its start fails after the open.
  const std::string unreadable = "/proc/" + std::to_string(pid) + "/mem";
  struct Request {
    const char* command;
    std::vector<std::string> params;
    const char* code;
  } requests[] = {
      {"TEST-UNC", {missing}, "301"},
      {"TEST-FolderSize", {missing + "/", "1"}, "301"},
      {"TEST-FolderSize", {tree_ + "/pipe/", "1"}, "301"},
      {"TEST-FileExists", {missing + "*"}, "301"},
      {"TEST-FileCRC", {missing}, "301"},
      {"TEST-FileCRC", {tree_}, "301"},
      {"TEST-FileCRC", {tree_ + "/pipe"}, "301"},
      {"TEST-FileCRC", {unreadable}, "301"},
      {"TEST-CountFiles", {missing, "*", "1", "0", ""}, "301"},
      {"TEST-CountFiles", {tree_, "*", "1", "1", "x"}, "501"},
      {"GetFilesList", {missing, "", "1", "1", "1", "1", "1", "1", "1"}, "200"},
      {"TEST-FileCompare", {"1", a, unreadable, "0", "0", "1"}, "301"},
      {"TEST-FileCompare", {"1", missing, a}, "301"},
      {"TEST-FileCompare", {"2", a, tree_ + "/big"}, "301"},
      {"TEST-FileCompare", {"3", a, ""}, "301"},
      {"TEST-FileCompare", {"9", a}, "501"},
  };
  const auto round = [&] {
    for (const Request& r : requests) {
      Reply reply;
      ASSERT_TRUE(agent_.Request(r.command, r.params, reply)) << r.command;
      EXPECT_EQ(std::string(reply.code.Data(), reply.code.Length()), r.code)
          << r.command << " " << r.params[0];
    }
  };
  round();  // logs and the like open on first use
  const int before = SettledDescriptors(pid);
  ASSERT_GT(before, 0);
  for (int i = 0; i < 20; ++i) round();
  EXPECT_EQ(DescriptorsBackTo(pid, before), before);
}

// The reply as text lines, numbers without their padding.
Lines Ask(const AgentProcess& agent, const std::string& command,
          const std::vector<std::string>& params) {
  std::vector<String> p;
  for (const std::string& s : params) p.emplace_back(s.c_str());
  Reply reply;
  String error;
  // Walks of the deep chain take a while under the sanitizers.
  if (!Exchange("127.0.0.1", agent.port(), String(agent.password().c_str()), command.c_str(), p,
                120000, reply, error)) {
    return {"no reply: " + std::string(error.SetZero().Data())};
  }
  Lines lines = {std::string(reply.code.Data(), reply.code.Length())};
  for (const String& line : reply.lines) {
    const std::string text(line.Data() ? line.Data() : "", line.Length());
    const size_t first = text.find_first_not_of(' ');
    lines.push_back(first == std::string::npos ? "" : text.substr(first));
  }
  return lines;
}

// Lines with the long ones cut to their length and ends, for failure output.
Lines Short(Lines lines) {
  for (std::string& line : lines) {
    if (line.size() > 100) {
      line = std::to_string(line.size()) + " bytes: " + line.substr(0, 40) + "..." +
             line.substr(line.size() - 40);
    }
  }
  return lines;
}

// A chain of 100,000 folders, far deeper than a path can name: the walks
// give the right figure and hand back every descriptor they took.
TEST_F(FileChecksE2ETest, WalksAChainDeeperThanAPathCanName) {
  constexpr int kDepth = 100000;
  deepchain::Scratch scratch("e2e-chain");
  const std::string top = scratch.path();
  ASSERT_FALSE(top.empty());
  ASSERT_EQ(deepchain::Build(top, kDepth, 1000, "12345"), kDepth / 1000);
  std::string reachable = top;  // level 1000, still within PATH_MAX
  for (int i = 0; i < 1000; ++i) reachable += "/d";
  std::string bottom = reachable;  // beyond it
  for (int i = 1000; i < kDepth; ++i) bottom += "/d";

  ASSERT_TRUE(agent_.StartDaemon()) << agent_.console();
  const pid_t pid = agent_.DaemonPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(Ask(agent_, "GetInfo", {})[0], "200");
  const int before = SettledDescriptors(pid);
  ASSERT_GT(before, 0);

  struct Case {
    const char* command;
    std::vector<std::string> params;
    Lines expected;
  } cases[] = {
      {"TEST-FolderSize", {top, "1"}, {"200", "500"}},
      {"TEST-FolderSize", {top + "/f", "1"}, {"200", "500"}},
      {"TEST-FolderSize", {top, "0"}, {"200", "0"}},
      {"TEST-CountFiles", {top, "*", "1", "0", ""}, {"200", "100"}},
      {"TEST-CountFiles", {top, "d", "1", "5", ""}, {"200", std::to_string(kDepth)}},
      {"GetFilesList",
       {reachable, "", "0", "1", "0", "0", "1"},
       {"200", reachable + "/", "1", "3", "f", "0", "5"}},
      // A folder whose path is longer than PATH_MAX cannot be named: no entries.
      {"GetFilesList", {bottom + "/", "", "1", "1"}, {"200", bottom + "/", "0", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.params[0].substr(0, 80)) + " " + c.params[1]);
    EXPECT_EQ(Short(Ask(agent_, c.command, c.params)), Short(c.expected));
  }
  EXPECT_EQ(DescriptorsBackTo(pid, before), before);
}

}  // namespace
