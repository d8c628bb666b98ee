// SPDX-License-Identifier: Apache-2.0
// The agent's settings, published as immutable snapshots.
//
// Sessions read the settings while "SetSettings", "ReloadCfg" and SIGHUP
// replace them. Every reader takes a snapshot (OXASettings.Get(), or
// OXASettings->field for a single value) and so sees one consistent set of
// values without taking a lock; a change builds a new copy and publishes it
// as a whole. Snapshots stay valid for as long as the reader holds them.
//
// Each thread keeps the snapshot it read last and takes the shared one again
// only when a publication happened since, so that the many reads of a
// request take no lock. That copy lives until the thread reads again after a
// change, calls ReleaseThreadSnapshot() or ends.
#ifndef OXA_CONFIG_SETTINGS_H_
#define OXA_CONFIG_SETTINGS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/ostring.h"

// The values; TOXASettings below adds the care for the password.
struct TOXASettingsValues {
  int interactive = 0;  // -i: console messages, foreground
  int verbose = 0;      // -v / -vd: every message also to verboselogfile
  int debug = 0;        // -vd: debugging messages are handled at all
  char cfgfile[512] = {0};
  String tmpdir;
  String oxapath;
  String pidfile;
  String host;
  int port = 0;
  int timeout = 0;  // idle time-out of a session, milliseconds
  int delayforscripts = 0;
  String password;
  String comment;
  String verboselogfile;
  int logsuccess = 0;
  String oklogfile;
  int filteractive = 0;
  int logfails = 0;
  String badlogfile;
  String filterlist;  // entries separated by "\r\n"
  int allowupdates = 0;
  String updateaddr;
  String filtermarks;
  int allowmanage = 0;
  String manageaddr;
  String admitted;  // derived: "\r\n" + every marked filter entry + "\r\n"
  int unc = 0, freespace = 0, foldersize = 0, countfiles = 0, fileexists = 0, filecrc = 0,
      comparefiles = 0, process = 0;
  int service = 0, ntlog = 0;  // no configuration key; nothing reads them
  int cpuusage = 0;
  int perfcounter = 0, snmp = 0;  // no configuration key; nothing reads them
  int script = 0, external = 0, ping = 0, tcp = 0, udp = 0, textlog = 0;
  int shellscript = 0, executeaction = 0, tcpudpaction = 0, syslogaction = 0;
  int replayguard = 0;  // refuse a request whose session key was seen lately
  int callerlock = 0;   // shut out callers whose requests keep being refused
  String cpuusagescript;
  String proclistscript;
  String proccntscript;
};

// Settings are copied for every change and every snapshot: each copy wipes
// the password it drops, so that freed memory does not keep it.
struct TOXASettings : TOXASettingsValues {
  TOXASettings() = default;
  TOXASettings(const TOXASettings&) = default;
  TOXASettings& operator=(const TOXASettings& other);
  ~TOXASettings();
};

enum class SettingType { Text, Int, Bool };
enum class SaveRule {
  Yes,   // rewritten where the file has it, appended where it lacks it
  Kept,  // the file's line stays unchanged
  None,  // no configuration key: never read from nor written to the file
};

// One row per setting: loading, saving, "GetSettings" and "SetSettings" all
// read this table. Exactly one of text/number is set.
struct SettingKey {
  const char* key;     // configuration key (lower case), or nullptr
  const char* remote;  // name used by "SetSettings", or nullptr
  SettingType type;
  String TOXASettings::*text;
  int TOXASettings::*number;
  const char* def;  // value a load applies before reading; nullptr keeps the value
  SaveRule save;
  int address_list = 0;  // 1: addresses and ranges separated by commas
};

// In the order in which a save appends the keys a file lacks.
extern const SettingKey kSettingKeys[];
extern const int kSettingKeyCount;

const SettingKey* FindConfigKey(const char* key);       // exact match, or nullptr
const SettingKey* FindRemoteSetting(const char* name);  // exact, case-sensitive

class TSettingsHolder {
 public:
  using Snapshot = std::shared_ptr<const TOXASettings>;
  TSettingsHolder();
  // The settings published last; thread-safe.
  Snapshot Get() const;
  Snapshot operator->() const { return Get(); }
  // Replaces the settings as a whole.
  void Publish(const TOXASettings& s);
  // Read-modify-write of the settings in force; writers are serialised, so
  // concurrent changes are never lost. f must not call back into the holder.
  template <class F>
  void Update(F f) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    TOXASettings copy = *Get();
    f(copy);
    PublishLocked(copy);
  }
  // As Update, but publishes the copy only when f returns non-zero; returns
  // f's result. A refused change leaves the settings in force untouched.
  template <class F>
  int UpdateIf(F f) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    TOXASettings copy = *Get();
    const int accepted = f(copy);
    if (accepted) PublishLocked(copy);
    return accepted;
  }
  // Drops the calling thread's copy of a snapshot, so that an idle thread
  // keeps no settings (and no password) alive. Any holder's next Get() on
  // that thread takes the shared snapshot again.
  static void ReleaseThreadSnapshot();

 private:
  void PublishLocked(const TOXASettings& s);
  std::mutex write_mutex_;                       // guards publication; readers never take it
  std::shared_ptr<const TOXASettings> current_;  // read and written atomically
  // Of the snapshot in current_, stored after it. Unique across holders, so
  // that a thread's copy never matches another holder at the same address.
  std::atomic<uint64_t> generation_;
};

extern TSettingsHolder OXASettings;

#endif  // OXA_CONFIG_SETTINGS_H_
