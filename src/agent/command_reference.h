// SPDX-License-Identifier: Apache-2.0
// The command reference: for every command of the dispatcher, its parameters
// by position and name, the fields of its "200" reply, its permission and
// the figure a monitoring check judges. oxaq reads it to fill parameters by
// name and to label replies; oxa-commands(7) and the README's command table
// are generated from it. Plain constant data, thread-safe.
//
// The rows are keyed by the dispatcher's command names; a test walks both
// tables, so a command cannot be added to one and forgotten in the other.
#ifndef OXA_AGENT_COMMAND_REFERENCE_H_
#define OXA_AGENT_COMMAND_REFERENCE_H_

#include <cstddef>

enum class ParamKind { Text, Path, Flag, Number, Expression };

// How the value of a reply field is written.
enum class FieldKind {
  Text,     // as sent
  Encoded,  // %0D%0A escapes, shown decoded
  List,     // encoded lines, each ended by CR LF
  Number,   // integer, possibly padded with blanks
  Real,     // number with decimals
  Flag,     // "1" or "0"
  Time,     // DDMMYYYYhhmmss, local time
  Secret,   // text masked unless asked for
};

// How a "200" reply is laid out.
enum class ReplyShape {
  Message,   // free text, "Ok" or nothing
  Fields,    // one value per line, in the order of the fields
  Settings,  // lines "Name=value"; the fields are looked up by name
  FileList,  // three header fields, then one group of lines per entry
};

// A check's verdict when the command answers "301".
enum class FailureVerdict { Unknown, Critical };

struct ParamInfo {
  int position;      // 1-based parameter line
  const char* name;  // lower case, unique within the command
  ParamKind kind;
  const char* def;      // sent when not given; nullptr: nothing (an empty line)
  const char* meaning;  // one line
};

struct FieldInfo {
  const char* name;
  FieldKind kind;
  const char* meaning;
  int when_param = 0;  // FileList entries: present only when this parameter is "1"
};

template <class T>
struct Items {
  const T* data = nullptr;
  size_t size = 0;
  const T* begin() const { return data; }
  const T* end() const { return data + size; }
};

template <class T, size_t N>
constexpr Items<T> Of(const T (&a)[N]) {
  return Items<T>{a, N};
}

// The figure a monitoring check compares with its thresholds.
struct CheckFigure {
  const char* field;  // reply field, or nullptr when the check derives it
  const char* label;  // performance-data label
  const char* uom;    // unit of measure: "", "B", "%", "ms", "s"
  const char* min;    // performance-data minimum, "" when none
  const char* max;
};

struct CommandReference {
  const char* name;
  const char* summary;  // one line
  Items<ParamInfo> params;
  bool repeated;  // any number of parameter lines of the one parameter
  ReplyShape shape;
  Items<FieldInfo> fields;          // of the "200" reply
  Items<FieldInfo> failure_fields;  // of a "301" reply that carries values
  // Configuration keys of the permission, separated by ", "; any one of them
  // set allows the command. nullptr: none. The management and upgrade guards
  // name their address list as well.
  const char* permission;
  const char* notes;    // failure answers and remarks, for the reference
  const char* example;  // oxaq arguments after the command
  CheckFigure figure;   // field nullptr and label nullptr: no figure
  FailureVerdict on_failure;
};

extern const CommandReference kCommandReference[];
extern const int kCommandReferenceCount;

inline Items<CommandReference> CommandReferences() {
  return {kCommandReference, static_cast<size_t>(kCommandReferenceCount)};
}

// Exact, case-sensitive lookup; nullptr for a name without a row.
const CommandReference* FindCommandReference(const char* name);
// The parameter called name, or nullptr.
const ParamInfo* FindParam(const CommandReference& ref, const char* name);

const char* ParamKindName(ParamKind kind);

#endif  // OXA_AGENT_COMMAND_REFERENCE_H_
