// SPDX-License-Identifier: Apache-2.0
// A hostile reply as oxaq meets it from an agent it does not trust: the
// JSON made of it must be one valid object on one line, the check verdict
// one status line with a status from 0 to 3, and a returned log state only
// whole numbers.
//
// Input: one byte choosing the command of the reference, one byte of request
// flags (bit i: parameter line i + 1 is "1"), then the reply text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/command_reference.h"
#include "fuzz/check.h"
#include "tests/support/json.h"
#include "tools/oxaq/check.h"
#include "tools/oxaq/log_state.h"
#include "tools/oxaq/reply_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const CommandReference& ref = kCommandReference[data[0] % kCommandReferenceCount];
  std::vector<std::string> request;
  for (int i = 0; i < 8; ++i) request.push_back((data[1] >> i) & 1 ? "1" : "0");
  String text;
  text.CopyData(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));
  const Reply reply = SplitReply(text);

  const std::string json = ReplyToJson(ref.name, &ref, request, reply, false);
  Json parsed;
  Check(JsonReader::Parse(json, parsed), "the JSON does not parse");
  Check(parsed.kind == Json::Object, "the JSON is no object");
  Check(json.find('\n') == std::string::npos, "the JSON spans lines");

  CheckThresholds limits;
  std::string reason;
  Check(ParseThresholdRange("10:20", limits.warning, reason) != 0, "a valid range refused");
  const CheckOutcome outcome = JudgeReply(ref.name, &ref, reply, limits);
  Check(outcome.status >= kPluginOk && outcome.status <= kPluginUnknown, "status out of range");
  Check(outcome.line.find('\n') == std::string::npos, "the status line spans lines");

  if (HasLogState(ref)) {
    LogState next;
    if (ReplyLogState(ref, request, reply, next)) {
      for (const std::string* v : {&next.position, &next.known_size, &next.known_time}) {
        Check(!v->empty() && v->find_first_not_of("-0123456789") == std::string::npos,
              "a state value that is no whole number");
      }
    }
  }
  return 0;
}
