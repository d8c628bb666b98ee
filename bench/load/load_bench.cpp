// Throughput and idle-flood figures of the real agent on the loopback.
//
// Starts oxa as a daemon with a temporary configuration, then
//  1. 32 clients send 20,000 "GetInfo" requests in all, one per connection,
//     beside a minimal accept-and-close server measured the same way: the
//     ceiling for one request per connection on this machine;
//  2. 2,000 connections are opened and left silent while 16 clients keep
//     requesting; the agent's threads and resident memory are shown before,
//     during and after, once the idle time-out has closed the silent ones.
// Exits 1 when any request went unanswered or was answered wrongly.
//
//   load_bench [requests [clients]]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/socket_io.h"
#include "tests/e2e/agent_process.h"
#include "tools/oxaq/client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSilent = 2000;
constexpr int kFloodClients = 16;
constexpr int kFloodRequestsEach = 50;
constexpr int kIdleTimeoutMs = 3000;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

long StatusField(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(name) + ":";
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

void PrintFigures(const char* when, pid_t pid) {
  std::printf("  %-7s threads %5ld, resident %7ld kB\n", when, StatusField(pid, "Threads"),
              StatusField(pid, "VmRSS"));
}

bool WaitUntil(int timeout_ms, const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Runs total jobs on `clients` threads; returns the seconds taken.
double RunClients(int clients, int total, const std::function<bool()>& job, int& failures) {
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&] {
      while (next++ < total) {
        if (!job()) ++failed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  failures = failed;
  return Seconds(Clock::now() - start);
}

// The ceiling: a server that accepts each connection and closes it at once.
class AcceptAndClose {
 public:
  AcceptAndClose() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 512);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        if (WaitReadable(fd_, 100) != 1) continue;
        const int c = accept(fd_, nullptr, nullptr);
        if (c >= 0) close(c);
      }
    });
  }
  ~AcceptAndClose() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One connection to the ceiling server, as a request would use it: connect,
// send a few bytes, wait for the server to close.
bool TouchCeiling(int port) {
  String error;
  const int fd = ConnectTcp("127.0.0.1", port, 10000, error);
  if (fd < 0) return false;
  SocketCloser closer(fd);
  (void)SendAll(fd, "ping", 4);
  char c;
  return WaitReadable(fd, 10000) == 1 && RecvSome(fd, &c, 1) <= 0;
}

bool GetInfoAnswered(const AgentProcess& agent) {
  Reply reply;
  return agent.Request("GetInfo", {}, reply) && reply.code == "200" &&
         AgentProcess::Field(reply, "AgentName") == "ZY Tervane";
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 32;
  if (requests <= 0 || clients <= 0) {
    std::fprintf(stderr, "usage: load_bench [requests [clients]]\n");
    return 2;
  }
  rlimit r;
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_max == RLIM_INFINITY || r.rlim_max > kSilent + 2048) r.rlim_max = kSilent + 2048;
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);  // the agent inherits it

  AgentProcess agent;
  agent.config["logsuccess"] = "0";  // as shipped
  agent.config["timeout"] = std::to_string(kIdleTimeoutMs);
  if (!agent.StartDaemon()) {
    std::fprintf(stderr, "the agent did not start:\n%s\n", agent.console().c_str());
    return 1;
  }
  const pid_t pid = agent.pid();
  int status = 0;

  std::printf("oxa load: %d clients, %d \"GetInfo\" requests, one per connection\n", clients,
              requests);
  int failures = 0;
  double ceiling_s;
  {
    AcceptAndClose ceiling;
    ceiling_s = RunClients(
        clients, requests, [&] { return TouchCeiling(ceiling.port()); }, failures);
  }
  std::printf("  accept-and-close server: %6d connections in %6.2f s = %8.0f per second\n",
              requests, ceiling_s, requests / ceiling_s);
  const double agent_s = RunClients(
      clients, requests, [&] { return GetInfoAnswered(agent); }, failures);
  std::printf(
      "  oxa agent:               %6d requests    in %6.2f s = %8.0f per second"
      " (%.0f%% of the ceiling); %d answered correctly\n",
      requests, agent_s, requests / agent_s, 100.0 * ceiling_s / agent_s, requests - failures);
  if (failures > 0) status = 1;

  std::printf("idle flood: %d silent connections while %d clients request (time-out %d ms)\n",
              kSilent, kFloodClients, kIdleTimeoutMs);
  WaitUntil(10000, [&] { return StatusField(pid, "Threads") == 1; });
  PrintFigures("before", pid);
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    String error;
    const int fd = ConnectTcp("127.0.0.1", agent.port(), 10000, error);
    if (fd < 0) {
      std::fprintf(stderr, "silent connection %d: %s\n", i, error.SetZero().Data());
      status = 1;
      break;
    }
    silent.push_back(fd);
  }
  WaitUntil(5000, [&] { return StatusField(pid, "Threads") > kSilent; });
  const int flood_requests = kFloodClients * kFloodRequestsEach;
  (void)RunClients(
      kFloodClients, flood_requests, [&] { return GetInfoAnswered(agent); }, failures);
  PrintFigures("during", pid);
  std::printf("          %d of %d requests answered\n", flood_requests - failures, flood_requests);
  if (failures > 0) status = 1;
  int closed = 0;
  for (int fd : silent) {
    char c;
    if (WaitReadable(fd, kIdleTimeoutMs + 10000) == 1 && RecvSome(fd, &c, 1) == 0) ++closed;
    close(fd);
  }
  WaitUntil(10000, [&] { return StatusField(pid, "Threads") == 1; });
  PrintFigures("after", pid);
  std::printf("          %d of %zu silent connections closed by the idle time-out\n", closed,
              silent.size());
  if (closed != static_cast<int>(silent.size())) status = 1;
  return status;
}
