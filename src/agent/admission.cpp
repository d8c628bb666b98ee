// SPDX-License-Identifier: Apache-2.0
#include "agent/admission.h"

#include "agent/dispatch.h"
#include "config/refusal_log.h"
#include "config/settings.h"
#include "foundation/monotonic_clock.h"
#include "protocol/packet.h"

namespace {

// Never destroyed: session threads may still run while the process exits.
ReplayGuard& AcceptedRequests() {
  static ReplayGuard* guard = new ReplayGuard(kReplayMemoryBytes, kReplayWindow);
  return *guard;
}

}  // namespace

void LogInvalidRequest(const QVRequest& request, const IpAddress& caller) {
  switch (request.Refusal()) {
    case ParseRefusal::kWrongPassword:
      LogRefusal(caller, "Wrong password: request refused\n");
      return;
    case ParseRefusal::kShortKey:
      LogRefusal(caller, "Session key empty or shorter than %d bytes: request refused\n",
                 kMinSessionKey);
      return;
    case ParseRefusal::kBroken:
    case ParseRefusal::kNone:
      break;
  }
  LogRefusal(caller, "Broken packet: request refused\n");
}

int RememberRequest(ReplayGuard& guard, const QVRequest& request, int64_t now) {
  if (FindCommand(RequestCommand(request)) == nullptr) return 1;
  // The key stands for the whole packet: a copy cut short or padded, or with
  // its request changed, would otherwise pass as new.
  return guard.Admit(request.GetSessionKey(), now);
}

int AdmitOnce(const QVRequest& request, const IpAddress& caller) {
  if (!OXASettings->replayguard) return 1;
  if (RememberRequest(AcceptedRequests(), request, MonotonicSeconds())) return 1;
  LogRefusal(caller,
             "Replayed request refused (a server that resends its packets needs "
             "replayguard=0)\n");
  return 0;
}
