// SPDX-License-Identifier: Apache-2.0
// Figures of the real agent under load on the loopback, each beside a minimal
// server measured in the same run: one thread a core, each of which accepts
// a connection, reads one whole request packet, sends a canned reply and
// closes. The
// canned reply is a real "GetInfo" reply of the agent, so that the clients
// do the same work against both servers: encipher a request under a fresh
// session key, connect, send it, read the whole reply and decipher it.
//
//  1. throughput, one request per connection, with 16 clients and with one:
//     requests per second, p50 and p99 latency, and the agent's CPU time
//     (utime + stime) per request, beside the cipher's share of it timed on
//     its own;
//  2. 10,000 silent connections (fewer when the hard descriptor limit is
//     lower): the agent's threads and resident memory while it holds them,
//     and the latency of "GetInfo" meanwhile;
//  3. 300 slow senders that announce 1 MiB and send a byte every half second:
//     every live "GetInfo" answered, each slow connection closed by the
//     whole-request deadline, the agent's threads.
// Every figure is printed beside its goal. Exits 1 when a request went
// unanswered or was answered wrongly, or a bound of 2 or 3 was missed; the
// throughput goals are reported only, as they depend on the machine's load.
//
//  4. the replay memory's file: requests per second of the agent keeping its
//     memory of session keys in its file, beside the same agent without the
//     file, goal within 5 %.
//
//   load_bench [requests [quick|replayfile]]
// requests: of each 16-client run (default 20000); quick: the throughput runs
// only (1 and 4); replayfile: 4 only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/socket_io.h"
#include "protocol/client_packet.h"
#include "protocol/packet.h"
#include "tests/e2e/agent_process.h"
#include "tools/oxaq/client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSilentWanted = 10000;
constexpr int kSlowSenders = 300;
constexpr int kSlowAnnounced = 1 << 20;
constexpr int kSlowIntervalMs = 500;
constexpr int kGraceMs = 30000;         // the agent's whole-request deadline
constexpr int kDeadlineSlackMs = 5000;  // allowed beyond it for the close to arrive
constexpr int kMaxThreads = 32;
constexpr long kMaxResidentKb = 64 * 1024;
constexpr double kMaxHeldP99Us = 10000;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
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

long ThreadCpuNs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

// utime + stime of the process in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the command: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool WaitUntil(int timeout_ms, const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A blocking loopback connection, or -1.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The whole reply packet as it came, or empty.
String ReadPacket(int fd) {
  String packet;
  char buf[4096];
  for (;;) {
    const long want = ReplyPacketLength(packet);
    if (want >= 0 && packet.Length() >= want) return packet;
    if (WaitReadable(fd, 10000) != 1) return String();
    const ssize_t n = RecvSome(fd, buf, sizeof buf);
    if (n <= 0) return String();
    packet.AddData(buf, static_cast<int>(n));
  }
}

// A fresh session key from a generator of the thread's own: the system's
// random source costs a few system calls a request, which would count
// against both servers alike and hide what they cost.
String SessionKey() {
  thread_local std::mt19937_64 random(std::random_device{}());
  String key;
  key.SetLength(16);
  for (int i = 0; i < 16; i += 8) {
    const uint64_t bits = random();
    std::memcpy(key.Data() + i, &bits, 8);
  }
  return key;
}

// What a client of either server does for one request, as the monitoring
// server would: encipher it under a fresh session key, connect, send, read
// the whole reply packet and decipher it; the reply must be the agent's
// "200" with its name. The reply is enciphered with the request's own key by
// the agent, with the canned reply's key by the minimal server.
struct Client {
  int port;
  String password;
  bool canned;
  String canned_key;

  bool Once() const {
    const String key = SessionKey();
    const String packet = BuildRequestPacket(BuildRequestText("GetInfo", {}), key, password);
    const int fd = Connect(port);
    if (fd < 0) return false;
    SocketCloser closer(fd);
    if (!SendAll(fd, packet.Data(), static_cast<size_t>(packet.Length()))) return false;
    String text;
    if (!OpenReplyPacket(ReadPacket(fd), canned ? canned_key : key, text)) return false;
    const Reply reply = SplitReply(text);
    return reply.code == "200" && AgentProcess::Field(reply, "AgentName") == "ZY Tervane";
  }
};

struct RunFigures {
  int requests = 0;
  int failures = 0;
  double seconds = 0;
  double p50_us = 0;
  double p99_us = 0;
  double per_second() const { return requests / seconds; }
};

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
  return v[at];
}

RunFigures Run(const Client& client, int clients, int total) {
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::mutex mutex;
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(total));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      while (next++ < total) {
        const auto begun = Clock::now();
        if (!client.Once()) ++failed;
        mine.push_back(Micros(Clock::now() - begun));
      }
      std::lock_guard<std::mutex> lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& t : threads) t.join();
  RunFigures f;
  f.seconds = Seconds(Clock::now() - start);
  f.requests = total;
  f.failures = failed;
  f.p50_us = Percentile(latencies, 0.50);
  f.p99_us = Percentile(latencies, 0.99);
  return f;
}

// The minimal server: accept, read one whole request packet, send the canned
// reply, close; one thread a core, each accepting on a socket of its own
// bound to the same port (SO_REUSEPORT), so that the kernel spreads the
// connections over them as evenly as it can, and accepting a connection only
// once its first bytes are in (TCP_DEFER_ACCEPT).
class MinimalServer {
 public:
  explicit MinimalServer(const String& reply) : reply_(reply) {
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    for (int t = 0; t < threads; ++t) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port_));
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 512) != 0) {
        close(fd);
        break;
      }
      // As the agent does: a connection is accepted with its request.
      const int defer_s = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_s, sizeof defer_s);
      socklen_t len = sizeof a;
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
      fds_.push_back(fd);
    }
    cpu_ns_ = std::vector<std::atomic<long>>(fds_.size());
    for (size_t t = 0; t < fds_.size(); ++t) threads_.emplace_back([this, t] { Serve(t); });
  }
  ~MinimalServer() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
    for (int fd : fds_) close(fd);
  }
  int port() const { return port_; }
  int threads() const { return static_cast<int>(fds_.size()); }
  // CPU time of the serving threads so far.
  double CpuSeconds() const {
    long ns = 0;
    for (const std::atomic<long>& c : cpu_ns_) ns += c.load();
    return ns / 1e9;
  }

 private:
  void Serve(size_t t) {
    const int fd = fds_[t];
    const long start = ThreadCpuNs();
    char buf[4096];
    while (!stop_) {
      if (WaitReadable(fd, 100) != 1) continue;
      const int c = accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      long held = 0;
      long want = -1;
      unsigned char head[4];
      while (want < 0 || held < want) {
        const ssize_t n = RecvSome(c, buf, sizeof buf);
        if (n <= 0) break;
        for (long i = held; i < 4 && i < held + n; ++i)
          head[i] = static_cast<unsigned char>(buf[i - held]);
        held += n;
        if (want < 0 && held >= 4) {
          want = 4 + static_cast<long>(head[0] | head[1] << 8 | head[2] << 16 | head[3] << 24);
        }
      }
      // As the agent does: the reply leaves with the FIN.
      (void)SendLastWithin(c, reply_.Data(), static_cast<size_t>(reply_.Length()), -1);
      close(c);
      cpu_ns_[t] = ThreadCpuNs() - start;
    }
  }

  String reply_;
  std::vector<int> fds_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::atomic<long>> cpu_ns_;
  std::vector<std::thread> threads_;
};

// The cipher work the agent does for one request packet of request_bytes and
// its reply of reply_bytes, timed here on one thread: the session key's
// schedule and CFB-8 over both. No server can spend less per request than
// this beside what the minimal server spends.
double CipherMicros(int request_bytes, int reply_bytes) {
  constexpr int kRounds = 2000;
  String request, reply;
  request.SetLength(request_bytes);
  reply.SetLength(reply_bytes);
  std::memset(request.Data(), 'q', static_cast<size_t>(request_bytes));
  std::memset(reply.Data(), 'r', static_cast<size_t>(reply_bytes));
  const String key = RandomSessionKey();
  long sink = 0;
  const long start = ThreadCpuNs();
  for (int i = 0; i < kRounds; ++i) {
    const CipherKey cipher(key);
    sink += cipher.Decode(request).Length() + cipher.Encode(reply, 0).Length();
  }
  const double us = (ThreadCpuNs() - start) / 1e3 / kRounds;
  return sink > 0 ? us : 0;
}

const char* Verdict(bool met) {
  return met ? "met" : "MISSED";
}

// 1: throughput and latency beside the minimal server; returns the number of
// unanswered requests.
int Throughput(const AgentProcess& agent, int requests) {
  const String canned_key = RandomSessionKey();
  String canned;
  {
    const int fd = Connect(agent.port());
    const String packet =
        BuildRequestPacket(BuildRequestText("GetInfo", {}), canned_key, agent.password().c_str());
    if (fd >= 0 && SendAll(fd, packet.Data(), static_cast<size_t>(packet.Length()))) {
      canned = ReadPacket(fd);
    }
    if (fd >= 0) close(fd);
  }
  if (canned.Length() == 0) {
    std::fprintf(stderr, "no reply to capture from the agent\n");
    return 1;
  }
  MinimalServer minimal(canned);
  const Client to_minimal{minimal.port(), agent.password().c_str(), true, canned_key};
  const Client to_agent{agent.port(), agent.password().c_str(), false, String()};
  const int single = std::max(requests / 8, 500);

  // Warm-up, then the better of two rounds each, taken in turn so that a
  // change in the machine's load hits both servers alike.
  (void)Run(to_minimal, 16, requests / 10);
  (void)Run(to_agent, 16, requests / 10);
  RunFigures m16, a16, m1, a1;
  double cpu_s = 0, minimal_cpu_s = 0;
  int cpu_requests = 0;
  int failures = 0;
  for (int round = 0; round < 2; ++round) {
    const double minimal_before = minimal.CpuSeconds();
    const RunFigures m = Run(to_minimal, 16, requests);
    minimal_cpu_s += minimal.CpuSeconds() - minimal_before;
    const double cpu_before = CpuSeconds(agent.pid());
    const RunFigures a = Run(to_agent, 16, requests);
    cpu_s += CpuSeconds(agent.pid()) - cpu_before;
    cpu_requests += a.requests;
    const RunFigures m_1 = Run(to_minimal, 1, single);
    const RunFigures a_1 = Run(to_agent, 1, single);
    failures += m.failures + a.failures + m_1.failures + a_1.failures;
    if (round == 0 || m.per_second() > m16.per_second()) m16 = m;
    if (round == 0 || a.per_second() > a16.per_second()) a16 = a;
    if (round == 0 || m_1.per_second() > m1.per_second()) m1 = m_1;
    if (round == 0 || a_1.per_second() > a1.per_second()) a1 = a_1;
  }
  const double cpu_us = 1e6 * cpu_s / cpu_requests;
  const double minimal_cpu_us = 1e6 * minimal_cpu_s / cpu_requests;

  std::printf(
      "1. one \"GetInfo\" per connection (best of 2 rounds; %d requests at 16 clients,"
      " %d at 1)\n",
      requests, single);
  std::printf("   %-28s %12s %12s %8s   %s\n", "", "agent", "minimal", "ratio", "goal");
  std::printf("   %-28s %12s %12d\n", "accepting threads", "", minimal.threads());
  std::printf("   %-28s %12.0f %12.0f %7.2fx   >= 0.80x %s\n", "requests/s, 16 clients",
              a16.per_second(), m16.per_second(), a16.per_second() / m16.per_second(),
              Verdict(a16.per_second() >= 0.8 * m16.per_second()));
  std::printf("   %-28s %12.0f %12.0f %7.2fx   >= 0.60x %s\n", "requests/s, 1 client",
              a1.per_second(), m1.per_second(), a1.per_second() / m1.per_second(),
              Verdict(a1.per_second() >= 0.6 * m1.per_second()));
  std::printf("   %-28s %12.0f %12.0f %7.2fx\n", "p50 latency us, 16 clients", a16.p50_us,
              m16.p50_us, a16.p50_us / m16.p50_us);
  std::printf("   %-28s %12.0f %12.0f %7.2fx   <= 1.50x %s\n", "p99 latency us, 16 clients",
              a16.p99_us, m16.p99_us, a16.p99_us / m16.p99_us,
              Verdict(a16.p99_us <= 1.5 * m16.p99_us));
  std::printf("   %-28s %12.0f %12.0f %7.2fx\n", "p50 latency us, 1 client", a1.p50_us, m1.p50_us,
              a1.p50_us / m1.p50_us);
  std::printf("   %-28s %12.1f %12.1f %7.2fx   agent <= 100 us %s\n", "CPU us per request", cpu_us,
              minimal_cpu_us, cpu_us / minimal_cpu_us, Verdict(cpu_us <= 100));
  const int request_bytes =
      BuildRequestPacket(BuildRequestText("GetInfo", {}), canned_key, agent.password().c_str())
          .Length();
  const double cipher_us = CipherMicros(request_bytes, canned.Length());
  std::printf("   %-28s %12.1f %12s %8s   the cipher, %d + %d bytes through CFB-8\n",
              "  of which the cipher", cipher_us, "", "", request_bytes, canned.Length());
  std::printf("   %-28s %12.1f %12s %8s   the minimal server's CPU + the cipher\n", "  floor",
              minimal_cpu_us + cipher_us, "", "");
  std::printf("   unanswered or wrong: %d\n", failures);
  return failures;
}

struct Held {
  long threads = 0;
  long rss_kb = 0;
};

// 2: silent connections held while "GetInfo" is answered.
int SilentConnections(const AgentProcess& agent, int silent_count) {
  const pid_t pid = agent.pid();
  std::vector<int> silent;
  for (int i = 0; i < silent_count; ++i) {
    const int fd = Connect(agent.port());
    if (fd < 0) break;
    silent.push_back(fd);
  }
  // Every one of them accepted: the agent holds a descriptor for each.
  const int opened = static_cast<int>(silent.size());
  Reply reply;
  WaitUntil(20000, [&] {
    return agent.Request("GetInfo", {}, reply) &&
           std::atoi(AgentProcess::Field(reply, "ActiveConnections").c_str()) > opened;
  });
  const Held held{StatusField(pid, "Threads"), StatusField(pid, "VmRSS")};
  const Client to_agent{agent.port(), agent.password().c_str(), false, String()};
  RunFigures live = Run(to_agent, 4, 1000);
  const Held after{std::max(held.threads, StatusField(pid, "Threads")),
                   std::max(held.rss_kb, StatusField(pid, "VmRSS"))};
  for (int fd : silent) close(fd);

  std::printf("2. %d silent connections held (%d wanted)\n", opened, silent_count);
  std::printf("   %-28s %12ld %25s   <= %d %s\n", "agent threads", after.threads, "", kMaxThreads,
              Verdict(after.threads <= kMaxThreads));
  std::printf("   %-28s %12ld %25s   <= %ld %s\n", "agent resident kB", after.rss_kb, "",
              kMaxResidentKb, Verdict(after.rss_kb <= kMaxResidentKb));
  std::printf("   %-28s %12.0f %25s   <= %.0f %s\n", "GetInfo p99 latency us", live.p99_us, "",
              kMaxHeldP99Us, Verdict(live.p99_us <= kMaxHeldP99Us));
  std::printf("   %-28s %12.0f\n", "GetInfo p50 latency us", live.p50_us);
  std::printf("   unanswered or wrong: %d of %d\n", live.failures, live.requests);
  const bool met = opened == silent_count && after.threads <= kMaxThreads &&
                   after.rss_kb <= kMaxResidentKb && live.p99_us <= kMaxHeldP99Us &&
                   live.failures == 0;
  return met ? 0 : 1;
}

// 3: slow senders beside live requests.
int SlowSenders(const AgentProcess& agent) {
  const pid_t pid = agent.pid();
  struct Slow {
    int fd;
    Clock::time_point opened;
    double closed_after_ms = -1;
  };
  std::vector<Slow> slow;
  const unsigned char announce[4] = {
      static_cast<unsigned char>((kSlowAnnounced - 4) & 0xFF),
      static_cast<unsigned char>(((kSlowAnnounced - 4) >> 8) & 0xFF),
      static_cast<unsigned char>(((kSlowAnnounced - 4) >> 16) & 0xFF), 0};
  for (int i = 0; i < kSlowSenders; ++i) {
    // Before the connect, as the agent may take the connection before the
    // announcement's send returns here.
    const Clock::time_point opened = Clock::now();
    const int fd = Connect(agent.port());
    if (fd < 0) break;
    (void)SendAll(fd, announce, sizeof announce);
    slow.push_back({fd, opened});
  }
  std::atomic<bool> done{false};
  std::atomic<long> max_threads{0};
  std::thread sender([&] {
    const auto give_up = Clock::now() + std::chrono::milliseconds(kGraceMs + 3 * kDeadlineSlackMs);
    auto next_byte = Clock::now();
    for (;;) {
      int open = 0;
      std::vector<pollfd> fds;
      std::vector<size_t> which;
      for (size_t i = 0; i < slow.size(); ++i) {
        if (slow[i].closed_after_ms >= 0) continue;
        ++open;
        fds.push_back({slow[i].fd, POLLIN, 0});
        which.push_back(i);
      }
      if (open == 0 || Clock::now() > give_up) break;
      const bool send_now = Clock::now() >= next_byte;
      if (send_now) next_byte += std::chrono::milliseconds(kSlowIntervalMs);
      if (poll(fds.data(), fds.size(), 20) > 0) {
        for (size_t k = 0; k < fds.size(); ++k) {
          if (fds[k].revents == 0) continue;
          char c;
          Slow& s = slow[which[k]];
          if (RecvSome(s.fd, &c, 1) <= 0) {
            s.closed_after_ms = Micros(Clock::now() - s.opened) / 1000;
          }
        }
      }
      if (send_now) {
        for (size_t i : which) {
          if (slow[i].closed_after_ms < 0) (void)!send(slow[i].fd, "x", 1, MSG_NOSIGNAL);
        }
      }
      max_threads = std::max(max_threads.load(), StatusField(pid, "Threads"));
    }
    done = true;
  });
  // Live requests meanwhile, bounded in count and time.
  const Client to_agent{agent.port(), agent.password().c_str(), false, String()};
  int live = 0, live_failed = 0;
  std::vector<double> latencies;
  while (!done && live < 20000) {
    const RunFigures f = Run(to_agent, 4, 200);
    live += f.requests;
    live_failed += f.failures;
    latencies.push_back(f.p99_us);
  }
  sender.join();
  int by_deadline = 0, early = 0, late = 0;
  double first_ms = -1;
  for (const Slow& s : slow) {
    close(s.fd);
    if (s.closed_after_ms >= 0 && (first_ms < 0 || s.closed_after_ms < first_ms)) {
      first_ms = s.closed_after_ms;
    }
    if (s.closed_after_ms < 0 || s.closed_after_ms > kGraceMs + kDeadlineSlackMs) {
      ++late;
    } else if (s.closed_after_ms < kGraceMs) {
      ++early;
    } else {
      ++by_deadline;
    }
  }
  const double worst_p99 =
      latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  std::printf("3. %zu slow senders (1 MiB announced, a byte every %d ms) beside live requests\n",
              slow.size(), kSlowIntervalMs);
  std::printf("   %-28s %12d of %-10d   all %s\n", "live GetInfo answered", live - live_failed,
              live, Verdict(live_failed == 0));
  std::printf("   %-28s %12d of %-10zu   all %s (%d early, %d late or never)\n",
              "closed by the 30 s deadline", by_deadline, slow.size(),
              Verdict(by_deadline == static_cast<int>(slow.size())), early, late);
  std::printf("   %-28s %12.1f\n", "first closed after ms", first_ms);
  std::printf("   %-28s %12ld %25s   <= %d %s\n", "agent threads, most seen", max_threads.load(),
              "", kMaxThreads, Verdict(max_threads <= kMaxThreads));
  std::printf("   %-28s %12.0f\n", "worst GetInfo p99 us", worst_p99);
  const bool met = live_failed == 0 && by_deadline == static_cast<int>(slow.size()) &&
                   slow.size() == static_cast<size_t>(kSlowSenders) && max_threads <= kMaxThreads;
  return met ? 0 : 1;
}

// 4: the replay memory's file. The same agent twice, one keeping its memory
// of session keys in oxa.replay (each request writes 24 bytes into the
// system's cache), one with a folder in the file's place, so that its memory
// lives only in the process. Rounds alternate between the two.
int ReplayFile(int requests) {
  constexpr int kReplayRounds = 5;
  AgentProcess with_file;
  AgentProcess without_file;
  for (AgentProcess* a : {&with_file, &without_file}) {
    a->config["logsuccess"] = "0";
    a->config["timeout"] = "4000";
  }
  if (mkdir(without_file.Path("oxa.replay").c_str(), 0700) != 0 || !with_file.StartDaemon() ||
      !without_file.StartDaemon()) {
    std::fprintf(stderr, "the agents did not start\n");
    return 1;
  }
  const bool kept = Contains(ReadFile(with_file.Path("bad.log")), "Replay memory") == false;
  const bool not_kept = Contains(ReadFile(without_file.Path("bad.log")), "Replay memory not kept");
  const Client to_file{with_file.port(), with_file.password().c_str(), false, String()};
  const Client to_memory{without_file.port(), without_file.password().c_str(), false, String()};
  (void)Run(to_file, 16, requests / 10);
  (void)Run(to_memory, 16, requests / 10);
  RunFigures best_file, best_memory;
  int failures = 0;
  for (int round = 0; round < kReplayRounds; ++round) {
    const RunFigures f = round % 2 == 0 ? Run(to_file, 16, requests) : Run(to_memory, 16, requests);
    const RunFigures m = round % 2 == 0 ? Run(to_memory, 16, requests) : Run(to_file, 16, requests);
    const RunFigures& file_run = round % 2 == 0 ? f : m;
    const RunFigures& memory_run = round % 2 == 0 ? m : f;
    failures += f.failures + m.failures;
    if (round == 0 || file_run.per_second() > best_file.per_second()) best_file = file_run;
    if (round == 0 || memory_run.per_second() > best_memory.per_second()) best_memory = memory_run;
  }
  struct stat st {};
  stat(with_file.Path("oxa.replay").c_str(), &st);
  const double ratio = best_file.per_second() / best_memory.per_second();
  std::printf("4. the replay memory's file (best of %d rounds of %d requests, 16 clients)\n",
              kReplayRounds, requests);
  std::printf("   %-28s %12s %12s %8s   %s\n", "", "file", "no file", "ratio", "goal");
  std::printf("   %-28s %12.0f %12.0f %7.2fx   >= 0.95x %s\n", "requests/s", best_file.per_second(),
              best_memory.per_second(), ratio, Verdict(ratio >= 0.95));
  std::printf("   %-28s %12.0f %12.0f %7.2fx\n", "p99 latency us", best_file.p99_us,
              best_memory.p99_us, best_file.p99_us / best_memory.p99_us);
  std::printf("   %-28s %12lld %12s   <= 12 MiB + 32 %s\n", "file bytes",
              static_cast<long long>(st.st_size), "-", Verdict(st.st_size <= (12 << 20) + 32));
  std::printf("   unanswered or wrong: %d%s\n", failures,
              kept && not_kept ? "" : "  (the file was not kept as intended)");
  return failures == 0 && kept && not_kept ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
  const bool quick = argc > 2 && std::string(argv[2]) == "quick";
  const bool replay_only = argc > 2 && std::string(argv[2]) == "replayfile";
  if (requests <= 0) {
    std::fprintf(stderr, "usage: load_bench [requests [quick]]\n");
    return 2;
  }
  // The silent connections need a descriptor each, here and in the agent,
  // which inherits the limit and raises its own soft limit likewise.
  rlimit r;
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  getrlimit(RLIMIT_NOFILE, &r);
  const long spare = 512;
  const int silent =
      r.rlim_cur == RLIM_INFINITY || static_cast<long>(r.rlim_cur) > kSilentWanted + spare
          ? kSilentWanted
          : static_cast<int>(static_cast<long>(r.rlim_cur) - spare);

  if (replay_only) return ReplayFile(requests);
  AgentProcess agent;
  agent.config["logsuccess"] = "0";  // as shipped
  agent.config["timeout"] = "4000";  // as shipped
  if (!agent.StartDaemon()) {
    std::fprintf(stderr, "the agent did not start:\n%s\n", agent.console().c_str());
    return 1;
  }
  std::printf(
      "oxa load on the loopback; the minimal server accepts, reads one packet, sends a\n"
      "canned \"GetInfo\" reply and closes; figures depend on the machine's other load\n");
  int status = Throughput(agent, requests) > 0 ? 1 : 0;
  if (!quick && SilentConnections(agent, silent) != 0) status = 1;
  if (!quick && SlowSenders(agent) != 0) status = 1;
  if (ReplayFile(requests) != 0) status = 1;
  return status;
}
