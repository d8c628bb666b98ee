// The per-session state of a remote upgrade of the agent's executable.
#ifndef OXA_AGENT_UPGRADE_H_
#define OXA_AGENT_UPGRADE_H_

#include <cstdint>
#include <cstdio>

#include "foundation/md5.h"
#include "foundation/ostring.h"

struct UpgradeRec {
  int Running = 0;
  int64_t ExpectedSize = 0;
  int64_t Received = 0;
  FILE* TempFile = nullptr;
  String TempName;
  MD5 Digest{};
  String SessionKey;

  // Takes the process-wide upgrade lock for this session; 0 when another
  // upgrade is in progress.
  int RequestUpgrade(const String& sessionKey);
  // Releases the lock and ends this session's upgrade.
  void ClearanceUpgrade();
  // Releases a transfer that ended early: closes and deletes the partial file.
  void Abandon();
};

#endif  // OXA_AGENT_UPGRADE_H_
