// SPDX-License-Identifier: Apache-2.0
// Which parsed requests a session serves, and the failure-log lines about the
// packets it refuses. A refused packet gets no reply: the session closes.
#ifndef OXA_AGENT_ADMISSION_H_
#define OXA_AGENT_ADMISSION_H_

#include <cstddef>
#include <cstdint>

#include "protocol/replay_guard.h"
#include "protocol/request.h"

// The memory of accepted requests: a day, in at most 16 MiB.
constexpr size_t kReplayMemoryBytes = size_t{16} << 20;
constexpr int64_t kReplayWindow = 24 * 60 * 60;

// Writes the failure-log line for a packet that ParseInitRequest refused,
// naming what was wrong; within the caller's budget (config/refusal_log.h).
void LogInvalidRequest(const QVRequest& request, const IpAddress& caller);

// After a successful parse: 1 when the request is to be served. With
// replayguard on, 0 for a request whose session key came with a request
// accepted in the last 24 hours; the refusal is logged. Thread-safe.
[[nodiscard]] int AdmitOnce(const QVRequest& request, const IpAddress& caller);

// AdmitOnce's memory step: 1 when request is fresh for guard at now, and
// also for a request whose command the agent does not carry out, which is
// answered "500" whoever sends it and is not remembered, so that a flood of
// such requests cannot push the keys worth remembering out. 0 for a repeat.
[[nodiscard]] int RememberRequest(ReplayGuard& guard, const QVRequest& request, int64_t now);

#endif  // OXA_AGENT_ADMISSION_H_
