// SPDX-License-Identifier: Apache-2.0
// "ACT-TCPUDPsend" and "ACT-Syslog": data and syslog messages sent for the
// server.
#ifndef OXA_NET_NET_ACTIONS_H_
#define OXA_NET_NET_ACTIONS_H_

#include <ctime>

#include "foundation/ostring.h"
#include "protocol/handler.h"

// The severity of a syslog message (RFC 3164).
enum TSyslogSeverity : int {
  SyslogEmergency = 0,
  SyslogAlert = 1,
  SyslogCritical = 2,
  SyslogError = 3,
  SyslogWarning = 4,
  SyslogNotice = 5,
  SyslogInformational = 6,
  SyslogDebug = 7,
};

// The facilities of RFC 3164 and RFC 5424: 0 (kern) to 23 (local7).
constexpr int kSyslogFacilityLast = 23;

// The tag of every syslog message the agent sends. A receiver ends the tag,
// and so the program name, at the first blank.
extern const char kSyslogTag[];  // "ZY-OXA"

// The time stamp of a syslog message for local time t: "Mmm dd hh:mm:ss",
// with a blank instead of the day's leading zero.
String FormatSyslogTime(const tm& t);
// FormatSyslogTime of the current local time.
String CDateTime();
// "<facility * 8 + severity>" + stamp + " " + host + " " + tag + ": " + message.
// REQUIRES: 0 <= facility <= kSyslogFacilityLast, severity 0 to 7.
String BuildSyslogMessage(int facility, TSyslogSeverity severity, const String& stamp,
                          const String& host, const char* tag, const char* message);
// Sends message to the syslog server at host:port (UDP) as one datagram,
// stamped with the current local time and this host's address. Returns the
// bytes sent (> 0), or a negative network result code with error set.
// REQUIRES: facility and severity as for BuildSyslogMessage.
int SendToSysLog(const char* host, int port, int facility, TSyslogSeverity severity,
                 const char* tag, const char* message, String& error);

// Connects to host:port (kind SOCK_STREAM, blocking, or SOCK_DGRAM) and sends
// first; then, when second is not empty, sleeps pause_s seconds (if > 0) and
// sends second, whose outcome is not reported. Non-zero once first went out
// (at least one byte); 0 with reason set when the connection or that send
// failed. REQUIRES: first not empty.
[[nodiscard]] int SendBlocks(const char* host, int port, int kind, const String& first, int pause_s,
                             const String& second, String& reason);

void ProcessAct_TCPSend(const QVRequest& params, OXAReply& reply);
void ProcessAct_Syslog(const QVRequest& params, OXAReply& reply);

#endif  // OXA_NET_NET_ACTIONS_H_
