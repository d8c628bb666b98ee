// SPDX-License-Identifier: Apache-2.0
#include "net/net_actions.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// Sets both switches in one update: the first governs ProcessAct_TCPSend, the second
// ProcessAct_Syslog. The values stay in the shared settings after a test ends, so no handler test
// may rely on what an earlier one left behind.
void SetPermissions(int tcpudpaction, int syslogaction) {
  OXASettings.Update([&](TOXASettings& s) {
    s.tcpudpaction = tcpudpaction;
    s.syslogaction = syslogaction;
  });
}

// A port where no UDP socket listens, at the moment of the call.
int DeadUdpPort() {
  const int fd = loopback::BoundSocket(SOCK_DGRAM);
  // The port has to be read before the close, since getsockname needs the open socket.
  const int port = loopback::PortOf(fd);
  close(fd);
  return port;
}

// This host's address as a syslog message names it, found independently.
std::string OwnAddress() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "0.0.0.0";
  addrinfo hints{};
  // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) return "0.0.0.0";
  char text[INET_ADDRSTRLEN];
  // The first address in the list is used. It is copied out as text here, before freeaddrinfo
  // releases the list.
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
  // mon counts from 0 as in struct tm, so 2 is March. The rows cover all twelve months, and days
  // below 10 must be padded with a blank: day 5 gives "Mar  5", while hour 9 gives "09".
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
    // The remaining fields, such as year and weekday, stay zero because the text doesn't depend on
    // them.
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
       "<13>Mar  5 09:07:02 10.1.2.3 ZY-OXA: disk almost full"},
      {0, SyslogEmergency, "", "<0>Mar  5 09:07:02 10.1.2.3 ZY-OXA: "},
      {23, SyslogDebug, "a\nb", "<191>Mar  5 09:07:02 10.1.2.3 ZY-OXA: a\nb"},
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
      matched = datagram == c.priority + ReferenceStamp(t) + " " + host + " ZY-OXA: " + c.message;
    }
    EXPECT_TRUE(matched) << datagram;
  }
}

TEST(SendToSysLogTest, Failures) {
  String error;
  // The empty label between the two dots makes the name malformed, and .invalid is a reserved
  // domain, so the lookup has to fail.
  EXPECT_EQ(SendToSysLog("no..host.invalid", 514, 1, SyslogNotice, kSyslogTag, "x", error), -2);
  EXPECT_EQ(Str(error), kResolveFailed);
  // 70000 bytes exceed the 65507 that one UDP datagram can carry over IPv4, so the send fails with
  // EMSGSIZE and nothing needs to listen on the port.
  const std::string huge(70000, 'x');
  EXPECT_EQ(SendToSysLog("127.0.0.1", 514, 1, SyslogNotice, kSyslogTag, huge.c_str(), error), -4);
  EXPECT_EQ(Str(error), Str(GetErrorStr(EMSGSIZE)));
}

TEST(SendBlocksTest, TcpBlocksArriveInOrder) {
  struct Case {
    const char* second;
    // In seconds: the row with 1000 would hold the test for over a quarter of an hour if the pause
    // were taken.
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
    // SendBlocks can return before the server's thread has read everything, so the test waits for
    // the full byte count. TCP keeps no block boundaries; only the joined stream can be compared.
    EXPECT_TRUE(server.WaitReceived(std::string(c.received).size()));
    EXPECT_EQ(server.received(), c.received);
  }
}

TEST(SendBlocksTest, UdpBlocksAreOneDatagramEach) {
  struct Case {
    const char* second;
    Lines datagrams;
  };
  // An empty second block sends nothing at all, not an empty datagram.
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
  // Must live until the end of the test: while it holds the port, no other process can start
  // listening there.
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
  // The parameters are host, port, protocol, first block, pause and second block. The host is
  // trimmed but the blocks are not: "a%0D%0Ab " decodes to "a\r\nb " and, with " c" after it,
  // makes the 7 bytes expected below.
  EXPECT_EQ(Ask(ProcessAct_TCPSend,
                {" 127.0.0.1 ", std::to_string(tcp.port()), "0", "a%0D%0Ab ", "0", " c"}),
            sent);
  EXPECT_TRUE(tcp.WaitReceived(7));
  EXPECT_EQ(tcp.received(), "a\r\nb  c");
  // Any protocol text other than "0" means UDP.
  for (const char* protocol : {"1", "udp", ""}) {
    // An empty pause is accepted here, while a word such as "soon" is refused in the failure
    // table.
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
  const std::string tail = " ZY-OXA: two\nlines ";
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
      // Past 23 the priority would leave the 0 to 191 that receivers parse.
      {{"127.0.0.1", "514", "24", "0", "x"}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "514", "127", "7", "x"}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "514", "-1", "5", "x"}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "514", "2147483647", "0", "x"}, {"501", "Wrong parameter"}},
      {{"127.0.0.1", "514", "99999999999", "0", "x"}, {"501", "Wrong parameter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    EXPECT_EQ(Ask(ProcessAct_Syslog, c.params), c.reply);
  }
}

// A datagram as a syslog receiver reads it: RFC 3164's PRI, TIMESTAMP,
// HOSTNAME, then the TAG and the CONTENT after it. The TAG ends at the first
// '[', ':' or blank, as rsyslog and syslog-ng end the program name; it is at
// most 32 characters of RFC 5424's PRINTUSASCII (so "-" is taken within it,
// as in "systemd-logind", where RFC 3164 reads alphanumerics only). The PRI
// is RFC 5424's PRIVAL: one to three digits, no leading zero, 0 to 191.
struct ParsedSyslog {
  std::string error;  // empty when the datagram parsed
  int facility = -1, severity = -1;
  std::string timestamp, hostname, program, content;
};

ParsedSyslog ParseSyslog(const std::string& d) {
  ParsedSyslog p;
  size_t i = 0;
  auto fail = [&p](const char* why) {
    p.error = why;
    return p;
  };
  if (d.empty() || d[0] != '<') return fail("no PRI");
  const size_t close = d.find('>');
  if (close == std::string::npos || close < 2 || close > 4) return fail("PRI length");
  const std::string digits = d.substr(1, close - 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return fail("PRI digits");
  if (digits.size() > 1 && digits[0] == '0') return fail("PRI leading zero");
  const int prival = std::stoi(digits);
  if (prival > 191) return fail("PRI above 191");
  p.facility = prival / 8;
  p.severity = prival % 8;
  i = close + 1;

  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (d.size() < i + 16) return fail("short TIMESTAMP");
  const std::string ts = d.substr(i, 15);
  bool month = false;
  for (const char* m : months) month = month || ts.compare(0, 3, m) == 0;
  const auto digit = [&ts](size_t k) { return ts[k] >= '0' && ts[k] <= '9'; };
  const int day = (ts[4] == ' ' ? 0 : ts[4] - '0') * 10 + (ts[5] - '0');
  if (!month || ts[3] != ' ' || !(ts[4] == ' ' || digit(4)) || !digit(5) || day < 1 || day > 31 ||
      ts[6] != ' ' || !digit(7) || !digit(8) || ts[9] != ':' || !digit(10) || !digit(11) ||
      ts[12] != ':' || !digit(13) || !digit(14) || d[i + 15] != ' ') {
    return fail("TIMESTAMP");
  }
  if (ts.compare(7, 2, "23") > 0 || ts.compare(10, 2, "59") > 0 || ts.compare(13, 2, "60") > 0) {
    return fail("TIMESTAMP range");
  }
  p.timestamp = ts;
  i += 16;

  const size_t host_end = d.find(' ', i);
  if (host_end == std::string::npos || host_end == i) return fail("HOSTNAME");
  p.hostname = d.substr(i, host_end - i);
  i = host_end + 1;

  size_t tag_end = i;
  while (tag_end < d.size() && d[tag_end] != '[' && d[tag_end] != ':' && d[tag_end] != ' ') {
    if (d[tag_end] < 33 || d[tag_end] > 126) return fail("TAG character");
    ++tag_end;
  }
  if (tag_end == i || tag_end - i > 32) return fail("TAG length");
  p.program = d.substr(i, tag_end - i);
  if (d[tag_end] == '[') {
    const size_t pid_end = d.find(']', tag_end);
    if (pid_end == std::string::npos) return fail("PID");
    tag_end = pid_end + 1;
  }
  // Without a colon the CONTENT starts at the character that ended the TAG.
  if (d.compare(tag_end, 2, ": ") == 0) {
    tag_end += 2;
  } else if (d.compare(tag_end, 1, ":") == 0) {
    tag_end += 1;
  }
  p.content = d.substr(tag_end);
  return p;
}

TEST(SyslogParserTest, ReadsWhatReceiversRead) {
  struct Case {
    const char* datagram;
    const char* error;
    int facility, severity;
    const char* program;
    const char* content;
  };
  const Case cases[] = {
      {"<13>Mar  5 09:07:02 10.1.2.3 ZY-OXA: disk full", "", 1, 5, "ZY-OXA", "disk full"},
      {"<0>Mar 15 09:07:02 h cron[12]: x", "", 0, 0, "cron", "x"},
      {"<191>Dec 31 23:59:59 h a:b", "", 23, 7, "a", "b"},
      // The blank ends the tag: the program is "ZY", as rsyslog files it.
      {"<13>Mar  5 09:07:02 10.1.2.3 ZY OXA: disk full", "", 1, 5, "ZY", " OXA: disk full"},
      {"<192>Mar  5 09:07:02 h ZY-OXA: x", "PRI above 191", -1, -1, "", ""},
      {"<-5>Mar  5 09:07:02 h ZY-OXA: x", "PRI digits", -1, -1, "", ""},
      {"<013>Mar  5 09:07:02 h ZY-OXA: x", "PRI leading zero", -1, -1, "", ""},
      {"<1023>Mar  5 09:07:02 h ZY-OXA: x", "PRI length", -1, -1, "", ""},
      {"<13>Mar 5 09:07:02 h ZY-OXA: x", "TIMESTAMP", 1, 5, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram);
    const ParsedSyslog p = ParseSyslog(c.datagram);
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.facility, c.facility);
    EXPECT_EQ(p.severity, c.severity);
    EXPECT_EQ(p.program, c.program);
    EXPECT_EQ(p.content, c.content);
  }
}

// Every facility and severity the action takes reaches a receiver as itself,
// under the program name "ZY-OXA"; an empty number is 0.
TEST(SyslogActionTest, ReceiversParseEveryPriority) {
  SetPermissions(1, 1);
  UdpServer listener(UdpServer::Mode::kSilent);
  ASSERT_TRUE(listener.ok());
  struct Sent {
    std::string facility, severity;
    int want_facility, want_severity;
  };
  std::vector<Sent> sends;
  for (int f = 0; f <= kSyslogFacilityLast; ++f) {
    for (int s = SyslogEmergency; s <= SyslogDebug; ++s) {
      sends.push_back({std::to_string(f), std::to_string(s), f, s});
    }
  }
  sends.push_back({"1", "", 1, SyslogEmergency});
  sends.push_back({"", "6", 0, SyslogInformational});
  sends.push_back({" 23 ", " 7 ", 23, SyslogDebug});
  const std::string host = OwnAddress();
  for (size_t n = 0; n < sends.size(); ++n) {
    const Sent& c = sends[n];
    SCOPED_TRACE("facility '" + c.facility + "' severity '" + c.severity + "'");
    const std::string message = "f" + c.facility + " s" + c.severity;
    ASSERT_EQ(Ask(ProcessAct_Syslog,
                  {"127.0.0.1", std::to_string(listener.port()), c.facility, c.severity, message}),
              (Lines{"200", "Syslog: Data to 127.0.0.1 has been sent"}));
    ASSERT_TRUE(listener.WaitDatagrams(n + 1));
    const ParsedSyslog p = ParseSyslog(listener.datagrams()[n]);
    EXPECT_EQ(p.error, "") << listener.datagrams()[n];
    EXPECT_EQ(p.facility, c.want_facility);
    EXPECT_EQ(p.severity, c.want_severity);
    EXPECT_EQ(p.hostname, host);
    EXPECT_EQ(p.program, "ZY-OXA");
    EXPECT_EQ(p.content, message);
  }
}

TEST(NetActionsPermissionTest, RefusedWhenOff) {
  const Lines refused = {"600", "operation is not allowed"};
  // Only the switch under test is off, so a handler that looked at the other one would fail here.
  // The parameters are well formed, which leaves permission as the reason for the refusal.
  SetPermissions(0, 1);
  EXPECT_EQ(Ask(ProcessAct_TCPSend, {"127.0.0.1", "9", "0", "x", "0", ""}), refused);
  SetPermissions(1, 0);
  EXPECT_EQ(Ask(ProcessAct_Syslog, {"127.0.0.1", "514", "1", "5", "x"}), refused);
}

}  // namespace
