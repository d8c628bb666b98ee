// SPDX-License-Identifier: Apache-2.0
#include "net/net_actions.h"

#include <sys/socket.h>

#include <cassert>
#include <cerrno>
#include <cstdio>

#include "config/settings.h"
#include "net/connections.h"

const char kSyslogTag[] = "ZY-OXA";

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void SleepSeconds(int seconds) {
  timespec left{seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

String FormatSyslogTime(const tm& t) {
  assert(t.tm_mon >= 0 && t.tm_mon < 12);
  char text[64];
  std::snprintf(text, sizeof text, "%2.2d %2.2d:%2.2d:%2.2d", t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
  if (text[0] == '0') text[0] = ' ';
  return String(kMonths[t.tm_mon]) + " " + text;
}

String CDateTime() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return FormatSyslogTime(local);
}

String BuildSyslogMessage(int facility, TSyslogSeverity severity, const String& stamp,
                          const String& host, const char* tag, const char* message) {
  assert(facility >= 0 && facility <= kSyslogFacilityLast);
  assert(severity >= SyslogEmergency && severity <= SyslogDebug);
  const int priority = facility * 8 + severity;
  char text[16];
  std::snprintf(text, sizeof text, "<%d>", priority);
  String datagram(text);
  datagram += stamp;
  datagram += " ";
  datagram += host;
  datagram += " ";
  datagram += tag;
  datagram += ": ";
  datagram += message;
  return datagram;
}

int SendToSysLog(const char* host, int port, int facility, TSyslogSeverity severity,
                 const char* tag, const char* message, String& error) {
  error = "";
  const String datagram =
      BuildSyslogMessage(facility, severity, CDateTime(), IP2String(GetMyIP()), tag, message);
  return SendReceiveUDPPacket(host, port, 0, datagram.Data(), nullptr, datagram.Length(), 0, error);
}

int SendBlocks(const char* host, int port, int kind, const String& first, int pause_s,
               const String& second, String& reason) {
  assert(first.Length() > 0);
  TSyncSocket socket(kind);
  if (socket.Connect(host, port, 0) != kNetConnected || socket.SendString(first) < 1) {
    reason = socket.LastError;
    return 0;
  }
  if (second.Length() > 0) {
    if (pause_s > 0) SleepSeconds(pause_s);
    (void)socket.SendString(second);
  }
  return 1;
}

void ProcessAct_TCPSend(const QVRequest& params, OXAReply& reply) {
  if (!ActionAllowed(OXASettings->tcpudpaction, reply)) return;
  String host = params.GetParam(1, 1);
  const String first = oxaDecodeStrings(params.GetParam(4, 0));
  const String second = oxaDecodeStrings(params.GetParam(6, 0));
  const int kind = params.GetParam(3, 1) == "0" ? SOCK_STREAM : SOCK_DGRAM;
  int port = 0, pause_s = 0;
  if (host.Length() == 0 || first.Length() == 0 || !oxaDecodeInt(params.GetParam(2, 1), &port) ||
      !oxaDecodeInt(params.GetParam(5, 1), &pause_s)) {
    WrongParameter(reply);
    return;
  }
  String reason;
  if (!SendBlocks(host.SetZero().Data(), port, kind, first, pause_s, second, reason)) {
    reply.SetResult("301") += reason;
    return;
  }
  reply.SetResult("200") += "Data has been sent";
}

void ProcessAct_Syslog(const QVRequest& params, OXAReply& reply) {
  if (!ActionAllowed(OXASettings->syslogaction, reply)) return;
  String host = params.GetParam(1, 1);
  String message = oxaDecodeStrings(params.GetParam(5, 0));
  int port = 0, facility = 0, severity = 0;
  if (host.Length() == 0 || !oxaDecodeInt(params.GetParam(2, 1), &port) ||
      !oxaDecodeInt(params.GetParam(3, 1), &facility) ||
      !oxaDecodeInt(params.GetParam(4, 1), &severity) || facility < 0 ||
      facility > kSyslogFacilityLast || severity < SyslogEmergency || severity > SyslogDebug) {
    WrongParameter(reply);
    return;
  }
  String error;
  if (SendToSysLog(host.SetZero().Data(), port, facility, static_cast<TSyslogSeverity>(severity),
                   kSyslogTag, message.SetZero().Data(), error) > 0) {
    reply.SetResult("200") += String("Syslog: Data to ") + host + " has been sent";
    return;
  }
  reply.SetResult("301") += error;
}
