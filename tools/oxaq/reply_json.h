// SPDX-License-Identifier: Apache-2.0
// A reply as one JSON object, its values named after the command reference.
#ifndef OXA_TOOLS_OXAQ_REPLY_JSON_H_
#define OXA_TOOLS_OXAQ_REPLY_JSON_H_

#include <string>
#include <vector>

#include "agent/command_reference.h"
#include "tools/oxaq/client.h"

// One line of JSON: {"command": ..., "code": N, ...} followed by either
// "message" (replies that carry text, and every refusal) or the fields of
// ref named as in the reference: numbers as numbers, flags as true/false,
// times as "YYYY-MM-DDThh:mm:ss" (the agent's local time), lists as arrays,
// GetFilesList's entries as an array of objects. Lines beyond the described
// fields go to "extra". request holds the parameter lines that were sent
// (GetFilesList's flags tell which entry fields come back). ref may be
// nullptr: the lines then go to "message". Bytes that are not UTF-8 are
// replaced by U+FFFD.
std::string ReplyToJson(const char* command, const CommandReference* ref,
                        const std::vector<std::string>& request, const Reply& reply,
                        bool show_secrets);

// text as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

#endif  // OXA_TOOLS_OXAQ_REPLY_JSON_H_
