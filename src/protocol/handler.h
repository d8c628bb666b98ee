// SPDX-License-Identifier: Apache-2.0
// What every request handler shares: its signature and the refusals that
// open it. Handlers read parameters by position, check their permission
// first, then their parameters, do their work, and always leave a result code.
#ifndef OXA_PROTOCOL_HANDLER_H_
#define OXA_PROTOCOL_HANDLER_H_

#include "protocol/reply.h"
#include "protocol/request.h"

using RequestHandler = void (*)(const QVRequest& params, OXAReply& reply);

// 1 when setting is on; else the reply is "600" with "test is not allowed".
inline int TestAllowed(int setting, OXAReply& reply) {
  if (setting) return 1;
  reply.SetResult("600") += "test is not allowed";
  return 0;
}

// 1 when setting is on; else the reply is "600" with "operation is not allowed".
inline int ActionAllowed(int setting, OXAReply& reply) {
  if (setting) return 1;
  reply.SetResult("600") += "operation is not allowed";
  return 0;
}

// The reply "501" with text (by default "Wrong parameter").
inline void WrongParameter(OXAReply& reply, const char* text = "Wrong parameter") {
  reply.SetResult("501") += text;
}

#endif  // OXA_PROTOCOL_HANDLER_H_
