// SPDX-License-Identifier: Apache-2.0
// Process-wide records of the agent core: the control flags, the identity and
// connection counters, the record that hands a connection to its session,
// and the mutexes that guard them.
#ifndef OXA_AGENT_STATUS_H_
#define OXA_AGENT_STATUS_H_

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "foundation/ip_address.h"
#include "foundation/ostring.h"

// Guards ActiveConnections, OpenedConnections, UpgradeScript and the raising
// of Upgrade at the end of a session.
extern std::mutex thread_mutex;
// Guards UpgradeBusy and the per-session upgrade state that goes with it.
extern std::mutex upgrade_mutex;

// Set by sessions (and Reload by the fault handler), read and cleared by the
// listening loop once a pass.
struct TOXAFlags {
  TOXAFlags();
  std::atomic<int> UpgradeBusy;  // written under upgrade_mutex
  std::atomic<int> Terminate;
  std::atomic<int> Reload;
  std::atomic<int> Upgrade;
  time_t StartTime;

  // The upgrade script armed by a completed transfer; empty when none.
  String GetUpgradeScript() const;
  void SetUpgradeScript(const String& path);

 private:
  String UpgradeScript;  // guarded by thread_mutex
};

extern TOXAFlags OXAFlags;

struct TAgentStatus {
  const char* AgentName = "ZY Tervane";
  const char* AgentPlatform = "Solaris";
  const char* AgentVersion = "1.29";
  const char* AgentDeveloper = "The oxa developers (https://oxa.example.org)";
  int Service = 0;
  int Active = 0;
  int ActiveConnections = 0;  // guarded by thread_mutex
  int OpenedConnections = 0;  // guarded by thread_mutex
  std::atomic<int> FailedConnections{0};
};

extern TAgentStatus AgentStatus;

struct ConnectionCounts {
  int active;
  int opened;
  int failed;
};
// A consistent copy of the three counters.
ConnectionCounts GetConnectionCounts();

// One accepted connection on its way from the listening loop to its session.
struct ThreadParams {
  int Socket;
  IpAddress Address;
};

#endif  // OXA_AGENT_STATUS_H_
