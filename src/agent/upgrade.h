// SPDX-License-Identifier: Apache-2.0
// Remote upgrade: the server replaces the agent's executable over the
// connection of an "UpgradeCode" request. At most one runs in the process.
#ifndef OXA_AGENT_UPGRADE_H_
#define OXA_AGENT_UPGRADE_H_

#include <cstdint>
#include <cstdio>

#include "foundation/md5.h"
#include "foundation/ostring.h"

constexpr int64_t kUpgradeMinSize = 101;
constexpr int64_t kUpgradeMaxSize = 10485759;
constexpr int kUpgradeTrailerSize = 16;  // the enciphered MD5 digest
constexpr const char* kUpgradeTempName = "oxa__.upd";
constexpr const char* kUpgradeScriptName = "oxaupd__.sh";

struct UpgradeRec {
  int Running = 0;
  int64_t ExpectedSize = 0;
  int64_t Received = 0;
  FILE* TempFile = nullptr;
  String TempName;
  MD5 Digest{};
  String SessionKey;
  String Trailer;  // the trailer's bytes as they arrive, across receives

  // Takes the process-wide upgrade lock for this session; 0 when another
  // upgrade is in progress.
  int RequestUpgrade(const String& sessionKey);
  // Releases the lock and ends this session's upgrade.
  void ClearanceUpgrade();
  // Releases a transfer that ended early: closes and deletes the partial file.
  void Abandon();
  // True once the executable is in while the trailer is still incomplete.
  bool AwaitingTrailer() const { return Running && Received >= ExpectedSize; }
};

// One step of the transfer: the first call (no data) creates the temporary
// file; later calls take received bytes. 1 while all is well and after a
// completed transfer (the upgrade script is then armed); 0 after a failure,
// with message set. Running is 0 after a failure or completion.
[[nodiscard]] int DoUpgrading(UpgradeRec& rec, const char* data, int count, String& message);
// Ends a transfer whose trailer stopped short of its 16 bytes: "Wrong CRC".
void FailShortTrailer(UpgradeRec& rec, String& message);

// The text of the upgrade script that replaces agent by update and starts it
// again; every path is quoted for the shell.
String UpgradeScriptText(const String& agent, const String& update, const String& script);

#endif  // OXA_AGENT_UPGRADE_H_
