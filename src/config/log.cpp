// SPDX-License-Identifier: Apache-2.0
#include "config/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/settings.h"
#include "foundation/fd_closer.h"
#include "foundation/paths.h"
#include "foundation/syserr.h"

std::mutex showmutex;

namespace {

// Messages, console lines and log lines are each cut to this many bytes.
constexpr int kLineMax = 511;

void AppendToFile(const char* path, const char* text) {
  // Non-blocking: a log path naming a FIFO without a reader would otherwise
  // hold showmutex, and so every thread of the agent, until one appears.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return;
  // A line that cannot be written is lost without a report.
  (void)WriteAll(fd, text, std::strlen(text));
  close(fd);
}

// A log's path: a bare name lies beside the configuration file.
String LogPathBeside(const char* cfgfile, String file) {
  if (file.Length() > 0 && file.Pos('/') == 0) {
    String cfg;
    cfg.CopyData(cfgfile, static_cast<int>(strnlen(cfgfile, sizeof TOXASettings::cfgfile)));
    const String dir = ExtractFilePath(cfg);
    if (dir.Length() > 0) file = dir + file;
  }
  return file;
}

// writelog against the configuration file path of one settings snapshot.
void WriteLogBeside(const char* cfgfile, const String& file, const char* text) {
  if (file.Length() == 0 || text == nullptr) return;
  String path = LogPathBeside(cfgfile, file);
  AppendToFile(path.SetZero().Data(), text);
}

void FormatDate(char (&date)[32], char (&clock)[32]) {
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  std::snprintf(date, sizeof date, "%2.2d/%2.2d/%2.2d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  std::snprintf(clock, sizeof clock, "%2.2d:%2.2d:%2.2d", t.tm_hour, t.tm_min, t.tm_sec);
}

constexpr const char* kUrgentTexts[] = {"Segmentation fault!!\n", "Restarting..\n",
                                        "Error: cannot start new instance\n"};
constexpr int kUrgentCount = sizeof kUrgentTexts / sizeof kUrgentTexts[0];
constexpr int kUrgentLogs = 2;  // the failure log and the verbose log
constexpr int kUrgentPathMax = 4096;

// Everything a handler needs to write the urgent lines. Two of them take
// turns, so that the one a handler reads is never the one being prepared.
struct UrgentSlot {
  int console = 0;
  char paths[kUrgentLogs][kUrgentPathMax] = {};  // empty: no such log
  char console_lines[kUrgentCount][kLineMax + 1] = {};
  char log_lines[kUrgentCount][kLineMax + 1] = {};
};

UrgentSlot g_urgent[2];
std::atomic<int> g_urgent_ready{-1};  // the slot to read; -1: none yet
static_assert(std::atomic<int>::is_always_lock_free, "read by signal handlers");

void WriteText(int fd, const char* text) {
  // One write: a line must never be split around another thread's line.
  (void)!write(fd, text, std::strlen(text));
}

}  // namespace

void showmessage(const char* text, const IpAddress& addr, MsgType type, int formatted, ...) {
  const TSettingsHolder::Snapshot s = OXASettings.Get();
  if (type == MsgDebug && !s->debug) return;
  const bool to_ok_log = type == MsgSuccess && s->logsuccess;
  const bool to_bad_log = type == MsgFailure && s->logfails;
  // Most messages of a busy daemon go nowhere: spare them the lock and the
  // formatting.
  if (!s->interactive && !to_ok_log && !to_bad_log && !s->verbose) return;
  std::lock_guard<std::mutex> lock(showmutex);

  char date[32];
  char clock[32];
  FormatDate(date, clock);

  char address[kIpAddressTextMax];
  // 0.0.0.0 is never a peer's address: it stands for none as well.
  if (addr.IsNone() || (addr.family == IpAddress::kV4 && addr.V4Address() == 0)) {
    std::snprintf(address, sizeof address, "oxa\t");
  } else {
    FormatIpAddress(addr, address, sizeof address);
  }

  char message[kLineMax + 1] = {0};
  if (text != nullptr && formatted) {
    va_list args;
    va_start(args, formatted);
    std::vsnprintf(message, sizeof message, text, args);
    va_end(args);
  } else if (text != nullptr) {
    std::snprintf(message, sizeof message, "%s", text);
  }

  char line[kLineMax + 1];
  if (s->interactive) {
    std::snprintf(line, sizeof line, "[oxa][%s]\t %s\t %s", clock, address, message);
    std::printf("%s", line);
    // A pipe or file on standard output sees every line as it happens.
    std::fflush(stdout);
  }

  std::snprintf(line, sizeof line, "[%s %s]\t %s\t %s", date, clock, address, message);
  if (to_ok_log) WriteLogBeside(s->cfgfile, s->oklogfile, line);
  if (to_bad_log) WriteLogBeside(s->cfgfile, s->badlogfile, line);
  if (s->verbose) WriteLogBeside(s->cfgfile, s->verboselogfile, line);
}

void writelog(String file, const char* text) {
  const TSettingsHolder::Snapshot s = OXASettings.Get();
  WriteLogBeside(s->cfgfile, file, text);
}

void PrepareUrgentLines() {
  const TSettingsHolder::Snapshot s = OXASettings.Get();
  const int next = g_urgent_ready.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  UrgentSlot& slot = g_urgent[next];
  char date[32];
  char clock[32];
  FormatDate(date, clock);
  slot.console = s->interactive;
  const String logs[kUrgentLogs] = {s->logfails ? s->badlogfile : String(),
                                    s->verbose ? s->verboselogfile : String()};
  for (int i = 0; i < kUrgentLogs; ++i) {
    LogPathBeside(s->cfgfile, logs[i]).StrCpy(slot.paths[i], kUrgentPathMax);
  }
  for (int i = 0; i < kUrgentCount; ++i) {
    std::snprintf(slot.console_lines[i], sizeof slot.console_lines[i], "[oxa][%s]\t oxa\t\t %s",
                  clock, kUrgentTexts[i]);
    std::snprintf(slot.log_lines[i], sizeof slot.log_lines[i], "[%s %s]\t oxa\t\t %s", date, clock,
                  kUrgentTexts[i]);
  }
  g_urgent_ready.store(next, std::memory_order_release);
}

void WriteUrgentLine(UrgentLine line) {
  const int ready = g_urgent_ready.load(std::memory_order_acquire);
  if (ready < 0) return;
  const UrgentSlot& slot = g_urgent[ready];
  const int i = static_cast<int>(line);
  if (slot.console) WriteText(STDOUT_FILENO, slot.console_lines[i]);
  for (const char* path : slot.paths) {
    if (path[0] == '\0') continue;
    // Opened now rather than kept open: a rotated log is followed, and a
    // log that does not exist yet is made as showmessage would make it.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) continue;
    WriteText(fd, slot.log_lines[i]);
    close(fd);
  }
}
