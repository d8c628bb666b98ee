// SPDX-License-Identifier: Apache-2.0
// Small TCP and UDP servers on 127.0.0.1 (or ::1) for the network tests. Each serves
// from its own thread until it is destroyed; every wait is bounded.
#ifndef OXA_TESTS_NET_LOOPBACK_SERVERS_H_
#define OXA_TESTS_NET_LOOPBACK_SERVERS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

constexpr int kPollMs = 20;

inline sockaddr_in Address(const char* ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = inet_addr(ip);
  return a;
}

// A socket of type bound to ip:port (0: any free port), or -1. ip is a
// dotted or an IPv6 address.
inline int BoundSocket(int type, const char* ip = "127.0.0.1", int port = 0) {
  sockaddr_storage a{};
  socklen_t len = sizeof(sockaddr_in);
  if (std::string(ip).find(':') != std::string::npos) {
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, ip, &six.sin6_addr) != 1) return -1;
    std::memcpy(&a, &six, sizeof six);
    len = sizeof six;
  } else {
    const sockaddr_in four = Address(ip, port);
    std::memcpy(&a, &four, sizeof four);
  }
  const int fd = socket(a.ss_family, type, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline int PortOf(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// Whether this machine has the IPv6 loopback address ::1 to bind to.
inline bool HasIpv6Loopback() {
  const int fd = BoundSocket(SOCK_STREAM, "::1");
  if (fd < 0) return false;
  close(fd);
  return true;
}

inline bool WaitFor(int timeout_ms, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// 1 when fd turns readable within kPollMs.
inline bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, kPollMs) > 0;
}

// The common part of both servers: a socket, a thread, what was received.
class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  int port() const { return port_; }
  bool ok() const { return fd_ >= 0; }

 protected:
  explicit Server(int fd) : fd_(fd), port_(fd >= 0 ? PortOf(fd) : 0) {}
  ~Server() {
    Stop();
    if (fd_ >= 0) close(fd_);
  }
  void Run(std::function<void()> body) { thread_ = std::thread(std::move(body)); }
  // Ends the thread; a subclass calls it first in its destructor, before
  // its own members go.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards what the subclass records

 private:
  std::thread thread_;
};

// A TCP service that takes one connection at a time.
class TcpServer : public Server {
 public:
  enum class Mode {
    kGreeter,  // sends the greeting on connection, then reads until the peer closes
    kSilent,   // reads until the peer closes, never writes
    kCloser,   // closes each connection at once
    kEcho,     // sends back whatever it reads
  };
  // A greeter waits greet_delay_ms after each connection before it greets.
  explicit TcpServer(Mode mode, std::string greeting = "", int greet_delay_ms = 0,
                     const char* ip = "127.0.0.1")
      : Server(BoundSocket(SOCK_STREAM, ip)),
        mode_(mode),
        greeting_(std::move(greeting)),
        greet_delay_ms_(greet_delay_ms) {
    if (fd_ < 0 || listen(fd_, 8) != 0) return;
    Run([this] { Serve(); });
  }
  ~TcpServer() { Stop(); }

  std::string received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  int connections() const { return connections_; }
  // Waits until at least n bytes have arrived over all connections.
  bool WaitReceived(size_t n, int timeout_ms = 5000) const {
    return WaitFor(timeout_ms, [&] { return received().size() >= n; });
  }
  bool WaitConnections(int n, int timeout_ms = 5000) const {
    return WaitFor(timeout_ms, [&] { return connections_ >= n; });
  }

 private:
  void Serve() {
    while (!stop_) {
      if (!Readable(fd_)) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      if (mode_ != Mode::kCloser) Talk(c);
      close(c);
    }
  }
  void Talk(int c) {
    if (mode_ == Mode::kGreeter) {
      std::this_thread::sleep_for(std::chrono::milliseconds(greet_delay_ms_));
      send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    }
    char buf[4096];
    while (!stop_) {
      if (!Readable(c)) continue;
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<size_t>(n));
      }
      if (mode_ == Mode::kEcho) send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
  }

  const Mode mode_;
  const std::string greeting_;
  const int greet_delay_ms_;
  std::string received_;
  std::atomic<int> connections_{0};
};

// A UDP service that records every datagram and may answer it.
class UdpServer : public Server {
 public:
  enum class Mode {
    kSilent,          // never answers
    kEcho,            // answers each datagram with "echo:" + it
    kForeignPort,     // answers only from another port of the same address
    kForeignAddress,  // answers only from 127.0.0.2, same port
    kForeignThenEcho  // a foreign answer first, then the echo
  };
  explicit UdpServer(Mode mode, const char* ip = "127.0.0.1")
      : Server(BoundSocket(SOCK_DGRAM, ip)), mode_(mode) {
    if (fd_ < 0) return;
    foreign_ = mode == Mode::kForeignAddress ? BoundSocket(SOCK_DGRAM, "127.0.0.2", port_)
                                             : BoundSocket(SOCK_DGRAM, ip);
    Run([this] { Serve(); });
  }
  ~UdpServer() {
    Stop();
    if (foreign_ >= 0) close(foreign_);
  }
  bool ok() const { return Server::ok() && foreign_ >= 0; }

  std::vector<std::string> datagrams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return datagrams_;
  }
  bool WaitDatagrams(size_t n, int timeout_ms = 5000) const {
    return WaitFor(timeout_ms, [&] { return datagrams().size() >= n; });
  }

 private:
  void Serve() {
    char buf[65536];
    while (!stop_) {
      if (!Readable(fd_)) continue;
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      const std::string datagram(buf, static_cast<size_t>(n));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        datagrams_.push_back(datagram);
      }
      Answer(datagram, from, len);
    }
  }
  void Answer(const std::string& datagram, const sockaddr_storage& to, socklen_t to_len) {
    const std::string echo = "echo:" + datagram;
    const std::string foreign = "foreign:" + datagram;
    const sockaddr* peer = reinterpret_cast<const sockaddr*>(&to);
    switch (mode_) {
      case Mode::kSilent:
        return;
      case Mode::kEcho:
        sendto(fd_, echo.data(), echo.size(), 0, peer, to_len);
        return;
      case Mode::kForeignPort:
      case Mode::kForeignAddress:
        sendto(foreign_, foreign.data(), foreign.size(), 0, peer, to_len);
        return;
      case Mode::kForeignThenEcho:
        sendto(foreign_, foreign.data(), foreign.size(), 0, peer, to_len);
        // Lets the foreign datagram arrive first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sendto(fd_, echo.data(), echo.size(), 0, peer, to_len);
        return;
    }
  }

  const Mode mode_;
  int foreign_ = -1;
  std::vector<std::string> datagrams_;
};

// A TCP port on 127.0.0.1 that refuses connections: bound, not listening.
class ClosedTcpPort {
 public:
  ClosedTcpPort() : fd_(BoundSocket(SOCK_STREAM)) {}
  ~ClosedTcpPort() {
    if (fd_ >= 0) close(fd_);
  }
  ClosedTcpPort(const ClosedTcpPort&) = delete;
  ClosedTcpPort& operator=(const ClosedTcpPort&) = delete;
  bool ok() const { return fd_ >= 0; }
  int port() const { return PortOf(fd_); }

 private:
  int fd_;
};

// A TCP port on 127.0.0.1 whose accept queue is full, so that the system
// drops further connection requests and a connect does not complete.
class UnansweredTcpPort {
 public:
  UnansweredTcpPort() : listener_(BoundSocket(SOCK_STREAM)) {
    if (listener_ < 0 || listen(listener_, 0) != 0) return;
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Address("127.0.0.1", PortOf(listener_));
    if (connect(filler_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      close(filler_);
      filler_ = -1;
    }
  }
  ~UnansweredTcpPort() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
  }
  UnansweredTcpPort(const UnansweredTcpPort&) = delete;
  UnansweredTcpPort& operator=(const UnansweredTcpPort&) = delete;
  bool ok() const { return filler_ >= 0; }
  int port() const { return PortOf(listener_); }

 private:
  int listener_;
  int filler_ = -1;
};

}  // namespace loopback

#endif  // OXA_TESTS_NET_LOOPBACK_SERVERS_H_
