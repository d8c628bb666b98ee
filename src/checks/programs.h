// SPDX-License-Identifier: Apache-2.0
// Programs run for the server: the external-program test
// ("TEST-ExternalPrg"), the execute action ("ACT-ExternalCmd") and the
// uploaded shell-script test ("TEST-ShellScript"). Command lines are split
// by the agent and started without a shell. All functions are thread-safe.
#ifndef OXA_CHECKS_PROGRAMS_H_
#define OXA_CHECKS_PROGRAMS_H_

#include <cstdint>

#include "foundation/ostring.h"
#include "protocol/reply.h"
#include "protocol/request.h"

// Collects a shell script's output, fed line by line (each line as read with
// a 512-byte buffer). Trimmed lines that are empty are skipped. The first
// `lines` of the others make the output, each followed by "\r\n". The result
// line is the first line that begins with "scriptres:" (in any case), else
// the last line.
class TScriptCollector {
 public:
  explicit TScriptCollector(int lines) : left_(lines) {}
  // Takes one line; returns 0 once the result line is marked and no more
  // output lines are wanted, so that reading may stop.
  int Add(const char* line);
  const String& result_line() const { return result_line_; }
  const String& output() const { return output_; }

 private:
  int left_;
  String result_line_;
  String output_;
};

// The most output an uploaded script may leave: a script that writes
// without end must not fill the temporary folder's file system.
constexpr int64_t kScriptOutputLimit = int64_t{64} << 20;

// Stores script (its "\r\n" already made "\n") in a fresh executable
// temporary file that only the agent's user may write, replaces "%script%" in
// templ by its name and "%params%" by params (in any case), runs the line
// with a limit of `seconds` (0: none), its input empty and its output and
// errors on a second temporary file of the agent's alone, and collects that
// file's first `lines` lines and result line. Both files are gone afterwards,
// whatever the outcome. A script whose output passes kScriptOutputLimit is
// ended with its process group. On failure reason is the reply message.
[[nodiscard]] int RunShellScript(const String& templ, const String& script, const String& params,
                                 int seconds, int lines, String& result_line, String& output,
                                 String& reason);

void ProcessTest_External(const QVRequest& params, OXAReply& reply);
void ProcessTest_ShellScript(const QVRequest& params, OXAReply& reply);
void ProcessAct_ExternalCmd(const QVRequest& params, OXAReply& reply);

#endif  // OXA_CHECKS_PROGRAMS_H_
