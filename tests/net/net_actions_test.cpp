// SPDX-License-Identifier: Apache-2.0
#include "net/net_actions.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "config/settings.h"
#include "foundation/syserr.h"
#include "loopback_servers.h"
#include "tests/support/handlers.h"
#include "tests/support/text.h"

namespace {

using loopback::ClosedTcpPort;
using loopback::TcpServer;
using loopback::UdpServer;
using Lines = std::vector<std::string>;

constexpr const char* kResolveFailed = "Cannot resolve server name to IP address";

void SetPermissions(int tcpudpaction, int syslogaction) {
  OXASettings.Update([&](TOXASettings& s) {
    s.tcpudpaction = tcpudpaction;
    s.syslogaction = syslogaction;
  });
}

// A port where no UDP socket listens, at the moment of the call.
int DeadUdpPort() {
  const int fd = loopback::BoundSocket(SOCK_DGRAM);
  const int port = loopback::PortOf(fd);
  close(fd);
  return port;
}

// This host's address as a syslog message names it, found independently.
std::string OwnAddress() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "0.0.0.0";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) return "0.0.0.0";
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(list);
  return text;
}

// RFC 3164's TIMESTAMP for t, through the C library: %e pads the day with a blank.
std::string ReferenceStamp(time_t t) {
  tm local{};
  localtime_r(&t, &local);
  char text[32];
  strftime(text, sizeof text, "%b %e %H:%M:%S", &local);
  return text;
}

TEST(FormatSyslogTimeTest, MonthDayAndTime) {
  struct Case {
    int mon, mday, hour, min, sec;
    const char* text;
  };
  const Case cases[] = {
      {2, 5, 9, 7, 2, "Mar  5 09:07:02"},     {2, 15, 9, 7, 2, "Mar 15 09:07:02"},
      {0, 1, 0, 0, 0, "Jan  1 00:00:00"},     {11, 31, 23, 59, 59, "Dec 31 23:59:59"},
      {1, 10, 10, 10, 10, "Feb 10 10:10:10"}, {3, 9, 1, 2, 3, "Apr  9 01:02:03"},
      {4, 20, 12, 0, 0, "May 20 12:00:00"},   {5, 30, 0, 0, 1, "Jun 30 00:00:01"},
      {6, 4, 4, 4, 4, "Jul  4 04:04:04"},     {7, 8, 8, 8, 8, "Aug  8 08:08:08"},
      {8, 11, 11, 11, 11, "Sep 11 11:11:11"}, {9, 3, 3, 3, 3, "Oct  3 03:03:03"},
      {10, 29, 22, 45, 0, "Nov 29 22:45:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tm t{};
    t.tm_mon = c.mon;
    t.tm_mday = c.mday;
    t.tm_hour = c.hour;
    t.tm_min = c.min;
    t.tm_sec = c.sec;
    EXPECT_EQ(Str(FormatSyslogTime(t)), c.text);
  }
}

TEST(BuildSyslogMessageTest, PriorityStampHostTagMessage) {
  struct Case {
    int facility;
    TSyslogSeverity severity;
    const char* message;
    const char* datagram;
  };
  const Case cases[] = {
      {1, SyslogNotice, "disk almost full",
       "<13>Mar  5 09:07:02 10.1.2.3 ZY OXA: disk almost full"},
      {0, SyslogEmergency, "", "<0>Mar  5 09:07:02 10.1.2.3 ZY OXA: "},
      {23, SyslogDebug, "a\nb", "<191>Mar  5 09:07:02 10.1.2.3 ZY OXA: a\nb"},
      // Any facility is accepted; the priority wraps as 32-bit arithmetic.
      {-1, SyslogNotice, "x", "<-3>Mar  5 09:07:02 10.1.2.3 ZY OXA: x"},
      {INT_MAX, SyslogEmergency, "x", "<-8>Mar  5 09:07:02 10.1.2.3 ZY OXA: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram);
    EXPECT_EQ(Str(BuildSyslogMessage(c.facility, c.severity, "Mar  5 09:07:02", "10.1.2.3",
                                     kSyslogTag, c.message)),
              c.datagram);
  }
}

TEST(SendToSysLogTest, DatagramIsExactlyTheBsdSyslogForm) {
  struct Case {
    int facility;
    TSyslogSeverity severity;
    std::string message;
    std::string priority;
  };
  const Case cases[] = {
      {1, SyslogNotice, "disk almost full", "<13>"},
      {0, SyslogEmergency, "", "<0>"},
      {23, SyslogDebug, std::string(4000, 'm'), "<191>"},
  };
  const std::string host = OwnAddress();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priority);
    UdpServer listener(UdpServer::Mode::kSilent);
    ASSERT_TRUE(listener.ok());
    String error("stale");
    const time_t before = time(nullptr);
    const int sent = SendToSysLog("127.0.0.1", listener.port(), c.facility, c.severity, kSyslogTag,
                                  c.message.c_str(), error);
    const time_t after = time(nullptr);
    ASSERT_TRUE(listener.WaitDatagrams(1));
    const std::string datagram = listener.datagrams()[0];
    EXPECT_EQ(sent, static_cast<int>(datagram.size()));
    EXPECT_EQ(Str(error), "");
    bool matched = false;
    for (time_t t = before; t <= after && !matched; ++t) {
      matched = datagram == c.priority + ReferenceStamp(t) + " " + host + " ZY OXA: " + c.message;
    }
    EXPECT_TRUE(matched) << datagram;
  }
}

TEST(SendToSysLogTest, Failures) {
  String error;
  EXPECT_EQ(SendToSysLog("no..host.invalid", 514, 1, SyslogNotice, kSyslogTag, "x", error), -2);
  EXPECT_EQ(Str(error), kResolveFailed);
  const std::string huge(70000, 'x');
  EXPECT_EQ(SendToSysLog("127.0.0.1", 514, 1, SyslogNotice, kSyslogTag, huge.c_str(), error), -4);
  EXPECT_EQ(Str(error), Str(GetErrorStr(EMSGSIZE)));
}

TEST(SendBlocksTest, TcpBlocksArriveInOrder) {
  struct Case {
    const char* second;
    int pause_s;
    const char* received;
  };
  const Case cases[] = {
      {"second", 0, "first\r\nsecond"},
      {"second", 1, "first\r\nsecond"},
      {"", 1000, "first\r\n"},  // nothing to send, so no pause either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    TcpServer server(TcpServer::Mode::kSilent);
    ASSERT_TRUE(server.ok());
    String reason;
    ASSERT_TRUE(SendBlocks("127.0.0.1", server.port(), SOCK_STREAM, "first\r\n", c.pause_s,
                           c.second, reason))
        << Str(reason);
    EXPECT_TRUE(server.WaitReceived(std::string(c.received).size()));
    EXPECT_EQ(server.received(), c.received);
  }
}

TEST(SendBlocksTest, UdpBlocksAreOneDatagramEach) {
  struct Case {
    const char* second;
    Lines datagrams;
  };
  const Case cases[] = {
      {"second", {"first", "second"}},
      {"", {"first"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    UdpServer server(UdpServer::Mode::kSilent);
    ASSERT_TRUE(server.ok());
    String reason;
    ASSERT_TRUE(SendBlocks("127.0.0.1", server.port(), SOCK_DGRAM, "first", 0, c.second, reason));
    ASSERT_TRUE(server.WaitDatagrams(c.datagrams.size()));
    EXPECT_EQ(server.datagrams(), c.datagrams);
  }
  // UDP has no acknowledgement: sent counts even where nothing listens.
  String reason;
  EXPECT_TRUE(SendBlocks("127.0.0.1", DeadUdpPort(), SOCK_DGRAM, "first", 0, "second", reason));
}

TEST(SendBlocksTest, Failures) {
  ClosedTcpPort closed;
  ASSERT_TRUE(closed.ok());
  struct Case {
    const char* host;
    int port;
    int kind;
    std::string reason;
  };
  const Case cases[] = {
      {"127.0.0.1", closed.port(), SOCK_STREAM, Str(GetErrorStr(ECONNREFUSED))},
      {"no..host.invalid", 9, SOCK_STREAM, kResolveFailed},
      {"no..host.invalid", 9, SOCK_DGRAM, kResolveFailed},
      // No socket can listen on port 0: a datagram there is never delivered.
      {"127.0.0.1", 0, SOCK_DGRAM, Str(GetErrorStr(EINVAL))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.host << " kind " << c.kind);
    String reason;
    EXPECT_FALSE(SendBlocks(c.host, c.port, c.kind, "first", 0, "second", reason));
    EXPECT_EQ(Str(reason), c.reason);
  }
}

TEST(TCPSendActionTest, SendsAndAnswers) {
  SetPermissions(1, 1);
  TcpServer tcp(TcpServer::Mode::kSilent);
  UdpServer udp(UdpServer::Mode::kSilent);
  ASSERT_TRUE(tcp.ok() && udp.ok());
  const Lines sent = {"200", "Data has been sent"};
  EXPECT_EQ(Ask(ProcessAct_TCPSend,
                {" 127.0.0.1 ", std::to_string(tcp.port()), "0", "a%0D%0Ab ", "0", " c"}),
            sent);
  EXPECT_TRUE(tcp.WaitReceived(7));
  EXPECT_EQ(tcp.received(), "a\r\nb  c");
  // Any protocol text other than "0" means UDP.
  for (const char* protocol : {"1", "udp", ""}) {
    EXPECT_EQ(
        Ask(ProcessAct_TCPSend, {"127.0.0.1", std::to_string(udp.port()), protocol, "x", "", ""}),
        sent);
  }
  ASSERT_TRUE(udp.WaitDatagrams(3));
  EXPECT_EQ(udp.datagrams(), (Lines{"x", "x", "x"}));
}

TEST(TCPSendActionTest, Failures) {
  SetPermissions(1, 1);
  ClosedTcpPort closed;
  ASSERT_TRUE(closed.ok());
  struct Case {
    Lines params;
    Lines reply;
  };
  const Case cases[] = {
      {{"127.0.0.1", std::to_string(closed.port()), "0", "x", "0", ""},
       {"301", Str(GetErrorStr(ECONNREFUSED))}},
      {{"no..host.invalid", "9", "0", "x", "0", ""}, {"301", kResolveFailed}},
      {{"no..host.invalid", "9", "1", "x", "0", ""}, {"301", kResolveFailed}},
      // Ports the 16-bit field cannot hold would wrap onto another service.
      {{"127.0.0.1", "65536", "0", "x", "0", ""}, {"301", Str(GetErrorStr(EINVAL))}},
      {{"127.0.0.1", "-1", "0", "x", "0", ""}, {"301", Str(GetErrorStr(EINVAL))}},
      {{"127.0.0.1", "65536", "1", "x", "0", ""}, {"301", Str(GetErrorStr(EINVAL))}},
      {{"127.0.0.1", "-1", "1", "x", "0", ""}, {"301", Str(GetErrorStr(EINVAL))}},
      {{"", "9", "0", "x", "0", ""}, {"501", "Wrong parameter"}},
      {{"  ", "9", "0", "x", "0", ""}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "9", "0", "", "0", "second"}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "nine", "0", "x", "0", ""}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "9", "0", "x", "soon", ""}, {"501", "Wrong parameter"}},
      {{}, {"501", "Wrong parameter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    EXPECT_EQ(Ask(ProcessAct_TCPSend, c.params), c.reply);
  }
}

TEST(SyslogActionTest, SendsAndNamesTheHostAsGiven) {
  SetPermissions(1, 1);
  UdpServer listener(UdpServer::Mode::kSilent);
  ASSERT_TRUE(listener.ok());
  EXPECT_EQ(Ask(ProcessAct_Syslog,
                {" localhost ", std::to_string(listener.port()), "1", "5", "two%0Alines "}),
            (Lines{"200", "Syslog: Data to localhost has been sent"}));
  ASSERT_TRUE(listener.WaitDatagrams(1));
  const std::string datagram = listener.datagrams()[0];
  EXPECT_EQ(datagram.substr(0, 4), "<13>");
  const std::string tail = " ZY OXA: two\nlines ";
  ASSERT_GT(datagram.size(), tail.size());
  EXPECT_EQ(datagram.substr(datagram.size() - tail.size()), tail);
}

TEST(SyslogActionTest, Failures) {
  SetPermissions(1, 1);
  struct Case {
    Lines params;
    Lines reply;
  };
  const Case cases[] = {
      {{"no..host.invalid", "514", "1", "5", "x"}, {"301", kResolveFailed}},
      {{"127.0.0.1", "65536", "1", "5", "x"}, {"301", Str(GetErrorStr(EINVAL))}},
      {{"127.0.0.1", "-1", "1", "5", "x"}, {"301", Str(GetErrorStr(EINVAL))}},
      {{"", "x", "x", "x", "x"}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "syslog", "1", "5", "x"}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "514", "user", "5", "x"}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "514", "1", "8", "x"}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "514", "1", "-1", "x"}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "514", "1", "notice", "x"}, {"501", "Wrong parameter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    EXPECT_EQ(Ask(ProcessAct_Syslog, c.params), c.reply);
  }
}

TEST(NetActionsPermissionTest, RefusedWhenOff) {
  const Lines refused = {"600", "operation is not allowed"};
  SetPermissions(0, 1);
  EXPECT_EQ(Ask(ProcessAct_TCPSend, {"127.0.0.1", "9", "0", "x", "0", ""}), refused);
  SetPermissions(1, 0);
  EXPECT_EQ(Ask(ProcessAct_Syslog, {"127.0.0.1", "514", "1", "5", "x"}), refused);
}

}  // namespace
