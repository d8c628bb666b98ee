// SPDX-License-Identifier: Apache-2.0
#include "protocol/prepared_password.h"

#include <mutex>

#include "config/settings.h"

namespace {

// Shares one prepared password among threads, rebuilding it under the lock when the settings
// snapshot holds a different one.
std::mutex g_prepared_mutex;                         // guards g_prepared
std::shared_ptr<const PreparedPassword> g_prepared;  // for the password last seen

}  // namespace

PreparedPassword::PreparedPassword(const String& password)
    : password_(password), proof_(EncodePswd(password)), cipher_(password) {}

std::shared_ptr<const PreparedPassword> CurrentPassword() {
  const TSettingsHolder::Snapshot settings = OXASettings.Get();
  std::lock_guard<std::mutex> lock(g_prepared_mutex);
  if (!g_prepared || g_prepared->password() != settings->password) {
    // Threads still holding the previous object keep it alive through their own shared_ptr; only
    // this reference is dropped.
    g_prepared = std::make_shared<const PreparedPassword>(settings->password);
  }
  return g_prepared;
}
