// SPDX-License-Identifier: Apache-2.0
#include "tests/e2e/agent_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "foundation/socket_io.h"
#include "foundation/twofish.h"
#include "protocol/client_packet.h"

namespace {

bool WaitUntil(int timeout_ms, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The cipher is ready before the first packet built here rather than by the
// client library.
void CipherReady() {
  static std::once_flag once;
  std::call_once(once, Twofish_initialise);
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

AgentProcess::AgentProcess() {
  char templ[] = "/tmp/oxa-e2e-XXXXXX";
  const char* made = mkdtemp(templ);
  if (made == nullptr) std::perror("oxa tests: cannot make a scratch folder");
  // Without a folder nothing starts, and the test fails at its first step.
  dir_ = made != nullptr ? made : "/nonexistent";
  config = {
      {"password", "e2e-secret"},
      {"port", std::to_string(FreePort())},
      {"host", "127.0.0.1"},
      {"oxapath", OXA_BINARY},
      {"tmpdir", dir_},
      {"timeout", "20000"},
      {"oklogfile", "ok.log"},
      {"badlogfile", "bad.log"},
      {"verboselogfile", "verbose.log"},
      {"logsuccess", "1"},
      {"pidfile", dir_ + "/oxa.pid"},
  };
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  const pid_t daemon = daemon_pid_ > 0 ? daemon_pid_ : DaemonPid();
  if (daemon > 0) kill(daemon, SIGKILL);
  const std::string cmd = "rm -rf '" + dir_ + "'";
  (void)!std::system(cmd.c_str());
}

int AgentProcess::port() const {
  return std::atoi(config.at("port").c_str());
}

void AgentProcess::WriteConfig() const {
  std::ofstream out(cfg_path(), std::ios::binary | std::ios::trunc);
  out << "# written by the end-to-end tests\n";
  for (const auto& [key, value] : config) out << key << "=" << value << "\n";
}

void AgentProcess::Start(const std::vector<std::string>& args, bool with_cfg) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  if (with_cfg) all.push_back(cfg_path());
  const std::string out = Path("console.txt");
  // The child truncates it, but only once it runs: until then a waiter would
  // read what an earlier start of this agent wrote.
  unlink(out.c_str());
  pid_ = fork();
  if (pid_ == 0) {
    // An agent in the foreground must not outlive a test process that dies
    // before its destructors run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (close_stdin) close(STDIN_FILENO);
    // Its working folder holds the memory of session keys: each agent its own.
    if (chdir(dir_.c_str()) != 0) _exit(126);
    // As from a shell at a terminal, whatever this test process inherited: a
    // script that runs the tests in the background ignores SIGINT in them.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (before_exec != nullptr) before_exec();
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

bool AgentProcess::StartInteractive(const std::vector<std::string>& extra) {
  WriteConfig();
  std::vector<std::string> args = {"-i"};
  args.insert(args.end(), extra.begin(), extra.end());
  Start(args);
  return WaitForConsole("Listening...");
}

bool AgentProcess::StartDaemon(const std::vector<std::string>& extra) {
  WriteConfig();
  std::vector<std::string> args = {"-d"};
  args.insert(args.end(), extra.begin(), extra.end());
  Start(args);
  if (WaitExit() != 0) return false;
  // The parent ends only once the daemon listens and holds its pid file.
  if (DaemonPid() <= 0) return false;
  daemon_pid_ = DaemonPid();
  Reply reply;
  return WaitUntil(10000, [&] { return Request("GetInfo", {}, reply); });
}

bool AgentProcess::WaitForConsole(const std::string& text, int timeout_ms) const {
  return WaitForFile(Path("console.txt"), text, timeout_ms);
}

bool AgentProcess::WaitForFile(const std::string& file, const std::string& text,
                               int timeout_ms) const {
  return WaitUntil(timeout_ms, [&] { return Contains(ReadFile(file), text); });
}

std::string AgentProcess::console() const {
  return ReadFile(Path("console.txt"));
}

int AgentProcess::WaitExit(int timeout_ms) {
  int status = 0;
  const bool ended =
      WaitUntil(timeout_ms, [&] { return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_; });
  if (!ended) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t AgentProcess::DaemonPid() const {
  const auto it = config.find("pidfile");
  if (it == config.end() || it->second.empty()) return 0;
  return static_cast<pid_t>(std::atoi(ReadFile(it->second).c_str()));
}

bool AgentProcess::DaemonGone(pid_t pid, int timeout_ms) const {
  return WaitUntil(timeout_ms, [&] { return kill(pid, 0) != 0; });
}

bool AgentProcess::Request(const std::string& command, const std::vector<std::string>& params,
                           Reply& reply, int to_port, const std::string& pass) const {
  std::vector<String> p;
  for (const std::string& s : params) p.emplace_back(s.c_str());
  String error;
  const String password = (pass.empty() ? this->password() : pass).c_str();
  return Exchange(reach.c_str(), to_port ? to_port : port(), password, command.c_str(), p, 10000,
                  reply, error) != 0;
}

int AgentProcess::ConnectFrom(const std::string& source) const {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr(source.c_str());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  to.sin_port = htons(static_cast<uint16_t>(port()));
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool AgentProcess::RequestFrom(const std::string& source, const std::string& command,
                               const std::vector<std::string>& params, Reply& reply) const {
  const int fd = ConnectFrom(source);
  if (fd < 0) return false;
  std::vector<String> p;
  for (const std::string& s : params) p.emplace_back(s.c_str());
  CipherReady();
  const String key = RandomSessionKey();
  const String packet =
      BuildRequestPacket(BuildRequestText(command.c_str(), p), key, password().c_str());
  String text, error;
  const bool answered = SendAll(fd, packet.Data(), static_cast<size_t>(packet.Length())) &&
                        ReadReply(fd, key, 10000, text, error) != 0;
  close(fd);
  if (answered) reply = SplitReply(text);
  return answered;
}

std::string AgentProcess::Field(const Reply& reply, const std::string& name, bool* found) {
  const std::string prefix = name + "=";
  for (const String& line : reply.lines) {
    const std::string text(line.Data() ? line.Data() : "", line.Length());
    if (text.compare(0, prefix.size(), prefix) == 0) {
      if (found) *found = true;
      return text.substr(prefix.size());
    }
  }
  if (found) *found = false;
  return "";
}

std::vector<std::string> AgentProcess::Oxaq(const std::vector<std::string>& options,
                                            const std::string& command,
                                            const std::vector<std::string>& params) const {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv("OXA_PASSWORD", password().c_str(), 1);
    std::vector<std::string> args = {OXAQ_BINARY, "-p", std::to_string(port())};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.push_back(command);
    args.insert(args.end(), params.begin(), params.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(OXAQ_BINARY, argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos &&
        line.find_first_not_of("0123456789", first) == std::string::npos) {
      line = line.substr(first);
    }
    lines.push_back(line);
  }
  return lines;
}
