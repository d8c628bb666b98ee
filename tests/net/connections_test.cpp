// SPDX-License-Identifier: Apache-2.0
#include "net/connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/syserr.h"
#include "loopback_servers.h"
#include "tests/support/text.h"

namespace {

using loopback::ClosedTcpPort;
using loopback::TcpServer;
using loopback::UdpServer;
using loopback::UnansweredTcpPort;

// A name under the reserved .invalid domain (RFC 2606) with an empty label: it
// never resolves, and the resolver refuses it before asking any name server,
// so the tests send nothing off this machine.
constexpr const char* kUnresolvable = "no..host.invalid";
constexpr const char* kGreeting = "220 ready\r\nsecond line\r\n";

std::string SystemText(int errnum) {
  return Str(GetErrorStr(errnum));
}

unsigned Ip(const char* dotted) {
  return inet_addr(dotted);
}

TEST(GetHostIPTest, DottedAddressesAndNames) {
  struct Case {
    const char* host;
    const char* ip;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.0.0.1", "10.0.0.1"},  // converted, never looked up or reached
      {"127.1", "127.0.0.1"},    // the shorthand forms of a dotted address
      {"localhost", "127.0.0.1"},
      // Converts to the same value as an invalid text, so it goes to the
      // name lookup, which knows it as a numeric address.
      {"255.255.255.255", "255.255.255.255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    unsigned ip = 0;
    String error("untouched");
    ASSERT_EQ(GetHostIP(c.host, &ip, error), 1);
    EXPECT_EQ(ip, Ip(c.ip));
  }
}

TEST(GetHostIPTest, UnresolvableHostsFail) {
  for (const char* host : {kUnresolvable, "", "no..such host.invalid"}) {
    SCOPED_TRACE(host);
    unsigned ip = 7;
    String error;
    EXPECT_EQ(GetHostIP(host, &ip, error), kNetResolveFailed);
    EXPECT_EQ(Str(error), "Cannot resolve server name to IP address");
    EXPECT_EQ(ip, 7u);
  }
}

TEST(GethostbynameTest, CopiesTheAnswerIntoTheCallersBuffer) {
  hostent entry{};
  char buf[kHostBufferSize];
  hostent* out = nullptr;
  int err = -1;
  ASSERT_EQ(oxa::gethostbyname_r("localhost", &entry, buf, sizeof buf, &out, &err), 0);
  EXPECT_EQ(out, &entry);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(entry.h_addrtype, AF_INET);
  EXPECT_EQ(entry.h_length, 4);
  ASSERT_NE(entry.h_addr_list[0], nullptr);
  unsigned first;
  std::memcpy(&first, entry.h_addr_list[0], 4);
  EXPECT_EQ(first, Ip("127.0.0.1"));
  ASSERT_NE(entry.h_aliases, nullptr);
  EXPECT_EQ(entry.h_aliases[0], nullptr);
  // Everything the entry points to lives in buf, so no other lookup can change it.
  const auto inside = [&](const void* p) {
    return static_cast<const char*>(p) >= buf && static_cast<const char*>(p) < buf + sizeof buf;
  };
  EXPECT_TRUE(inside(entry.h_name));
  EXPECT_TRUE(inside(entry.h_aliases));
  EXPECT_TRUE(inside(entry.h_addr_list));
  EXPECT_TRUE(inside(entry.h_addr_list[0]));
  EXPECT_STRNE(entry.h_name, "");
}

TEST(GethostbynameTest, Failures) {
  struct Case {
    const char* name;
    unsigned buflen;
    int err;
  };
  const Case cases[] = {
      {kUnresolvable, kHostBufferSize, HOST_NOT_FOUND},
      {"localhost", 16, ERANGE},  // not even the name and one address fit
      {"localhost", 0, ERANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " in " << c.buflen << " bytes");
    hostent entry{};
    char buf[kHostBufferSize];
    hostent* out = &entry;
    int err = 0;
    EXPECT_EQ(oxa::gethostbyname_r(c.name, &entry, buf, c.buflen, &out, &err), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, c.err);
  }
}

TEST(IP2StringTest, DottedForms) {
  const char* cases[] = {"127.0.0.1", "0.0.0.0", "10.1.2.3", "255.255.255.255"};
  for (const char* dotted : cases) {
    SCOPED_TRACE(dotted);
    EXPECT_EQ(Str(IP2String(Ip(dotted))), dotted);
  }
}

TEST(GetMyIPTest, IsTheAddressOfThisHostsName) {
  char name[256] = {0};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) {
    EXPECT_EQ(GetMyIP(), 0u);
    return;
  }
  const unsigned expected = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  EXPECT_EQ(GetMyIP(), expected);
}

// The servers every connection test may aim at, by role.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(greeter_.ok() && silent_.ok() && closer_.ok() && echo_.ok());
    ASSERT_TRUE(closed_.ok() && unanswered_.ok());
  }
  enum Target { kGreeter, kSilent, kCloser, kEcho, kClosed, kUnanswered, kNoHost };
  const char* Host(Target t) const { return t == kNoHost ? kUnresolvable : "127.0.0.1"; }
  int Port(Target t) const {
    switch (t) {
      case kGreeter:
        return greeter_.port();
      case kSilent:
        return silent_.port();
      case kCloser:
        return closer_.port();
      case kEcho:
        return echo_.port();
      case kClosed:
        return closed_.port();
      case kUnanswered:
        return unanswered_.port();
      case kNoHost:
        break;
    }
    return 1;
  }

  TcpServer greeter_{TcpServer::Mode::kGreeter, kGreeting};
  TcpServer silent_{TcpServer::Mode::kSilent};
  TcpServer closer_{TcpServer::Mode::kCloser};
  TcpServer echo_{TcpServer::Mode::kEcho};
  ClosedTcpPort closed_;
  UnansweredTcpPort unanswered_;
};

TEST_F(ConnectTest, PerformConnectResults) {
  struct Case {
    Target target;
    int timeout_ms;
    int code;
    std::string error;
    bool socket_made;
  };
  const Case cases[] = {
      {kGreeter, 1000, kNetConnected, "", true},
      {kGreeter, 0, kNetConnected, "", true},
      {kClosed, 1000, kNetConnectFailed, SystemText(ECONNREFUSED), true},
      {kClosed, 0, kNetConnectFailed, SystemText(ECONNREFUSED), true},
      {kUnanswered, 300, kNetTimeout, "Timeout", true},
      {kGreeter, -1, kNetConnectFailed, SystemText(EINVAL), true},
      {kNoHost, 1000, kNetResolveFailed, "Cannot resolve server name to IP address", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << ", limit " << c.timeout_ms);
    int sock = -2;
    String error("stale");
    EXPECT_EQ(PerformConnect(sock, Host(c.target), Port(c.target), c.timeout_ms, error), c.code);
    EXPECT_EQ(Str(error), c.error);
    EXPECT_EQ(sock >= 0, c.socket_made);
    if (sock >= 0) {
      // A connection with a time limit leaves the socket non-blocking.
      const bool nonblocking = (fcntl(sock, F_GETFL) & O_NONBLOCK) != 0;
      EXPECT_EQ(nonblocking, c.timeout_ms != 0);
      close(sock);
    }
    // TCPConnect reports the same and keeps no socket.
    String error2("stale");
    EXPECT_EQ(TCPConnect(Host(c.target), Port(c.target), c.timeout_ms, error2), c.code);
    EXPECT_EQ(Str(error2), c.error);
  }
}

TEST_F(ConnectTest, SendReceiveTCPPacketResults) {
  struct Case {
    Target target;
    std::string data;
    int size;
    int timeout_ms;
    int code;
    std::string received;
    std::string error;
  };
  const std::string greeting = kGreeting;
  const Case cases[] = {
      {kGreeter, "", 100, 2000, static_cast<int>(greeting.size()), greeting, ""},
      {kGreeter, "", 5, 2000, 5, greeting.substr(0, 5), ""},
      // Nothing to receive: connected, 1, without waiting for the greeting.
      {kGreeter, "", 0, 2000, 1, "", ""},
      {kSilent, "hello", 0, 2000, 1, "", ""},
      {kEcho, "ping\r\n", 100, 2000, 6, "ping\r\n", ""},
      {kSilent, "hello", 10, 200, kNetTimeout, "", "Timeout"},
      // Closed by the peer without an answer: 0 like a time-out, but no text.
      {kCloser, "", 10, 2000, 0, "", ""},
      {kClosed, "hello", 10, 2000, kNetConnectFailed, "", SystemText(ECONNREFUSED)},
      {kUnanswered, "hello", 10, 200, kNetTimeout, "", "Timeout"},
      {kNoHost, "hello", 10, 2000, kNetResolveFailed, "",
       "Cannot resolve server name to IP address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "target " << c.target << ", data '" << c.data << "', size " << c.size);
    char buf[256];
    String error("stale");
    const int rc = SendReceiveTCPPacket(Host(c.target), Port(c.target), c.timeout_ms, c.data.data(),
                                        buf, static_cast<int>(c.data.size()), c.size, error);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(Str(error), c.error);
    if (!c.received.empty() && rc > 0) {
      EXPECT_EQ(std::string(buf, rc), c.received);
    }
  }
  EXPECT_TRUE(silent_.WaitReceived(10));
  EXPECT_EQ(silent_.received(), "hellohello");
}

TEST_F(ConnectTest, SendsDataLargerThanTheSocketBuffersWhole) {
  const std::string data(4 << 20, 'x');
  char buf[1];
  String error;
  EXPECT_EQ(SendReceiveTCPPacket("127.0.0.1", silent_.port(), 5000, data.data(), buf,
                                 static_cast<int>(data.size()), 0, error),
            1)
      << Str(error);
  ASSERT_TRUE(silent_.WaitReceived(data.size()));
  EXPECT_EQ(silent_.received(), data);
}

TEST(SendReceiveUDPPacketTest, AnswersAndTimeouts) {
  struct Case {
    UdpServer::Mode mode;
    int size;
    int code;
    std::string received;
    std::string error;
  };
  const Case cases[] = {
      {UdpServer::Mode::kEcho, 100, 9, "echo:ping", ""},
      {UdpServer::Mode::kEcho, 3, 3, "ech", ""},  // a longer datagram is cut to size
      {UdpServer::Mode::kEcho, 0, 4, "", ""},     // nothing to receive: the bytes sent
      {UdpServer::Mode::kSilent, 100, kNetTimeout, "", "Timeout"},
      // Answers from another source never end the wait.
      {UdpServer::Mode::kForeignPort, 100, kNetTimeout, "", "Timeout"},
      {UdpServer::Mode::kForeignAddress, 100, kNetTimeout, "", "Timeout"},
      {UdpServer::Mode::kForeignThenEcho, 100, 9, "echo:ping", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << ", size " << c.size);
    UdpServer server(c.mode);
    ASSERT_TRUE(server.ok());
    char buf[256];
    String error("stale");
    const int rc =
        SendReceiveUDPPacket("127.0.0.1", server.port(), 1, "ping", buf, 4, c.size, error);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(Str(error), c.error);
    if (!c.received.empty() && rc > 0) {
      EXPECT_EQ(std::string(buf, rc), c.received);
    }
    ASSERT_TRUE(server.WaitDatagrams(1));
    EXPECT_EQ(server.datagrams()[0], "ping");
  }
}

TEST(SendReceiveUDPPacketTest, Failures) {
  struct Case {
    const char* host;
    int len;
    int code;
    std::string error;
  };
  const Case cases[] = {
      {kUnresolvable, 4, kNetResolveFailed, "Cannot resolve server name to IP address"},
      {"127.0.0.1", 70000, kNetSendFailed, SystemText(EMSGSIZE)},  // above the datagram limit
  };
  UdpServer server(UdpServer::Mode::kSilent);
  ASSERT_TRUE(server.ok());
  const std::string data(70000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.host << ", " << c.len << " bytes");
    char buf[16];
    String error;
    EXPECT_EQ(SendReceiveUDPPacket(c.host, server.port(), 1, data.data(), buf, c.len, 16, error),
              c.code);
    EXPECT_EQ(Str(error), c.error);
  }
}

TEST_F(ConnectTest, SyncSocketOverTcp) {
  TSyncSocket s(SOCK_STREAM);
  EXPECT_EQ(s.Sock, -1);
  EXPECT_EQ(s.Connected(), 0);
  ASSERT_EQ(s.Connect("127.0.0.1", echo_.port(), 0), kNetConnected) << Str(s.LastError);
  EXPECT_EQ(s.Connected(), 1);
  EXPECT_EQ(s.SendBuf("x", 0), 0);
  EXPECT_EQ(s.SendString("line one\nline two\n"), 18);
  String text("stale");
  ASSERT_TRUE(echo_.WaitReceived(18));
  EXPECT_EQ(s.ReadString(text, 2000), 18);
  EXPECT_EQ(Str(text), "line one\nline two\n");
  EXPECT_EQ(Str(s.LastError), "");
  // Nothing more comes.
  EXPECT_EQ(s.ReadString(text, 100), kNetTimeout);
  EXPECT_EQ(Str(s.LastError), "Timeout");
  EXPECT_EQ(Str(text), "");
  s.Disconnect();
  EXPECT_EQ(s.Sock, -1);
  EXPECT_EQ(Str(s.LastError), "");
  EXPECT_EQ(s.Connected(), 0);

  // The peer closing reads as 0 without a text.
  ASSERT_EQ(s.Connect("127.0.0.1", closer_.port(), 1000), kNetConnected);
  EXPECT_EQ(s.ReadString(text, 2000), 0);
  EXPECT_EQ(Str(s.LastError), "");
}

TEST_F(ConnectTest, SyncSocketConnectFailures) {
  struct Case {
    int kind;
    Target target;
    int code;
    std::string error;
  };
  const Case cases[] = {
      {SOCK_STREAM, kClosed, kNetConnectFailed, SystemText(ECONNREFUSED)},
      {SOCK_STREAM, kNoHost, kNetResolveFailed, "Cannot resolve server name to IP address"},
      {SOCK_DGRAM, kNoHost, kNetResolveFailed, "Cannot resolve server name to IP address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", target " << c.target);
    TSyncSocket s(c.kind);
    EXPECT_EQ(s.Connect(Host(c.target), Port(c.target), 0), c.code);
    EXPECT_EQ(Str(s.LastError), c.error);
    EXPECT_EQ(s.Sock, -1);
    EXPECT_EQ(s.Connected(), 0);
  }
}

// A port number outside 0..65535 must not wrap onto a real port (65536 + p
// is p in 16 bits) and report the service there.
TEST_F(ConnectTest, PortsOutsideTheRangeAreRefused) {
  UdpServer udp(UdpServer::Mode::kEcho);
  ASSERT_TRUE(udp.ok());
  const std::string invalid = SystemText(EINVAL);
  struct Case {
    int tcp_port;
    int udp_port;
  };
  const Case cases[] = {
      {greeter_.port() + 65536, udp.port() + 65536},
      {greeter_.port() - 65536, udp.port() - 65536},
      {-1, -1},
  };
  for (const Case& c : cases) {
    const int port = c.tcp_port;
    const int udp_port = c.udp_port;
    SCOPED_TRACE(testing::Message() << "ports " << port << ", " << udp_port);
    int sock = -2;
    String error;
    EXPECT_EQ(PerformConnect(sock, "127.0.0.1", port, 1000, error), kNetConnectFailed);
    EXPECT_EQ(Str(error), invalid);
    EXPECT_EQ(sock, -1);
    EXPECT_EQ(PerformConnect(sock, "127.0.0.1", port, 0, error), kNetConnectFailed);
    EXPECT_EQ(sock, -1);
    char buf[64];
    EXPECT_EQ(SendReceiveTCPPacket("127.0.0.1", port, 1000, "", buf, 0, sizeof buf, error),
              kNetConnectFailed);
    EXPECT_EQ(Str(error), invalid);

    EXPECT_EQ(SendReceiveUDPPacket("127.0.0.1", udp_port, 1, "ping", buf, 4, sizeof buf, error),
              kNetSendFailed);
    EXPECT_EQ(Str(error), invalid);

    for (const int kind : {SOCK_STREAM, SOCK_DGRAM}) {
      TSyncSocket s(kind);
      EXPECT_EQ(s.Connect("127.0.0.1", kind == SOCK_STREAM ? port : udp_port, 0),
                kNetConnectFailed);
      EXPECT_EQ(Str(s.LastError), invalid);
      EXPECT_EQ(s.Sock, -1);
    }
  }
  EXPECT_EQ(greeter_.connections(), 0);
  EXPECT_TRUE(udp.datagrams().empty());
}

TEST(SyncSocketTest, DatagramsGoToTheConnectedDestination) {
  UdpServer server(UdpServer::Mode::kSilent);
  ASSERT_TRUE(server.ok());
  TSyncSocket s(SOCK_DGRAM);
  ASSERT_EQ(s.Connect("127.0.0.1", server.port(), 0), kNetConnected);
  EXPECT_EQ(s.Connected(), 1);
  EXPECT_EQ(s.SendString("first"), 5);
  EXPECT_EQ(s.SendString("second block"), 12);
  ASSERT_TRUE(server.WaitDatagrams(2));
  EXPECT_EQ(server.datagrams(), (std::vector<std::string>{"first", "second block"}));
}

// The same exchanges with services on the IPv6 loopback address.
class Ipv6Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!loopback::HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine";
  }
};

TEST_F(Ipv6Test, TcpReachesAnIpv6AddressBareOrInBrackets) {
  TcpServer greeter(TcpServer::Mode::kGreeter, kGreeting, 0, "::1");
  TcpServer ipv4_only(TcpServer::Mode::kGreeter, kGreeting);
  ASSERT_TRUE(greeter.ok() && ipv4_only.ok());
  struct Case {
    const char* host;
    int port;
    int code;
    std::string error;
  };
  const int size = static_cast<int>(std::strlen(kGreeting));
  const Case cases[] = {
      {"::1", greeter.port(), size, ""},
      {"[::1]", greeter.port(), size, ""},
      {"0:0:0:0:0:0:0:1", greeter.port(), size, ""},
      // No family stands in for the other.
      {"127.0.0.1", greeter.port(), kNetConnectFailed, SystemText(ECONNREFUSED)},
      {"::1", ipv4_only.port(), kNetConnectFailed, SystemText(ECONNREFUSED)},
      {"::ffff:127.0.0.1", ipv4_only.port(), size, ""},  // a mapped address is IPv4
      {"[::1", greeter.port(), kNetResolveFailed, "Cannot resolve server name to IP address"},
      {"::1]", greeter.port(), kNetResolveFailed, "Cannot resolve server name to IP address"},
      {"[::1]:80", greeter.port(), kNetResolveFailed, "Cannot resolve server name to IP address"},
      {"::g", greeter.port(), kNetResolveFailed, "Cannot resolve server name to IP address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    char buf[256];
    String error("stale");
    EXPECT_EQ(SendReceiveTCPPacket(c.host, c.port, 2000, "", buf, 0, sizeof buf, error), c.code);
    EXPECT_EQ(Str(error), c.error);
  }
}

TEST_F(Ipv6Test, UdpAnswersComeFromTheAddressAskedOnly) {
  struct Case {
    UdpServer::Mode mode;
    const char* host;
    int code;
  };
  const Case cases[] = {
      {UdpServer::Mode::kEcho, "::1", 9},
      {UdpServer::Mode::kEcho, "[::1]", 9},
      {UdpServer::Mode::kForeignPort, "::1", kNetTimeout},
      {UdpServer::Mode::kForeignThenEcho, "::1", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.host << ", mode " << static_cast<int>(c.mode));
    UdpServer server(c.mode, "::1");
    ASSERT_TRUE(server.ok());
    char buf[256];
    String error;
    const int rc = SendReceiveUDPPacket(c.host, server.port(), 1, "ping", buf, 4, 100, error);
    EXPECT_EQ(rc, c.code);
    if (rc > 0) {
      EXPECT_EQ(std::string(buf, rc), "echo:ping");
    }
  }

  UdpServer sink(UdpServer::Mode::kSilent, "::1");
  ASSERT_TRUE(sink.ok());
  TSyncSocket s(SOCK_DGRAM);
  ASSERT_EQ(s.Connect("[::1]", sink.port(), 0), kNetConnected);
  EXPECT_EQ(s.SendString("first"), 5);
  ASSERT_TRUE(sink.WaitDatagrams(1));
  EXPECT_EQ(sink.datagrams()[0], "first");
}

}  // namespace
