#include "agent/upgrade.h"

#include <mutex>

#include "agent/status.h"
#include "foundation/files.h"

int UpgradeRec::RequestUpgrade(const String& sessionKey) {
  std::lock_guard<std::mutex> lock(upgrade_mutex);
  if (OXAFlags.UpgradeBusy) return 0;
  OXAFlags.UpgradeBusy = 1;
  Running = 1;
  SessionKey = sessionKey;
  return 1;
}

void UpgradeRec::ClearanceUpgrade() {
  std::lock_guard<std::mutex> lock(upgrade_mutex);
  OXAFlags.UpgradeBusy = 0;
  Running = 0;
}

void UpgradeRec::Abandon() {
  if (TempFile != nullptr) {
    std::fclose(TempFile);
    TempFile = nullptr;
  }
  if (TempName.Length() > 0) {
    String name = TempName;
    (void)DeleteFile(name.SetZero().Data());
  }
  ClearanceUpgrade();
}
