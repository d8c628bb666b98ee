// SPDX-License-Identifier: Apache-2.0
#include "checks/script_tests.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/settings.h"
#include "foundation/files.h"
#include "foundation/sysexec.h"
#include "foundation/tempname.h"
#include "protocol/handler.h"

namespace {

constexpr char kTempPrefix[] = "tmpoxa-";
constexpr int kTempPathSize = 512;
constexpr int kLineBuffer = 512;
// Enough of the output to hold any number a script prints first.
constexpr size_t kNumberPrefix = 4096;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Runs command with its output in this thread's output file, then hands the
// file, read from its start, to read(FILE*, reason).
template <class Read>
int RunScript(const String& command, int timeout_ms, Read read, String& reason) {
  char prefix[kTempPathSize];
  if (!gettempfilename(prefix, sizeof prefix, kTempPrefix)) {
    reason = "cannot get temp file";
    return 0;
  }
  TTempFile out;
  String why;
  // Nobody else may write a false answer into it, nor another agent that
  // shares the folder take its name.
  if (!out.CreateUnique(prefix, ".txt", 0600, why)) {
    reason = String("cannot get temp file: ") + why;
    return 0;
  }
  // The shell becomes the script, so that the process scripts never see it
  // (as one more "sh").
  String line = String("exec ") + command;
  int timed_out = 0;
  if (!RunShellCommand(line.SetZero().Data(), out.fd(), timeout_ms, timed_out, why)) {
    if (!timed_out) {
      reason = "Cannot execute script";
      return 0;
    }
    char text[96];
    std::snprintf(text, sizeof text, "Script did not end within %d ms (delayforscripts)",
                  timeout_ms);
    reason = text;
    return 0;
  }
  FilePtr f(out.OpenForReading(why));
  if (!f) {
    reason = "Cannot get script results";
    return 0;
  }
  return read(f.get(), reason);
}

// The first bytes of the output, NUL-terminated.
void ReadPrefix(FILE* f, char (&buf)[kNumberPrefix + 1]) {
  // The buffer has one byte more than is read, which leaves room for the NUL. A script that
  // printed nothing gives an empty string, which the number parsers refuse.
  const size_t n = std::fread(buf, 1, kNumberPrefix, f);
  buf[n] = '\0';
}

// Steps shared by the three handlers: the script is configured and exists.
int ScriptReady(const String& script, const char* label, OXAReply& reply) {
  if (script.Length() == 0) {
    reply.SetResult("301") += label;
    reply += " script is not speified";
    return 0;
  }
  String path = script;
  // The whole setting is taken as a file name, so a script configured together with arguments is
  // not found.
  if (!FileExists(path.SetZero().Data())) {
    reply.SetResult("301") += label;
    reply += " script doesn't exist";
    return 0;
  }
  return 1;
}

void Failed(OXAReply& reply, const String& reason) {
  reply.SetResult("301") += reason;
}

}  // namespace

int ParseLeadingInt(const char* text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // No digits were read, and value keeps what it held. Text after a number is no error: "12 sh"
  // gives 12.
  if (end == text) return 0;
  // strtol stops at the range of long, which may be wider than int, so "3000000000" becomes
  // 2147483647 here rather than wrapping.
  if (v > INT_MAX) {
    value = INT_MAX;
  } else if (v < INT_MIN) {
    value = INT_MIN;
  } else {
    value = static_cast<int>(v);
  }
  return 1;
}

int ParseLeadingReal(const char* text, float& value) {
  char* end = nullptr;
  // Reading stops at the first character that cannot belong to the number, so "12.5%" gives 12.5.
  // The decimal point is the one of the current locale.
  const float v = std::strtof(text, &end);
  if (end == text) return 0;
  value = v;
  return 1;
}

void AddListingPiece(const char* piece, String& listing) {
  int n = static_cast<int>(std::strlen(piece));
  // A line of 600 bytes comes as pieces of 511 and 89 and is listed as two lines. When exactly 511
  // bytes precede the line feed, the last piece is the line feed alone and adds nothing.
  if (n > 0 && piece[n - 1] == '\n') --n;
  if (n == 0) return;
  listing.AddData(piece, n);
  listing += "\r\n";
}

int CountProcesses(const String& script, const String& name, int timeout_ms, int& count,
                   String& reason) {
  // Script and name are quoted separately, so a name with spaces or shell characters stays one
  // argument.
  const String command = QuoteForShell(script) + " " + QuoteForShell(name);
  return RunScript(
      command, timeout_ms,
      [&count](FILE* f, String& why) {
        char buf[kNumberPrefix + 1];
        ReadPrefix(f, buf);
        if (ParseLeadingInt(buf, count)) return 1;
        why = "Script error";
        return 0;
      },
      reason);
}

int MeasureCpuUsage(const String& script, int timeout_ms, float& usage, String& reason) {
  return RunScript(
      QuoteForShell(script), timeout_ms,
      [&usage](FILE* f, String& why) {
        char buf[kNumberPrefix + 1];
        ReadPrefix(f, buf);
        if (ParseLeadingReal(buf, usage)) return 1;
        why = "Script error";
        return 0;
      },
      reason);
}

int ListProcesses(const String& script, int timeout_ms, String& listing, String& reason) {
  // The reader only appends, so old text must go first. After a failed run the listing is empty.
  listing = "";
  return RunScript(
      QuoteForShell(script), timeout_ms,
      [&listing](FILE* f, String&) {
        char buf[kLineBuffer];
        while (std::fgets(buf, sizeof buf, f) != nullptr) AddListingPiece(buf, listing);
        // Empty output is a valid, empty listing, unlike in the two number tests.
        return 1;
      },
      reason);
}

void ProcessTest_Process(const QVRequest& params, OXAReply& reply) {
  const auto s = OXASettings.Get();
  if (!TestAllowed(s->process, reply)) return;
  if (!ScriptReady(s->proccntscript, "ProcCnt", reply)) return;
  // The name is the second parameter; the first is not looked at.
  const String name = params.GetParam(2, 1);
  if (name.Length() == 0) return WrongParameter(reply, "Name of the process is not specified");

  int count = 0;
  String reason;
  if (!CountProcesses(s->proccntscript, name, s->delayforscripts, count, reason)) {
    return Failed(reply, reason);
  }
  reply.SetResult("200");
  reply.AddIntParam(count);
}

void ProcessTest_CPU(const QVRequest&, OXAReply& reply) {
  const auto s = OXASettings.Get();
  if (!TestAllowed(s->cpuusage, reply)) return;
  if (!ScriptReady(s->cpuusagescript, "CPUUsage", reply)) return;

  float usage = 0;
  String reason;
  if (!MeasureCpuUsage(s->cpuusagescript, s->delayforscripts, usage, reason)) {
    return Failed(reply, reason);
  }
  reply.SetResult("200");
  reply.AddRealParam(static_cast<double>(usage));
}

void ProcessInfo_ProcessesList(const QVRequest&, OXAReply& reply) {
  const auto s = OXASettings.Get();
  // The list has no switch of its own: the setting that permits the process count permits it too.
  if (!TestAllowed(s->process, reply)) return;
  if (!ScriptReady(s->proclistscript, "ProcList", reply)) return;

  String listing;
  String reason;
  if (!ListProcesses(s->proclistscript, s->delayforscripts, listing, reason)) {
    return Failed(reply, reason);
  }
  reply.SetResult("200");
  reply.AddStringParam(listing, 1);
}
