// SPDX-License-Identifier: Apache-2.0
#include "checks/programs.h"

#include <climits>
#include <cstdio>
#include <memory>

#include "config/settings.h"
#include "foundation/sysexec.h"
#include "foundation/tempname.h"
#include "protocol/handler.h"

namespace {

constexpr int kTempPathSize = 512;
constexpr int kLineBuffer = 512;
constexpr char kTempPrefix[] = "tmp-";
constexpr char kOutputLimitMessage[] =
    "Script execution error: output passed the limit of 64 MiB; the script was ended";
constexpr char kMarker[] = "scriptres:";
// sizeof counts the closing NUL too: 11 - 1 = 10.
constexpr int kMarkerLength = sizeof kMarker - 1;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

int Marked(const String& line) {
  // Only the first 10 characters are searched, so a marker further along the line does not count.
  // A shorter line is passed at its own length and cannot match.
  return memposi(line.Data(), line.Length() < kMarkerLength ? line.Length() : kMarkerLength,
                 kMarker, kMarkerLength) == 1;
}

// The program test and the action after their parameters have decoded.
void AnswerProgram(String cmdline, String workdir, int timeout_ms, OXAReply& reply) {
  if (cmdline.Length() == 0) {
    return WrongParameter(reply, "Command line to execute is not specified");
  }
  const char* dir = workdir.Length() > 0 ? workdir.SetZero().Data() : nullptr;
  int exit_code = 0;
  String error;
  // Only a failure of the call itself gives "301". A program that ran and ended with a non-zero
  // code is still answered "200", with that code as the value.
  if (!SystemEx(cmdline.SetZero().Data(), dir, timeout_ms, exit_code, error)) {
    reply.SetResult("301") += error;
    return;
  }
  reply.SetResult("200");
  reply.AddIntParam(exit_code);
}

// Where the temporary folder leaves no room for a name: 0.
int TempPrefix(char (&prefix)[kTempPathSize]) {
  return gettempfilename(prefix, sizeof prefix, kTempPrefix);
}

// The script file: written whole and made executable, or reason set.
int StoreScript(const String& script, TTempFile& file, String& reason) {
  char prefix[kTempPathSize];
  if (!TempPrefix(prefix)) {
    reason = "Cannot get temp file";
    return 0;
  }
  String why;
  // Unique among all processes sharing the folder: another agent's script
  // of the same name would otherwise be replaced under it.
  if (!file.CreateUnique(prefix, nullptr, 0600, why)) {
    reason = "Cannot create temp file";
    return 0;
  }
  if (!file.Write(script.Data(), script.Length(), why)) {
    file.Remove();
    reason = "cannot create temp file";
    return 0;
  }
  // The shell reads the script as it runs: nobody else may write it.
  if (!file.SetMode(0755, why)) {
    file.Remove();
    reason = "Cannot set exec flag for script";
    return 0;
  }
  // Closed before the run: a file still open for writing cannot be executed.
  if (!file.Close(why)) {
    file.Remove();
    reason = "cannot create temp file";
    return 0;
  }
  return 1;
}

}  // namespace

int TScriptCollector::Add(const char* text) {
  String line = text;
  line.Trim();
  if (line.Length() == 0) return 1;
  if (left_ > 0) {
    output_ += line;
    output_ += "\r\n";
    --left_;
  }
  // An unmarked result line is replaced by each later line, a marked one stays. The lines "a",
  // "scriptres:5", "b" leave "scriptres:5"; without the middle one they leave "b".
  if (!Marked(result_line_)) result_line_ = line;
  // Reading must go on while either goal is open: a marker may come long after the last output
  // line wanted, and output lines may follow the marker.
  return !(Marked(result_line_) && left_ == 0);
}

int RunShellScript(const String& templ, const String& script, const String& params, int seconds,
                   int lines, String& result_line, String& output, String& reason) {
  TTempFile script_file;
  if (!StoreScript(script, script_file, reason)) return 0;

  // Without a result file the script still runs, its streams on the null device.
  TTempFile result_file;
  char prefix[kTempPathSize];
  String why;
  const int have_result = TempPrefix(prefix) &&
                          result_file.CreateUnique(prefix, nullptr, 0600, why) &&
                          result_file.Close(why);
  String results = result_file.path();
  const char* streams = have_result ? results.SetZero().Data() : nullptr;

  String command = templ.ReplaceAll("%script%", String(script_file.path()).SetZero().Data(), 0)
                       .ReplaceAll("%params%", String(params).SetZero().Data(), 0);
  if (seconds > INT_MAX / 1000) seconds = INT_MAX / 1000;
  if (seconds < INT_MIN / 1000) seconds = INT_MIN / 1000;
  int exit_code = 0;
  int cut = 0;
  String error;
  // Input from the result file would hand a filter its own output, for ever.
  if (!SystemEx2Bounded(command.SetZero().Data(), nullptr, nullptr, streams, streams,
                        seconds * 1000, kScriptOutputLimit, exit_code, cut, error)) {
    reason = cut ? String(kOutputLimitMessage) : String("Script execution error: ") + error;
    return 0;
  }
  FilePtr f(have_result ? result_file.OpenForReading(why) : nullptr);
  if (!f) {
    reason = "Cannot get script results";
    return 0;
  }
  TScriptCollector collector(lines);
  char buf[kLineBuffer];
  while (std::fgets(buf, sizeof buf, f.get()) != nullptr && collector.Add(buf)) {
  }
  result_line = collector.result_line();
  output = collector.output();
  return 1;
}

void ProcessTest_External(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->external, reply)) return;
  int timeout_ms = 0;
  if (!oxaDecodeInt(params.GetParam(4, 1), &timeout_ms)) return WrongParameter(reply);
  AnswerProgram(params.GetParam(1, 1), String(), timeout_ms, reply);
}

void ProcessAct_ExternalCmd(const QVRequest& params, OXAReply& reply) {
  if (!ActionAllowed(OXASettings->executeaction, reply)) return;
  int unused = 0;
  int timeout_ms = 0;
  // The third parameter must decode as a number even though its value has no effect; otherwise the
  // request is refused.
  if (!oxaDecodeInt(params.GetParam(3, 1), &unused) ||
      !oxaDecodeInt(params.GetParam(4, 1), &timeout_ms)) {
    return WrongParameter(reply);
  }
  AnswerProgram(params.GetParam(1, 1), params.GetParam(2, 1), timeout_ms, reply);
}

void ProcessTest_ShellScript(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->shellscript, reply)) return;
  const String templ = params.GetParam(1, 1);
  // A shell would take the carriage return before a line feed as part of the command.
  const String script = oxaDecodeStrings(params.GetParam(2, 1)).ReplaceAll("\r\n", "\n", 1);
  const String script_params = oxaDecodeStrings(params.GetParam(3, 1));
  const int seconds = oxaDecodeInt(params.GetParam(4, 1));
  const int lines = oxaDecodeInt(params.GetParam(5, 1));

  String result_line;
  String output;
  String reason;
  if (!RunShellScript(templ, script, script_params, seconds, lines, result_line, output, reason)) {
    reply.SetResult("301") += reason;
    return;
  }
  reply.SetResult("200");
  reply.AddStringParam(result_line, 1);
  reply.AddStringParam(output, 1);
}
