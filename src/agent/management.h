// SPDX-License-Identifier: Apache-2.0
// The agent-management commands "GetInfo", "GetSettings" and "SetSettings".
// The dispatcher checks the management permission before the last two run.
#ifndef OXA_AGENT_MANAGEMENT_H_
#define OXA_AGENT_MANAGEMENT_H_

#include "protocol/handler.h"

void GetAgentStatus(const QVRequest& params, OXAReply& reply);
void GetAgentSettings(const QVRequest& params, OXAReply& reply);
void SetAgentSettings(const QVRequest& params, OXAReply& reply);

#endif  // OXA_AGENT_MANAGEMENT_H_
