// SPDX-License-Identifier: Apache-2.0
// Texts made from the command reference: oxaq's command list and per-command
// help, the generated part of oxa-commands(7) and the README's command table.
#ifndef OXA_TOOLS_OXAQ_REFERENCE_TEXT_H_
#define OXA_TOOLS_OXAQ_REFERENCE_TEXT_H_

#include <string>

#include "agent/command_reference.h"

// One line per command: name and summary.
std::string CommandList();
// Parameters with their defaults, reply fields, permission, other answers,
// the check figure and an example.
std::string CommandHelp(const CommandReference& ref);
// The command reference as man-page source (troff), for oxa-commands(7).
std::string ManReference();
// The command table as Markdown, for the README.
std::string ReadmeReference();

// The markers around the generated parts of the two files.
extern const char kManBegin[];
extern const char kManEnd[];
extern const char kReadmeBegin[];
extern const char kReadmeEnd[];

#endif  // OXA_TOOLS_OXAQ_REFERENCE_TEXT_H_
