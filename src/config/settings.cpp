// SPDX-License-Identifier: Apache-2.0
#include "config/settings.h"

#include <cstring>

#include "foundation/wipe.h"

namespace {

using S = TOXASettings;

constexpr SettingKey Text(const char* key, const char* remote, String S::*field, const char* def,
                          SaveRule save) {
  return {key, remote, SettingType::Text, field, nullptr, def, save};
}
constexpr SettingKey Int(const char* key, const char* remote, int S::*field, const char* def,
                         SaveRule save) {
  return {key, remote, SettingType::Int, nullptr, field, def, save};
}
constexpr SettingKey Bool(const char* key, const char* remote, int S::*field, const char* def,
                          SaveRule save) {
  return {key, remote, SettingType::Bool, nullptr, field, def, save};
}

constexpr SettingKey AddressList(const char* key, const char* remote, String S::*field,
                                 const char* def) {
  return {key, remote, SettingType::Text, field, nullptr, def, SaveRule::Yes, 1};
}

constexpr SaveRule kYes = SaveRule::Yes;
constexpr SaveRule kKept = SaveRule::Kept;
constexpr SaveRule kNone = SaveRule::None;

}  // namespace

constexpr SettingKey kSettingKeys[] = {
    Text("host", nullptr, &S::host, nullptr, kYes),
    Int("port", "Port", &S::port, nullptr, kYes),
    Int("timeout", "Timeout", &S::timeout, nullptr, kYes),
    Text("comment", "Comment", &S::comment, "", kYes),
    Text("password", "Password", &S::password, "", kYes),
    Bool("filteractive", "IPFiltering", &S::filteractive, "0", kYes),
    Text("filtermarks", "IPFilterMarks", &S::filtermarks, "1", kYes),
    Text("filterlist", "IPFilterAddr", &S::filterlist, "127.0.0.1", kYes),
    Text("verboselogfile", nullptr, &S::verboselogfile, nullptr, kYes),
    Bool("logsuccess", "LogOkConn", &S::logsuccess, "0", kYes),
    Bool("logfails", "LogBadConn", &S::logfails, "1", kYes),
    Text("oklogfile", "OkLogFile", &S::oklogfile, "log1.txt", kYes),
    Text("badlogfile", "BadLogFile", &S::badlogfile, "log2.txt", kYes),
    Bool("allowupdates", "AllowUpdates", &S::allowupdates, "1", kYes),
    Bool("allowmanage", "AllowRManage", &S::allowmanage, "1", kYes),
    AddressList("updateaddr", "UpdateAddr", &S::updateaddr, "127.0.0.1"),
    AddressList("manageaddr", "ManageAddr", &S::manageaddr, "127.0.0.1"),
    Bool("unc", "UNC", &S::unc, "1", kYes),
    Bool("freespace", "Drive Space", &S::freespace, "1", kYes),
    Bool("foldersize", "Folder Size", &S::foldersize, "1", kYes),
    Bool("countfiles", "Count Files", &S::countfiles, "1", kYes),
    Bool("fileexists", "File Availability", &S::fileexists, "1", kYes),
    Bool("filecrc", "File Integrity", &S::filecrc, "1", kYes),
    Bool("comparefiles", "File Compare", &S::comparefiles, "1", kYes),
    Bool("process", "Process", &S::process, "1", kYes),
    Bool("cpuusage", "CPU Usage", &S::cpuusage, "1", kYes),
    Bool("script", "Script", &S::script, "1", kYes),
    Bool("external", "External", &S::external, "1", kYes),
    Bool("ping", "Ping", &S::ping, "1", kYes),
    Bool("tcp", "TCP", &S::tcp, "1", kYes),
    Bool("udp", "UDP", &S::udp, "1", kYes),
    Bool("textlog", "Text Log", &S::textlog, "1", kYes),
    // The server cannot change the shell script permission.
    Bool("shellscript", nullptr, &S::shellscript, "1", kYes),
    Bool("executeaction", "Execute external command", &S::executeaction, "0", kYes),
    Bool("tcpudpaction", "TCP/UDP send", &S::tcpudpaction, "0", kYes),
    Bool("syslogaction", "Syslog", &S::syslogaction, "0", kYes),

    Text("oxapath", nullptr, &S::oxapath, "", kKept),
    Text("cpuusagescript", nullptr, &S::cpuusagescript, nullptr, kKept),
    Text("proclistscript", nullptr, &S::proclistscript, nullptr, kKept),
    Text("proccntscript", nullptr, &S::proccntscript, nullptr, kKept),
    Text("tmpdir", nullptr, &S::tmpdir, nullptr, kKept),
    Text("pidfile", nullptr, &S::pidfile, "", kKept),
    Int("delayforscripts", nullptr, &S::delayforscripts, "90000", kKept),
    // Like shellscript, a protection of the host that only this file changes.
    Bool("replayguard", nullptr, &S::replayguard, "1", kKept),
    Bool("callerlock", nullptr, &S::callerlock, "1", kKept),

    Bool(nullptr, "Service", &S::service, nullptr, kNone),
    Bool(nullptr, "NT Event Log", &S::ntlog, nullptr, kNone),
    Bool(nullptr, "Perf Counter", &S::perfcounter, nullptr, kNone),
    Bool(nullptr, "SNMP", &S::snmp, nullptr, kNone),
};

const int kSettingKeyCount = sizeof(kSettingKeys) / sizeof(kSettingKeys[0]);

const SettingKey* FindConfigKey(const char* key) {
  if (key == nullptr) return nullptr;
  for (const SettingKey& row : kSettingKeys) {
    if (row.key != nullptr && std::strcmp(row.key, key) == 0) return &row;
  }
  return nullptr;
}

const SettingKey* FindRemoteSetting(const char* name) {
  if (name == nullptr) return nullptr;
  for (const SettingKey& row : kSettingKeys) {
    if (row.remote != nullptr && std::strcmp(row.remote, name) == 0) return &row;
  }
  return nullptr;
}

TOXASettings& TOXASettings::operator=(const TOXASettings& other) {
  if (this != &other) {
    Wipe(password);
    TOXASettingsValues::operator=(other);
  }
  return *this;
}

TOXASettings::~TOXASettings() {
  Wipe(password);
}

namespace {

std::atomic<uint64_t> g_last_generation{0};

uint64_t NextGeneration() {
  return g_last_generation.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The snapshot this thread read last, and the generation it was read at.
struct ThreadSnapshot {
  uint64_t generation = 0;
  TSettingsHolder::Snapshot settings;
};

thread_local ThreadSnapshot t_snapshot;

}  // namespace

TSettingsHolder::TSettingsHolder()
    : current_(std::make_shared<const TOXASettings>()), generation_(NextGeneration()) {}

TSettingsHolder::Snapshot TSettingsHolder::Get() const {
  ThreadSnapshot& mine = t_snapshot;
  // Acquire pairs with the release in PublishLocked: a thread that sees the
  // new generation finds the new snapshot in current_.
  const uint64_t generation = generation_.load(std::memory_order_acquire);
  if (mine.generation != generation || !mine.settings) {
    // Loaded after the generation: at least as new as it, never older.
    mine.settings = std::atomic_load(&current_);
    mine.generation = generation;
  }
  return mine.settings;
}

void TSettingsHolder::ReleaseThreadSnapshot() {
  t_snapshot = ThreadSnapshot();
}

void TSettingsHolder::Publish(const TOXASettings& s) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  PublishLocked(s);
}

void TSettingsHolder::PublishLocked(const TOXASettings& s) {
  std::atomic_store(&current_, Snapshot(std::make_shared<const TOXASettings>(s)));
  generation_.store(NextGeneration(), std::memory_order_release);
}

TSettingsHolder OXASettings;
