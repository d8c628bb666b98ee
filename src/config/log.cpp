// SPDX-License-Identifier: Apache-2.0
#include "config/log.h"

#include <fcntl.h>
#include <unistd.h>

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

// writelog against the configuration file path of one settings snapshot.
void WriteLogBeside(const char* cfgfile, String file, const char* text) {
  if (file.Length() == 0 || text == nullptr) return;
  if (file.Pos('/') == 0) {
    String cfg;
    cfg.CopyData(cfgfile, static_cast<int>(strnlen(cfgfile, sizeof TOXASettings::cfgfile)));
    const String dir = ExtractFilePath(cfg);
    if (dir.Length() > 0) file = dir + file;
  }
  AppendToFile(file.SetZero().Data(), text);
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

  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char date[32];
  char clock[32];
  std::snprintf(date, sizeof date, "%2.2d/%2.2d/%2.2d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  std::snprintf(clock, sizeof clock, "%2.2d:%2.2d:%2.2d", t.tm_hour, t.tm_min, t.tm_sec);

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
