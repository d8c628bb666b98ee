// SPDX-License-Identifier: Apache-2.0
#include "agent/status.h"

// Defines the process-wide flags, status record and mutexes, and reads or replaces the script path
// and counters under thread_mutex.
std::mutex thread_mutex;
std::mutex upgrade_mutex;

TOXAFlags OXAFlags;
TAgentStatus AgentStatus;

TOXAFlags::TOXAFlags()
    : UpgradeBusy(0), Terminate(0), Reload(0), Upgrade(0), StartTime(time(nullptr)) {}

// The return value is built before the guard is destroyed, so the copying happens under the lock.
String TOXAFlags::GetUpgradeScript() const {
  std::lock_guard<std::mutex> lock(thread_mutex);
  return UpgradeScript;
}

void TOXAFlags::SetUpgradeScript(const String& path) {
  std::lock_guard<std::mutex> lock(thread_mutex);
  UpgradeScript = path;
}

ConnectionCounts GetConnectionCounts() {
  std::lock_guard<std::mutex> lock(thread_mutex);
  return {AgentStatus.ActiveConnections, AgentStatus.OpenedConnections,
          AgentStatus.FailedConnections.load()};
}
