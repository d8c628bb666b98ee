// SPDX-License-Identifier: Apache-2.0
// The tests answered by scripts that the administrator configures: the
// number of processes of a name ("TEST-Process"), the processor usage
// ("TEST-CPU") and the process list ("GetProcessesList").
//
// A script runs through the shell with its standard output, standard error
// and descriptor 3 in one fresh file "tmpoxa-<random>.txt" in TMPDIR,
// created exclusively under a name no other process holds, open to the
// agent's user alone, and deleted on every path. All functions are
// thread-safe.
#ifndef OXA_CHECKS_SCRIPT_TESTS_H_
#define OXA_CHECKS_SCRIPT_TESTS_H_

#include "foundation/ostring.h"
#include "protocol/reply.h"
#include "protocol/request.h"

// The decimal integer at the start of text after white space, as "%d" reads
// it, saturated to the int range. 0 when text does not begin with one.
[[nodiscard]] int ParseLeadingInt(const char* text, int& value);
// The number at the start of text after white space, as "%f" reads it.
[[nodiscard]] int ParseLeadingReal(const char* text, float& value);
// Adds one piece of a listing (a line as read with a 512-byte buffer): one
// trailing line feed is removed; a piece left empty adds nothing; any other
// is appended with "\r\n".
void AddListingPiece(const char* piece, String& listing);

// The work of the three tests. script is the full path of the script;
// timeout_ms > 0 bounds its run (its process group is then killed), else it
// may run without limit. On failure reason is the reply message: "cannot get
// temp file", "Cannot execute script", "Cannot get script results", "Script
// error", or the time-limit text.
[[nodiscard]] int CountProcesses(const String& script, const String& name, int timeout_ms,
                                 int& count, String& reason);
[[nodiscard]] int MeasureCpuUsage(const String& script, int timeout_ms, float& usage,
                                  String& reason);
[[nodiscard]] int ListProcesses(const String& script, int timeout_ms, String& listing,
                                String& reason);

void ProcessTest_Process(const QVRequest& params, OXAReply& reply);
void ProcessTest_CPU(const QVRequest& params, OXAReply& reply);
void ProcessInfo_ProcessesList(const QVRequest& params, OXAReply& reply);

#endif  // OXA_CHECKS_SCRIPT_TESTS_H_
