// SPDX-License-Identifier: Apache-2.0
// The real agent under what a production network throws at it: idle floods,
// slow and vanishing clients, kill -9 in the middle of saves, logs that
// cannot be written, and every kind of request. Each check is a count or a
// state, never a time.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/acceptors.h"
#include "agent/dispatch.h"
#include "foundation/socket_io.h"
#include "protocol/client_packet.h"
#include "tests/e2e/agent_process.h"

namespace {

using std::chrono::milliseconds;

// The agent is built as this test is. A sanitizer's shadow memory and
// quarantine make resident memory meaningless as a figure of the agent.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string Text(const String& s) {
  return s.Length() ? std::string(s.Data(), s.Length()) : "";
}

bool WaitUntil(int timeout_ms, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return done();
}

// What /proc tells about the agent's process.
struct Figures {
  long threads = -1;
  long rss_kb = -1;
  int fds = -1;
  int children = -1;
};

long StatusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) {
      return std::atol(line.c_str() + name.size() + 1);
    }
  }
  return -1;
}

int CountEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Processes whose parent is pid, zombies included.
int CountChildren(pid_t pid) {
  DIR* d = opendir("/proc");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    // pid (comm) state ppid ...; comm may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == pid) ++n;
  }
  closedir(d);
  return n;
}

Figures Measure(pid_t pid) {
  Figures f;
  f.threads = StatusField(pid, "Threads");
  f.rss_kb = StatusField(pid, "VmRSS");
  f.fds = CountEntries("/proc/" + std::to_string(pid) + "/fd");
  f.children = CountChildren(pid);
  return f;
}

// The agent's figures once no session runs: threads and descriptors have
// stayed the same for half a second. The count need not be 1: a sanitizer's
// runtime has a thread of its own.
Figures Settled(pid_t pid) {
  Figures last = Measure(pid);
  for (int same = 0, i = 0; same < 5 && i < 200; ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    const Figures now = Measure(pid);
    same = (now.threads == last.threads && now.fds == last.fds) ? same + 1 : 0;
    last = now;
  }
  return last;
}

std::ostream& operator<<(std::ostream& out, const Figures& f) {
  return out << f.threads << " threads, " << f.rss_kb << " kB resident, " << f.fds
             << " descriptors, " << f.children << " children";
}

// Soft RLIMIT_NOFILE for the lifetime of the object; a child started
// meanwhile inherits it.
class FdLimit {
 public:
  explicit FdLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit r = saved_;
    r.rlim_cur = soft;
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < soft) r.rlim_max = soft;
    ok_ = setrlimit(RLIMIT_NOFILE, &r) == 0;
  }
  ~FdLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

int Connect(int port) {
  String error;
  return ConnectTcp("127.0.0.1", port, 10000, error);
}

// True once the agent has closed fd without sending anything.
bool ClosedByAgent(int fd, int timeout_ms) {
  if (WaitReadable(fd, timeout_ms) != 1) return false;
  char c;
  return RecvSome(fd, &c, 1) == 0;
}

class RobustnessTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(agent_.StartInteractive(extra)) << agent_.console();
    pid_ = agent_.pid();
    ASSERT_GT(pid_, 0);
  }

  // Starts the agent in the foreground under a descriptor limit that it
  // cannot raise, soft and hard alike, which the test process keeps clear of.
  void StartWithDescriptorLimit(int limit) {
    agent_.WriteConfig();
    agent_.program = "/bin/sh";
    // Start appends the configuration path: $0 is the agent, $1 the path.
    agent_.Start(
        {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" -i \"$1\"", OXA_BINARY});
    ASSERT_TRUE(agent_.WaitForConsole("Listening...")) << agent_.console();
    pid_ = agent_.pid();
    ASSERT_GT(pid_, 0);
  }

  bool Ask(const std::string& command, const std::vector<std::string>& params, Reply& reply) const {
    return agent_.Request(command, params, reply);
  }

  // Waits until the agent is idle again: as many threads and descriptors as
  // at the baseline, no child process.
  // Threads may end below the baseline: a worker started for the requests
  // that made it may retire meanwhile.
  bool BackToBaseline(const Figures& baseline, Figures& now, int timeout_ms = 15000) const {
    return WaitUntil(timeout_ms, [&] {
      now = Measure(pid_);
      return now.threads <= baseline.threads && now.fds == baseline.fds && now.children == 0;
    });
  }

  String Packet(const std::string& command, const String& key) const {
    return BuildRequestPacket(BuildRequestText(command.c_str(), {}), key,
                              agent_.password().c_str());
  }

  AgentProcess agent_;
  pid_t pid_ = 0;
};

TEST_F(RobustnessTest, IdleFloodDoesNotStarveRequests) {
  constexpr int kSilent = 2000;
  constexpr int kClients = 16;
  constexpr int kRequestsEach = 40;
  FdLimit limit(kSilent + 1024);
  if (!limit.ok()) GTEST_SKIP() << "needs RLIMIT_NOFILE of " << kSilent + 1024 << " (root)";
  agent_.config["timeout"] = "5000";
  Start();
  Reply reply;
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(Ask("GetInfo", {}, reply));
  const Figures baseline = Settled(pid_);

  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    const int fd = Connect(agent_.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    silent.push_back(fd);
  }
  Figures during;
  WaitUntil(10000, [&] {
    during = Measure(pid_);
    return during.fds > kSilent;
  });

  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < kRequestsEach; ++i) {
        Reply r;
        if (agent_.Request("GetInfo", {}, r) && r.code == "200") ++answered;
      }
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(answered.load(), kClients * kRequestsEach);

  int closed = 0;
  for (int fd : silent) {
    if (ClosedByAgent(fd, 20000)) ++closed;
    close(fd);
  }
  EXPECT_EQ(closed, kSilent) << "every silent connection ends by the idle time-out";

  Figures after;
  EXPECT_TRUE(BackToBaseline(baseline, after)) << after;
  // The C library keeps some freed thread stacks and arenas for reuse; what
  // must not happen is memory that grows with the connections that came.
  if (!kSanitized) {
    EXPECT_LT(after.rss_kb, baseline.rss_kb + 64 * 1024) << after;
  }
  std::cout << "idle flood of " << kSilent << " connections with " << kClients
            << " clients requesting:\n  before: " << baseline << "\n  during: " << during
            << "\n  after:  " << after << "\n";
  RecordProperty("threads_before", static_cast<int>(baseline.threads));
  RecordProperty("threads_during", static_cast<int>(during.threads));
  RecordProperty("threads_after", static_cast<int>(after.threads));
  RecordProperty("rss_kb_before", static_cast<int>(baseline.rss_kb));
  RecordProperty("rss_kb_during", static_cast<int>(during.rss_kb));
  RecordProperty("rss_kb_after", static_cast<int>(after.rss_kb));
  ASSERT_TRUE(Ask("GetInfo", {}, reply));
  EXPECT_EQ(AgentProcess::Field(reply, "ActiveConnections"), "1");
}

TEST_F(RobustnessTest, FloodBeyondTheDescriptorLimitDoesNotEndTheAgent) {
  constexpr int kSilent = 100;
  agent_.config["timeout"] = "2000";
  StartWithDescriptorLimit(48);
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    const int fd = Connect(agent_.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    silent.push_back(fd);
  }
  int closed = 0;
  for (int fd : silent) {
    if (ClosedByAgent(fd, 30000)) ++closed;
    close(fd);
  }
  EXPECT_EQ(closed, kSilent) << "connections past the limit wait or make room, then time out";
  EXPECT_EQ(agent_.WaitExit(0), -1) << "the agent ended:\n" << agent_.console();
  Reply reply;
  ASSERT_TRUE(WaitUntil(10000, [&] { return Ask("GetInfo", {}, reply); }));
  EXPECT_EQ(reply.code, "200");
}

TEST_F(RobustnessTest, SlowClientWithinTheTimeoutIsAnswered) {
  agent_.config["timeout"] = "2000";
  Start();
  const int fd = Connect(agent_.port());
  ASSERT_GE(fd, 0);
  SocketCloser closer(fd);
  const String key = RandomSessionKey();
  const String packet = Packet("GetInfo", key);
  // The whole packet takes longer than the time-out; each byte comes within it.
  ASSERT_GT(packet.Length() * 100, 2000 + 1000);
  for (int i = 0; i < packet.Length(); ++i) {
    ASSERT_TRUE(SendAll(fd, packet.Data() + i, 1)) << "closed after " << i << " bytes";
    std::this_thread::sleep_for(milliseconds(100));
  }
  String text, error;
  ASSERT_TRUE(ReadReply(fd, key, 10000, text, error)) << Text(error);
  EXPECT_EQ(SplitReply(text).code, "200");
}

TEST_F(RobustnessTest, ClientsThatVanishNeverHurtTheAgent) {
  Start();
  Reply reply;
  ASSERT_TRUE(Ask("GetInfo", {}, reply));
  const Figures baseline = Settled(pid_);
  // An unknown command comes back in the reply, so this one's reply is large
  // enough to be cut off while the agent sends it.
  const std::string long_command(300000, 'x');

  struct Case {
    const char* name;
    int per_client;  // connections each of the 8 clients makes
    std::function<void(int fd)> act;
  };
  const Case cases[] = {
      {"closes at once", 25, [](int) {}},
      {"closes after half a packet", 25,
       [&](int fd) {
         const String p = Packet("GetInfo", RandomSessionKey());
         (void)SendAll(fd, p.Data(), p.Length() / 2);
       }},
      {"closes without reading the reply", 25,
       [&](int fd) {
         const String p = Packet("GetInfo", RandomSessionKey());
         (void)SendAll(fd, p.Data(), p.Length());
       }},
      {"resets while a large reply is sent", 4,
       [&](int fd) {
         const String p = Packet(long_command, RandomSessionKey());
         (void)SendAll(fd, p.Data(), p.Length());
         char head[16];
         if (WaitReadable(fd, 10000) == 1) (void)RecvSome(fd, head, sizeof head);
         const linger reset{1, 0};
         setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
      clients.emplace_back([&] {
        for (int i = 0; i < c.per_client; ++i) {
          const int fd = Connect(agent_.port());
          if (fd < 0) continue;
          c.act(fd);
          close(fd);
        }
      });
    }
    for (std::thread& t : clients) t.join();
    ASSERT_TRUE(Ask("GetInfo", {}, reply)) << agent_.console();
    EXPECT_EQ(reply.code, "200");
  }
  Figures after;
  EXPECT_TRUE(BackToBaseline(baseline, after)) << "before: " << baseline << "\nafter: " << after;
  ASSERT_TRUE(Ask("GetInfo", {}, reply));
  EXPECT_EQ(AgentProcess::Field(reply, "ActiveConnections"), "1");
}

// The value of key=... on its own line of a configuration file, "" when none.
std::string ConfigValue(const std::string& text, const std::string& key) {
  const std::string prefix = "\n" + key + "=";
  const size_t at = ("\n" + text).find(prefix);
  if (at == std::string::npos) return "";
  const size_t start = at + prefix.size() - 1;
  const size_t end = text.find_first_of("\r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int CheckConfiguration(const std::string& cfg) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(OXA_BINARY, OXA_BINARY, "--check", cfg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RobustnessTest, KillDuringSavesLeavesALoadableConfiguration) {
  constexpr int kRounds = 20;
  agent_.config["comment"] = "round-0";
  agent_.config["timeout"] = "10000";
  agent_.WriteConfig();
  std::mt19937 random(20261221);
  int last_acked = 0;  // rounds count from 1; round 0 is the file as written
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    agent_.Start({"-i"});
    ASSERT_TRUE(agent_.WaitForConsole("Listening...")) << agent_.console();
    const pid_t pid = agent_.pid();
    std::atomic<int> acked{last_acked};
    std::atomic<int> sent{last_acked};
    std::thread saver([&] {
      for (int i = last_acked + 1;; ++i) {
        sent = i;
        Reply r;
        if (!agent_.Request(
                "SetSettings",
                {"Comment=round-" + std::to_string(i), "Timeout=" + std::to_string(10000 + i)},
                r)) {
          return;
        }
        if (r.code == "200") acked = i;
      }
    });
    const bool saving = WaitUntil(10000, [&] { return acked > last_acked; });
    if (saving) std::this_thread::sleep_for(milliseconds(random() % 150));
    kill(pid, SIGKILL);
    agent_.WaitExit();
    saver.join();
    ASSERT_TRUE(saving) << "no save was acknowledged:\n" << agent_.console();

    const std::string cfg = agent_.cfg_path();
    struct stat st;
    ASSERT_EQ(stat(cfg.c_str(), &st), 0) << "the configuration file is gone";
    EXPECT_EQ(CheckConfiguration(cfg), 0) << ReadFile(cfg);
    const std::string text = ReadFile(cfg);
    const std::string comment = ConfigValue(text, "comment");
    ASSERT_EQ(comment.compare(0, 6, "round-"), 0) << text;
    const int saved = std::atoi(comment.c_str() + 6);
    EXPECT_GE(saved, acked.load()) << "an acknowledged save was lost";
    EXPECT_LE(saved, sent.load());
    EXPECT_EQ(ConfigValue(text, "timeout"), std::to_string(10000 + saved))
        << "the file mixes two saves";
    last_acked = saved;
  }
}

TEST_F(RobustnessTest, UnwritableLogsLeaveTheAgentServing) {
  struct Case {
    const char* key;
    const char* target;  // in the agent's folder; made by the setup below
  };
  const Case cases[] = {
      {"oklogfile", "a-folder"},               // open fails: it is a directory
      {"badlogfile", "/dev/full"},             // writes fail: no space
      {"verboselogfile", "fifo-no-reader"},    // opening for writing would wait for a reader
      {"oklogfile", "missing-folder/ok.log"},  // open fails: no such folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.target);
    AgentProcess agent;
    const std::string target = c.target[0] == '/' ? c.target : agent.Path(c.target);
    if (std::string(c.target) == "a-folder") {
      ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    }
    if (std::string(c.target) == "fifo-no-reader") {
      ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
    }
    agent.config[c.key] = target;
    agent.config["logfails"] = "1";
    ASSERT_TRUE(agent.StartInteractive({"-v"})) << agent.console();
    Reply reply;
    ASSERT_TRUE(agent.Request("GetInfo", {}, reply)) << agent.console();
    EXPECT_EQ(reply.code, "200");
    ASSERT_TRUE(agent.Request("no-such-command", {}, reply));
    EXPECT_EQ(reply.code, "500");
    EXPECT_FALSE(agent.Request("GetInfo", {}, reply, 0, "wrong-password"));
    ASSERT_TRUE(agent.Request("GetInfo", {}, reply)) << agent.console();
    EXPECT_EQ(reply.code, "200");
  }
}

// Parameters for every command of the table: none, junk, and plausible ones.
// Network commands name only numeric loopback addresses, so that nothing is
// looked up or sent beyond this machine.
std::vector<std::vector<std::string>> ParameterSets(const std::string& command,
                                                    const AgentProcess& agent, int closed_port) {
  const std::string dir = agent.dir();
  const std::string log = agent.Path("app.log");
  const std::string port = std::to_string(closed_port);
  const std::vector<std::string> junk = {"-", "\t", "%0A%0D", std::string(3000, 'z'), "-1"};
  if (command == "TEST-TCP") {
    return {{"127.0.0.1", port, "300", "hello%0D%0A", "100"}, {"127.0.0.1", "x"}};
  }
  if (command == "TEST-UDP") {
    return {{"127.0.0.1", port, "300", "1", "ping", "100"}, {"127.0.0.1", port, "1", "0"}};
  }
  if (command == "ACT-TCPUDPsend") {
    return {{"127.0.0.1", port, "0", "first", "0", "second"},
            {"127.0.0.1", port, "1", "datagram", "0", ""},
            {"127.0.0.1", "-"}};
  }
  if (command == "ACT-Syslog") {
    return {{"127.0.0.1", port, "1", "6", "robustness"}, {"127.0.0.1", port, "1", "99", "x"}};
  }
  if (command == "TEST-ExternalPrg") {
    return {{"/bin/true", "", "", "2000"},
            {"/bin/false", "", "", "2000"},
            {dir + "/no-such-program", "", "", "2000"},
            {"/bin/true", "", "", "x"}};
  }
  if (command == "ACT-ExternalCmd") {
    return {{"/bin/true", "", "0", "2000"}, {dir + "/no-such-program", "", "0", "2000"}, {}};
  }
  if (command == "TEST-ShellScript") {
    return {{"/bin/sh %script% %params%", "echo scriptres:1", "a", "5", "10"},
            {"/bin/sh %script%", "exit 3", "", "5", "10"},
            {}};
  }
  if (command == "UpgradeCode") return {{"5"}, {}, junk};
  if (command == "SetSettings") return {{"Comment=robustness"}, {"Port=0"}, junk};
  return {{},
          junk,
          {dir, "*", "1", "0", "10", "1", "1", "1", "1", "1"},
          {log, "error", "0", "0", "0", "0", "1", "0", "0", "0"},
          {dir + "/missing", "0", "0", "0", "0", "0", "0", "0", "0", "0"}};
}

TEST_F(RobustnessTest, EveryKindOfRequestLeavesNoResourceBehind) {
  constexpr int kRounds = 4;
  agent_.config["executeaction"] = "1";
  agent_.config["tcpudpaction"] = "1";
  agent_.config["syslogaction"] = "1";
  {
    std::ofstream log(agent_.Path("app.log"));
    log << "first line\nan error line\nlast line\n";
  }
  Start();
  const int closed_port = FreePort();
  Reply warm_up;
  ASSERT_TRUE(Ask("GetInfo", {}, warm_up));
  const Figures baseline = Settled(pid_);

  struct Request {
    std::string command;
    std::vector<std::string> params;
  };
  std::vector<Request> requests;
  for (int i = 0; i < kCommandCount; ++i) {
    const std::string name = kCommandTable[i].name;
    // These two end the process under test.
    if (name == "QUIT" || name == "ReloadApp") continue;
    for (const auto& params : ParameterSets(name, agent_, closed_port)) {
      requests.push_back({name, params});
    }
  }
  requests.push_back({"no-such-command", {}});
  requests.push_back({"", {}});

  std::atomic<size_t> next{0};
  std::atomic<int> answered{0};
  std::atomic<int> unanswered{0};
  const size_t total = requests.size() * kRounds;
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      for (size_t i; (i = next++) < total;) {
        const Request& r = requests[i % requests.size()];
        Reply reply;
        if (agent_.Request(r.command, r.params, reply) && reply.code.Length() == 3) {
          ++answered;
        } else {
          ++unanswered;
        }
        // A wrong password and a broken frame are part of every round.
        if (i % requests.size() == 0) {
          Reply ignored;
          (void)agent_.Request("GetInfo", {}, ignored, 0, "wrong-password");
          const int fd = Connect(agent_.port());
          if (fd >= 0) {
            // Whole by its length field, but with impossible field lengths.
            const char junk[] = "\x10\x00\x00\x00\x03\x12junk-frame-xyz";
            (void)SendAll(fd, junk, sizeof junk - 1);
            (void)ClosedByAgent(fd, 10000);
            close(fd);
          }
        }
      }
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(answered.load(), static_cast<int>(total));
  EXPECT_EQ(unanswered.load(), 0);

  Figures after;
  EXPECT_TRUE(BackToBaseline(baseline, after)) << "before: " << baseline << "\nafter: " << after;
  std::cout << total << " requests of " << requests.size() << " kinds:\n  before: " << baseline
            << "\n  after:  " << after << "\n";
}

// Half a million parameter lines in one request: answered like any other,
// and the settings applied in order, the last one winning.
TEST_F(RobustnessTest, HugeSetSettingsIsAppliedInOrder) {
  Start();
  std::vector<std::string> params = {"Comment=first"};
  params.resize(500000);
  params.push_back("Comment=last");
  Reply reply;
  ASSERT_TRUE(Ask("SetSettings", params, reply));
  EXPECT_EQ(reply.code, "200");
  ASSERT_TRUE(Ask("GetInfo", {}, reply));
  EXPECT_EQ(AgentProcess::Field(reply, "Comment"), "last");
}

TEST_F(RobustnessTest, SettingsChangeWhileSessionsRun) {
  constexpr int kRequestsEach = 100;
  ASSERT_TRUE(agent_.StartDaemon()) << agent_.console();
  pid_ = agent_.pid();
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  workers.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      Reply r;
      if (!agent_.Request("SetSettings", {"Comment=change " + std::to_string(i)}, r) ||
          r.code != "200") {
        ++failed;
      }
    }
  });
  workers.emplace_back([&] {
    while (!stop) {
      Reply r;
      if (!agent_.Request("ReloadCfg", {}, r) || r.code != "200") ++failed;
    }
  });
  workers.emplace_back([&] {
    while (!stop) {
      kill(pid_, SIGHUP);
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < kRequestsEach; ++i) {
        Reply r;
        const char* command = (i + t) % 2 ? "GetInfo" : "GetSettings";
        if (agent_.Request(command, {}, r) && r.code == "200") ++answered;
      }
    });
  }
  for (std::thread& c : clients) c.join();
  stop = true;
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(answered.load(), 8 * kRequestsEach);
  EXPECT_EQ(failed.load(), 0);
  Reply reply;
  ASSERT_TRUE(agent_.Request("GetInfo", {}, reply));
  EXPECT_EQ(reply.code, "200");
}

// A connection to the agent from the loopback address `source`, or -1.
int ConnectFrom(const char* source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, source, &a.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int Counter(const Reply& reply, const char* name) {
  return std::atoi(AgentProcess::Field(reply, name).c_str());
}

// Live "GetInfo" requests from `clients` threads, `most` each unless stopped
// early; counts the requests and the answered ones.
class LiveRequests {
 public:
  LiveRequests(const AgentProcess& agent, int clients, int most) {
    for (int t = 0; t < clients; ++t) {
      threads_.emplace_back([this, &agent, most] {
        for (int i = 0; i < most && !stop_; ++i) {
          Reply r;
          ++sent_;
          if (agent.Request("GetInfo", {}, r) && r.code == "200") ++answered_;
        }
      });
    }
  }
  ~LiveRequests() { Stop(); }
  // Waits until every client has made its requests.
  void Finish() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  // Ends the requests early.
  void Stop() {
    stop_ = true;
    Finish();
  }
  int sent() const { return sent_; }
  int answered() const { return answered_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::atomic<int> answered_{0};
  std::vector<std::thread> threads_;
};

constexpr long kMaxThreads = 32;

// Strangers that announce 1 MiB and then trickle a byte every half second
// would each hold a session for ever under the idle rule alone.
TEST_F(RobustnessTest, SlowSenderFloodEndsByTheDeadline) {
  constexpr int kSlow = 300;
  constexpr int kGraceMs = 30000;
  agent_.config["timeout"] = "2000";
  Start();
  struct Slow {
    int fd;
    std::chrono::steady_clock::time_point opened;
    long closed_after_ms = -1;
  };
  std::vector<Slow> slow;
  const unsigned char announce[4] = {0xFC, 0xFF, 0x0F, 0x00};  // 1 MiB in all
  for (int i = 0; i < kSlow; ++i) {
    const int fd = Connect(agent_.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    ASSERT_TRUE(SendAll(fd, announce, sizeof announce));
    slow.push_back({fd, std::chrono::steady_clock::now()});
  }
  LiveRequests live(agent_, 4, 2000);
  long most_threads = 0;
  const auto give_up = std::chrono::steady_clock::now() + milliseconds(kGraceMs + 30000);
  for (int open = kSlow; open > 0 && std::chrono::steady_clock::now() < give_up;) {
    open = 0;
    for (Slow& s : slow) {
      if (s.closed_after_ms >= 0) continue;
      char c;
      if (WaitReadable(s.fd, 0) == 1 && RecvSome(s.fd, &c, 1) <= 0) {
        s.closed_after_ms =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - s.opened)
                .count();
        continue;
      }
      ++open;
      (void)!send(s.fd, "x", 1, MSG_NOSIGNAL);
    }
    most_threads = std::max(most_threads, StatusField(pid_, "Threads"));
    std::this_thread::sleep_for(milliseconds(500));
  }
  live.Stop();
  int by_deadline = 0;
  for (const Slow& s : slow) {
    close(s.fd);
    if (s.closed_after_ms >= kGraceMs) ++by_deadline;
    EXPECT_GE(s.closed_after_ms, kGraceMs) << "closed before the deadline, or never";
  }
  EXPECT_EQ(by_deadline, kSlow);
  EXPECT_EQ(live.answered(), live.sent()) << "every live request answered meanwhile";
  EXPECT_GT(live.sent(), 0);
  EXPECT_LE(most_threads, kMaxThreads);
  EXPECT_TRUE(agent_.WaitForFile(agent_.Path("bad.log"),
                                 "No whole request within 30 seconds of the connection: closed"));
}

// A server that stops reading while its reply is on the way, and keeps the
// connection open, must not hold the session's worker for good: the reply
// gives up once it has not moved for the larger of a minute and the timeout.
TEST_F(RobustnessTest, ServerThatStopsReadingTheReplyReleasesTheSession) {
  // The reply must outgrow the agent's send buffer at its largest; each
  // entry takes more than its 250-byte name. Long names keep the files few:
  // a reply grown entry by entry is slow to build under the sanitizers.
  long most_sent = 4 << 20;
  std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> most_sent >> most_sent >> most_sent;
  const long files = most_sent / 240 + 1000;
  if (files > 200000)
    GTEST_SKIP() << "a send buffer of " << most_sent << " bytes needs too many files";
  const std::string folder = agent_.Path("many");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string stem(250, 'n');
  for (long i = 0; i < files; ++i) std::ofstream(folder + "/" + stem + std::to_string(i));
  agent_.config["timeout"] = "2000";
  Start();
  Reply reply;
  ASSERT_TRUE(Ask("GetInfo", {}, reply));

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  SocketCloser closer(fd);
  const int small = 4096;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in agent{};
  agent.sin_family = AF_INET;
  agent.sin_port = htons(static_cast<uint16_t>(agent_.port()));
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof agent), 0);
  const String packet =
      BuildRequestPacket(BuildRequestText("GetFilesList", {String(folder.c_str()), "*", "0", "1"}),
                         RandomSessionKey(), agent_.password().c_str());
  ASSERT_TRUE(SendAll(fd, packet.Data(), packet.Length()));
  ASSERT_EQ(WaitReadable(fd, 240000), 1) << "the reply has started";
  ASSERT_TRUE(Ask("GetInfo", {}, reply));
  EXPECT_EQ(Counter(reply, "ActiveConnections"), 2) << "the session waits for room";
  EXPECT_TRUE(WaitUntil(120000, [&] {
    return Ask("GetInfo", {}, reply) && Counter(reply, "ActiveConnections") == 1;
  })) << "the session still holds its worker";
}

// The deadline is the larger of 30 s and the idle time-out, counted from
// accept, however regularly bytes come in.
TEST_F(RobustnessTest, WholeRequestDeadlineIsTheLargerOfGraceAndTimeout) {
  agent_.config["timeout"] = "35000";
  Start();
  const int fd = Connect(agent_.port());
  ASSERT_GE(fd, 0);
  SocketCloser closer(fd);
  const auto opened = std::chrono::steady_clock::now();
  const String packet = Packet("GetInfo", RandomSessionKey());
  bool closed = false;
  for (int i = 0; i < packet.Length() - 1 && !closed; ++i) {
    (void)!send(fd, packet.Data() + i, 1, MSG_NOSIGNAL);
    closed = ClosedByAgent(fd, 1000);
  }
  const long after_ms =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - opened).count();
  ASSERT_TRUE(closed) << "a byte a second kept the session for " << after_ms << " ms";
  EXPECT_GE(after_ms, 35000) << "not before the time-out, which exceeds 30 s";
  EXPECT_TRUE(agent_.WaitForFile(agent_.Path("bad.log"),
                                 "No whole request within 35 seconds of the connection: closed"));
  Reply reply;
  ASSERT_TRUE(Ask("GetInfo", {}, reply));
  EXPECT_EQ(Counter(reply, "ActiveConnections"), 1);
}

TEST_F(RobustnessTest, FiveThousandSilentConnectionsCostNoThreads) {
  constexpr int kSilent = 5000;
  FdLimit limit(kSilent + 1024);
  if (!limit.ok()) GTEST_SKIP() << "needs RLIMIT_NOFILE of " << kSilent + 1024;
  agent_.config["timeout"] = "60000";
  Start();
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    const int fd = Connect(agent_.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    silent.push_back(fd);
  }
  Reply reply;
  ASSERT_TRUE(WaitUntil(30000, [&] {
    return Ask("GetInfo", {}, reply) && Counter(reply, "ActiveConnections") == kSilent + 1;
  })) << AgentProcess::Field(reply, "ActiveConnections");
  LiveRequests live(agent_, 4, 50);
  live.Finish();
  const Figures held = Measure(pid_);
  EXPECT_EQ(live.answered(), 4 * 50);
  EXPECT_LE(held.threads, kMaxThreads) << held;
  if (!kSanitized) {
    EXPECT_LE(held.rss_kb, 64 * 1024) << held;
  }
  std::cout << kSilent << " silent connections held: " << held << "\n";
  for (int fd : silent) close(fd);
  EXPECT_TRUE(WaitUntil(30000, [&] {
    return Ask("GetInfo", {}, reply) && Counter(reply, "ActiveConnections") == 1;
  }));
}

// Scripts that take seconds hold threads of their own: "GetInfo" is answered
// while they run, from more of them than there are threads that accept and
// than the pool keeps idle.
TEST_F(RobustnessTest, SlowScriptsNeverDelayGetInfo) {
  constexpr int kScripts = Acceptors::kMaxAcceptors + 2;
  constexpr int kRequests = 1000;
  Start();
  std::vector<std::thread> scripts;
  std::atomic<int> scripts_answered{0};
  for (int i = 0; i < kScripts; ++i) {
    const std::string marker = agent_.Path("running-" + std::to_string(i));
    scripts.emplace_back([&, marker] {
      Reply r;
      if (agent_.Request("TEST-ShellScript",
                         {"/bin/sh %script% %params%", "touch \"$1\"; sleep 5; echo scriptres:1",
                          marker, "30", "10"},
                         r) &&
          r.code == "200") {
        ++scripts_answered;
      }
    });
  }
  ASSERT_TRUE(WaitUntil(20000, [&] {
    for (int i = 0; i < kScripts; ++i) {
      if (access(agent_.Path("running-" + std::to_string(i)).c_str(), F_OK) != 0) return false;
    }
    return true;
  })) << "the scripts did not start";
  std::atomic<int> answered{0};
  std::atomic<int> while_scripts_ran{0};
  std::vector<std::thread> clients;
  std::atomic<int> next{0};
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      while (next++ < kRequests) {
        Reply r;
        if (agent_.Request("GetInfo", {}, r) && r.code == "200") {
          ++answered;
          if (scripts_answered == 0) ++while_scripts_ran;
        }
      }
    });
  }
  for (std::thread& c : clients) c.join();
  for (std::thread& s : scripts) s.join();
  EXPECT_EQ(answered.load(), kRequests);
  EXPECT_EQ(scripts_answered.load(), kScripts);
  EXPECT_GT(while_scripts_ran.load(), 0) << "no GetInfo came back before the scripts ended";
}

TEST_F(RobustnessTest, CountersAfterAFlood) {
  constexpr int kEach = 60;
  // The wrong passwords come from the server's own address.
  agent_.config["callerlock"] = "0";
  agent_.config["filteractive"] = "1";
  agent_.config["filterlist"] = "127.0.0.1";
  agent_.config["filtermarks"] = "1";
  Start();
  Reply reply;
  ASSERT_TRUE(Ask("GetInfo", {}, reply));
  const int opened_before = Counter(reply, "OpenedConnections");
  const int failed_before = Counter(reply, "FailedConnections");

  std::atomic<int> valid{0};
  std::atomic<int> refused_by_filter{0};
  std::vector<std::thread> floods;
  floods.emplace_back([&] {  // silent, then gone
    for (int i = 0; i < kEach; ++i) {
      const int fd = Connect(agent_.port());
      if (fd >= 0) close(fd);
    }
  });
  floods.emplace_back([&] {  // wrong password
    for (int i = 0; i < kEach; ++i) {
      Reply r;
      (void)agent_.Request("GetInfo", {}, r, 0, "wrong-password");
    }
  });
  floods.emplace_back([&] {  // outside the filter
    for (int i = 0; i < kEach; ++i) {
      const int fd = ConnectFrom("127.0.0.2", agent_.port());
      if (fd < 0) continue;
      if (ClosedByAgent(fd, 10000)) ++refused_by_filter;
      close(fd);
    }
  });
  floods.emplace_back([&] {  // answered
    for (int i = 0; i < kEach; ++i) {
      Reply r;
      if (agent_.Request("GetInfo", {}, r) && r.code == "200") ++valid;
    }
  });
  for (std::thread& f : floods) f.join();
  EXPECT_EQ(valid.load(), kEach);
  ASSERT_EQ(refused_by_filter.load(), kEach);
  ASSERT_TRUE(WaitUntil(10000, [&] {
    return Ask("GetInfo", {}, reply) && Counter(reply, "ActiveConnections") == 1;
  })) << "sessions left running";
  EXPECT_EQ(Counter(reply, "OpenedConnections"), opened_before + 3 * kEach + 1);
  EXPECT_EQ(Counter(reply, "FailedConnections"), failed_before + kEach);
}

// Silent connections fill every descriptor; live requests must still get in.
TEST_F(RobustnessTest, OutOfDescriptorsLiveRequestsGoOn) {
  constexpr int kSilent = 300;
  agent_.config["timeout"] = "60000";  // the idle rule frees nothing here
  StartWithDescriptorLimit(64);
  // A request before the flood: UndefinedBehaviorSanitizer checks each
  // dynamic type once, with descriptors of its own that a full table denies.
  Reply first;
  ASSERT_TRUE(Ask("GetInfo", {}, first));
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    const int fd = Connect(agent_.port());
    if (fd >= 0) silent.push_back(fd);
  }
  LiveRequests live(agent_, 4, 50);
  // More silent ones keep coming while the live requests run.
  for (int i = 0; i < kSilent; ++i) {
    const int fd = Connect(agent_.port());
    if (fd >= 0) silent.push_back(fd);
    if (i % 10 == 0) std::this_thread::sleep_for(milliseconds(5));
  }
  live.Finish();
  EXPECT_EQ(live.answered(), live.sent());
  EXPECT_EQ(live.sent(), 4 * 50);
  EXPECT_EQ(agent_.WaitExit(0), -1) << "the agent ended:\n" << agent_.console();
  EXPECT_TRUE(agent_.WaitForFile(agent_.Path("bad.log"), "Accept failed: Too many open files; "));
  for (int fd : silent) close(fd);
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Idle connections that each send a byte every 50 ms, as many as it takes
// to hold every descriptor of the agent; a connection the agent closes is
// opened again at once.
class RefreshedIdleConnections {
 public:
  RefreshedIdleConnections(int port, int count) : port_(port) {
    fds_.assign(static_cast<size_t>(count), -1);
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int& fd : fds_) Refresh(fd);
        std::this_thread::sleep_for(milliseconds(50));
      }
    });
  }
  ~RefreshedIdleConnections() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }

 private:
  void Refresh(int& fd) {
    char c;
    const bool gone = fd >= 0 && WaitReadable(fd, 0) == 1 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
    if (gone) {
      close(fd);
      fd = -1;
    }
    if (fd < 0) {
      fd = Connect(port_);
      if (fd < 0) return;
      // Announces a packet of 512 KiB that never comes whole.
      const unsigned char head[4] = {0x00, 0x00, 0x08, 0x00};
      (void)send(fd, head, sizeof head, MSG_NOSIGNAL | MSG_DONTWAIT);
      return;
    }
    (void)send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  const int port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Out of descriptors, the connections accepted longest ago make room: a
// whole request sent in two pieces is answered however busy the idle ones
// are, and the shortage leaves one line a minute with the count closed.
TEST_F(RobustnessTest, ShortOfDescriptorsTheOldestConnectionsMakeRoom) {
  constexpr int kIdle = 400;
  constexpr int kRequests = 120;
  constexpr int kClients = 8;
  agent_.config["timeout"] = "60000";  // the idle rule frees nothing here
  StartWithDescriptorLimit(300);
  Reply first;
  ASSERT_TRUE(Ask("GetInfo", {}, first));
  RefreshedIdleConnections idle(agent_.port(), kIdle);
  std::this_thread::sleep_for(milliseconds(500));

  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < kRequests / kClients; ++i) {
        const String key = RandomSessionKey();
        const String packet = Packet("GetInfo", key);
        const int fd = Connect(agent_.port());
        if (fd < 0) continue;
        SocketCloser closer(fd);
        const int half = packet.Length() / 2;
        if (!SendAll(fd, packet.Data(), static_cast<size_t>(half))) continue;
        std::this_thread::sleep_for(milliseconds(50));
        if (!SendAll(fd, packet.Data() + half, static_cast<size_t>(packet.Length() - half))) {
          continue;
        }
        String text, error;
        if (ReadReply(fd, key, 20000, text, error) && SplitReply(text).code == "200") ++answered;
      }
    });
  }
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(answered.load(), kRequests);
  // Thousands of failed accepts so far, one line.
  const std::string any = "Accept failed: Too many open files; ";
  EXPECT_EQ(Count(ReadFile(agent_.Path("bad.log")), any), 1) << ReadFile(agent_.Path("bad.log"));
  // The next line comes a minute after the first, with how many were
  // closed meanwhile.
  const std::string line = any + "closing the connections accepted longest ago (";
  ASSERT_TRUE(WaitUntil(80000, [&] { return Count(ReadFile(agent_.Path("bad.log")), any) == 2; }))
      << ReadFile(agent_.Path("bad.log"));
  EXPECT_EQ(Count(ReadFile(agent_.Path("bad.log")), line), 1) << ReadFile(agent_.Path("bad.log"));
  const std::string log = ReadFile(agent_.Path("bad.log"));
  const size_t second = log.rfind(line) + line.size();
  EXPECT_GT(std::atol(log.c_str() + second), 100) << log;
  EXPECT_EQ(agent_.WaitExit(0), -1) << "the agent ended:\n" << agent_.console();
}

}  // namespace
