// SPDX-License-Identifier: Apache-2.0
// The parameter lines of a request, from the words an administrator writes
// after the command: positional values, name=value pairs and "--".
#ifndef OXA_TOOLS_OXAQ_PARAMS_H_
#define OXA_TOOLS_OXAQ_PARAMS_H_

#include <map>
#include <string>
#include <vector>

#include "agent/command_reference.h"

// Fills the parameter lines of the command described by ref (nullptr for a
// command without a row, whose words are sent as they are).
//  - a positional value fills the line of its place among the positional values;
//  - name=value fills the line of that parameter, when the text before the
//    first "=" is a name (letters, digits, "_" and "-"); an unknown name is
//    refused with the list of the valid ones;
//  - after "--" every word is a positional value, "=" or "-" included;
//  - any other word that starts with "-" (but a negative number) is an
//    option in the wrong place and is refused;
//  - a value holding a line feed is refused: it would start another line;
//  - the lines not given get the parameter's default, or stay empty.
// Commands whose parameter repeats take every word as one line of its own.
// 0 with reason on a refusal.
[[nodiscard]] int BuildParams(const CommandReference* ref, const std::vector<std::string>& words,
                              std::vector<std::string>& lines, std::string& reason);

// The names of ref's parameters, separated by ", ".
std::string ParamNames(const CommandReference& ref);

#endif  // OXA_TOOLS_OXAQ_PARAMS_H_
