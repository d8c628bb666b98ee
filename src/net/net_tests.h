// SPDX-License-Identifier: Apache-2.0
// "TEST-TCP" and "TEST-UDP": a service's answer and response time.
#ifndef OXA_NET_NET_TESTS_H_
#define OXA_NET_NET_TESTS_H_

#include "foundation/ostring.h"
#include "protocol/handler.h"

// The most either test receives.
constexpr int kNetReceiveBufferSize = 8192;
// The TCP time limit that a request's 0 stands for, in milliseconds.
constexpr int kDefaultTCPTimeLimit = 120000;

// What one test measured.
struct TNetTestOutcome {
  int code = 0;        // the exchange's result code; success when > 0
  int elapsed_ms = 0;  // of the last attempt, resolution and connection set-up included
  String received;     // the answer; empty when none was to be received
  String error;        // the exchange's error text
};

// The receive size a request's size stands for: above kNetReceiveBufferSize,
// or negative, means kNetReceiveBufferSize.
int NetReceiveSize(int size);
// A UDP time limit in whole seconds: timeout_ms / 1000, at least 1.
int UDPTimeLimitSeconds(int timeout_ms);

// One TCP exchange with host:port as the request gives it: timeout_ms 0
// means kDefaultTCPTimeLimit, size as NetReceiveSize (0: no answer awaited).
TNetTestOutcome RunTCPTest(const char* host, int port, int timeout_ms, const String& data,
                           int size);
// Up to attempts UDP exchanges with host:port, stopping at the first that
// succeeds; the time limit per attempt as UDPTimeLimitSeconds, size as
// NetReceiveSize. REQUIRES: attempts >= 1, data not empty.
TNetTestOutcome RunUDPTest(const char* host, int port, int timeout_ms, int attempts,
                           const String& data, int size);

void ProcessTest_TCP(const QVRequest& params, OXAReply& reply);
void ProcessTest_UDP(const QVRequest& params, OXAReply& reply);

#endif  // OXA_NET_NET_TESTS_H_
