// SPDX-License-Identifier: Apache-2.0
// The monitoring-plugin verdict on a reply: one status line with
// performance data, and the exit status 0 OK, 1 WARNING, 2 CRITICAL,
// 3 UNKNOWN.
#ifndef OXA_TOOLS_OXAQ_CHECK_H_
#define OXA_TOOLS_OXAQ_CHECK_H_

#include <string>
#include <vector>

#include "agent/command_reference.h"
#include "tools/oxaq/client.h"
#include "tools/oxaq/thresholds.h"

enum PluginStatus { kPluginOk = 0, kPluginWarning = 1, kPluginCritical = 2, kPluginUnknown = 3 };

struct CheckThresholds {
  ThresholdRange warning;
  ThresholdRange critical;
};

struct CheckOutcome {
  int status = kPluginUnknown;
  std::string line;  // "OXA <command> <STATUS> - text[ | perfdata]"
};

// What oxaq knows of the exchange beside the reply.
struct CheckFacts {
  std::vector<std::string> request;  // the parameter lines sent
  double elapsed_s = -1;             // the exchange as oxaq timed it; < 0: not timed
};

// 0 with reason when the thresholds carry a unit that ref's figure cannot
// take: bytes only for a figure in bytes, percent only for one whose reply
// gives a total (the share of it).
[[nodiscard]] int ThresholdsFit(const CommandReference& ref, const CheckThresholds& limits,
                                std::string& reason);

// The verdict on the reply to command. A "200" reply is judged by the
// figure of ref against the thresholds (critical first); a command without
// a figure is OK on "200". A "301" is CRITICAL or UNKNOWN as ref says; every
// other code is UNKNOWN. A secret field of ref is masked in the line.
//  - A figure in bytes has the reply's total, when it gives one, as its
//    performance-data maximum, and a percent threshold judges its share of it.
//  - A response time in milliseconds (elapsed_ms) is replaced by the time
//    oxaq measured, in seconds with microseconds, when facts has one.
//  - A test of a host and port names them in its status line.
//  - GetInfo's counters are performance data behind a short line.
CheckOutcome JudgeReply(const std::string& command, const CommandReference* ref, const Reply& reply,
                        const CheckThresholds& limits, const CheckFacts& facts = CheckFacts());
// The verdict on a log test that found matches new lines; last is the last
// matching line, first_look tells that the file was seen for the first time;
// a note, when not empty, ends the text.
CheckOutcome JudgeMatches(const std::string& command, const CommandReference& ref, long matches,
                          const std::string& last, bool first_look, const CheckThresholds& limits,
                          const std::string& note = "");
// UNKNOWN with text: no reply came, or the check could not be made.
CheckOutcome CheckUnknown(const std::string& command, const std::string& text);

#endif  // OXA_TOOLS_OXAQ_CHECK_H_
