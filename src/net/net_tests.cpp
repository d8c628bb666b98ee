// SPDX-License-Identifier: Apache-2.0
#include "net/net_tests.h"

#include <cassert>
#include <chrono>

#include "config/settings.h"
#include "net/connections.h"

namespace {

using Clock = std::chrono::steady_clock;

// A steady clock, so that a change of the wall clock cannot distort the time.
int ElapsedMs(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void Finish(TNetTestOutcome& outcome, int size, const char* buf) {
  if (outcome.code > 0 && size > 0) outcome.received.CopyData(buf, outcome.code);
}

void ReplyOutcome(const TNetTestOutcome& outcome, OXAReply& reply) {
  if (outcome.code > 0) {
    reply.SetResult("200");
    reply.AddIntParam(outcome.elapsed_ms);
    reply.AddStringParam(outcome.received, 1);
    return;
  }
  reply.SetResult("301");
  reply.AddStringParam(outcome.error, 0);
  reply.AddIntParam(outcome.code);
}

}  // namespace

int NetReceiveSize(int size) {
  return static_cast<unsigned>(size) > static_cast<unsigned>(kNetReceiveBufferSize)
             ? kNetReceiveBufferSize
             : size;
}

int UDPTimeLimitSeconds(int timeout_ms) {
  const int seconds = timeout_ms / 1000;
  return seconds < 1 ? 1 : seconds;
}

TNetTestOutcome RunTCPTest(const char* host, int port, int timeout_ms, const String& data,
                           int size) {
  if (timeout_ms == 0) timeout_ms = kDefaultTCPTimeLimit;
  size = NetReceiveSize(size);
  char buf[kNetReceiveBufferSize];
  TNetTestOutcome outcome;
  const Clock::time_point start = Clock::now();
  outcome.code = SendReceiveTCPPacket(host, port, timeout_ms, data.Data(), buf, data.Length(), size,
                                      outcome.error);
  outcome.elapsed_ms = ElapsedMs(start);
  Finish(outcome, size, buf);
  return outcome;
}

TNetTestOutcome RunUDPTest(const char* host, int port, int timeout_ms, int attempts,
                           const String& data, int size) {
  assert(attempts >= 1 && data.Length() > 0);
  const int seconds = UDPTimeLimitSeconds(timeout_ms);
  size = NetReceiveSize(size);
  char buf[kNetReceiveBufferSize];
  TNetTestOutcome outcome;
  for (int i = 0; i < attempts; ++i) {
    const Clock::time_point start = Clock::now();
    outcome.code = SendReceiveUDPPacket(host, port, seconds, data.Data(), buf, data.Length(), size,
                                        outcome.error);
    outcome.elapsed_ms = ElapsedMs(start);
    if (outcome.code > 0) break;
  }
  Finish(outcome, size, buf);
  return outcome;
}

void ProcessTest_TCP(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->tcp, reply)) return;
  String host = params.GetParam(1, 1);
  const String data = oxaDecodeStrings(params.GetParam(4, 0));
  int port = 0, timeout_ms = 0, size = 0;
  if (!oxaDecodeInt(params.GetParam(2, 1), &port) ||
      !oxaDecodeInt(params.GetParam(3, 1), &timeout_ms) ||
      !oxaDecodeInt(params.GetParam(5, 1), &size)) {
    WrongParameter(reply);
    return;
  }
  ReplyOutcome(RunTCPTest(host.SetZero().Data(), port, timeout_ms, data, size), reply);
}

void ProcessTest_UDP(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->udp, reply)) return;
  String host = params.GetParam(1, 1);
  const String data = oxaDecodeStrings(params.GetParam(5, 0));
  int port = 0, timeout_ms = 0, attempts = 0, size = 0;
  if (!oxaDecodeInt(params.GetParam(2, 1), &port) ||
      !oxaDecodeInt(params.GetParam(3, 1), &timeout_ms) ||
      !oxaDecodeInt(params.GetParam(4, 1), &attempts) || attempts < 1 ||
      !oxaDecodeInt(params.GetParam(6, 1), &size) || data.Length() == 0) {
    WrongParameter(reply);
    return;
  }
  ReplyOutcome(RunUDPTest(host.SetZero().Data(), port, timeout_ms, attempts, data, size), reply);
}
