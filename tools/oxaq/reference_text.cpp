// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/reference_text.h"

#include <cstdio>
#include <cstring>

// Renders the rows of kCommandReference as plain text for the terminal, as troff and as a Markdown
// table, so that the three outputs draw on the same data. Each renderer builds one string by
// appending, and the small helpers before it supply wording such as defaults, permissions and
// examples without any escaping. The caller applies Roff or Markdown as the text goes into the
// output, once only, because a second pass would escape the escapes. The constant table is the
// only shared data, so calls may come in any order. The man and README parts open and close with
// the marker lines defined here.
const char kManBegin[] = ".\\\" Generated from the command reference: tools/update-reference.sh";
// The markers have external linkage only because the included header declares them extern; a const
// at namespace scope is otherwise private to its source file.
const char kManEnd[] = ".\\\" End of the generated part";
const char kReadmeBegin[] =
    "<!-- Generated from the command reference: tools/update-reference.sh -->";
const char kReadmeEnd[] = "<!-- End of the generated part -->";

namespace {

const char* FieldKindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::Secret:
      return "text";
    case FieldKind::Encoded:
      return "text, escaped";
    case FieldKind::List:
      return "list";
    case FieldKind::Number:
      return "number";
    case FieldKind::Real:
      return "real";
    case FieldKind::Flag:
      return "flag";
    case FieldKind::Time:
      return "time";
  }
  // Reached for a kind the switch does not list. Leaving out a default label lets compilers warn
  // about a missing enumerator.
  return "text";
}

std::string Pad(const std::string& text, size_t width) {
  // At least one space always follows the text, so columns never run together: a four-letter word
  // in width 4 comes out five characters wide and shifts the rest of its line.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string DefaultText(const ParamInfo& p) {
  // A null default and an empty one differ: null prints nothing, while an empty string prints "
  // (default empty)".
  if (p.def == nullptr) return "";
  return std::string(" (default ") + (p.def[0] == '\0' ? "empty" : p.def) + ")";
}

std::string Permission(const CommandReference& ref) {
  return ref.permission != nullptr ? ref.permission : "none";
}

std::string Example(const CommandReference& ref) {
  std::string line = std::string("oxaq ") + ref.name;
  // The example holds only the words after the command name. It is read without a null check, so a
  // row without one needs an empty string, unlike permission, which may be null.
  if (ref.example[0] != '\0') line += std::string(" ") + ref.example;
  return line;
}

bool IsUnsupported(const CommandReference& ref) {
  // No flag marks such rows; the three conditions together do. A new row that meets all of them is
  // shown with its notes in place of a description, and without an example.
  return ref.params.size == 0 && ref.permission == nullptr && ref.shape == ReplyShape::Message;
}

std::string FigureText(const CommandReference& ref) {
  // A null label means the command has no check figure; the unit is read only after this test.
  // With label "free", field "Free" and unit "MB" the result is: 'free', the field Free, in MB.
  if (ref.figure.label == nullptr) return "";
  std::string text = std::string("'") + ref.figure.label + "'";
  if (ref.figure.field != nullptr) {
    text += std::string(", the field ") + ref.figure.field;
  } else {
    text += ", the number of new matching lines";
  }
  if (ref.figure.uom[0] != '\0') text += std::string(", in ") + ref.figure.uom;
  return text;
}

// troff: a backslash is written \e, a minus \-, and a line may not begin
// with a control character.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // Added after the loop, so that the backslash of \& is not itself turned into \e. Only the first
  // character is tested, so the text has to be a single line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string Markdown(const std::string& text) {
  std::string out;
  for (char c : text) {
    // These characters would end a table cell or open code, emphasis or HTML.
    if (c == '|' || c == '`' || c == '*' || c == '<') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string CommandList() {
  std::string out;
  for (int i = 0; i < kCommandReferenceCount; ++i) {
    const CommandReference& ref = kCommandReference[i];
    out += "  " + Pad(ref.name, 20) + ref.summary;
    if (IsUnsupported(ref)) out += std::string(" (") + ref.notes + ")";
    out += "\n";
  }
  return out;
}

std::string CommandHelp(const CommandReference& ref) {
  std::string out = std::string(ref.name) + ": " + ref.summary + "\n\n";
  // Tested before the empty case: a repeating command has parameter rows too, but only their
  // meanings are printed, since each word is a line of its own and needs no name or position.
  if (ref.repeated) {
    out += "Parameters: any number of lines, one per word:\n";
    for (const ParamInfo& p : ref.params) out += std::string("  ") + p.meaning + "\n";
  } else if (ref.params.size == 0) {
    out += "Parameters: none\n";
  } else {
    out += "Parameters (name=value, or by position):\n";
    for (const ParamInfo& p : ref.params) {
      out += "  " + Pad(std::to_string(p.position), 3) + Pad(p.name, 16) +
             Pad(ParamKindName(p.kind), 11) + p.meaning + DefaultText(p) + "\n";
    }
  }
  if (ref.fields.size > 0) {
    // Settings are matched by name, so only the other shapes promise an order.
    out += ref.shape == ReplyShape::Settings ? "\nReply \"200\", lines Name=value:\n"
                                             : "\nReply \"200\", in this order:\n";
    for (const FieldInfo& f : ref.fields) {
      std::string meaning = f.meaning;
      // when_param is the 1-based position of the parameter that switches the field on; 0 means no
      // condition.
      if (f.when_param > 0) meaning += " (with parameter " + std::to_string(f.when_param) + ")";
      out += "  " + Pad(f.name, 20) + Pad(FieldKindName(f.kind), 15) + meaning + "\n";
    }
  }
  if (ref.failure_fields.size > 0) {
    out += "\nReply \"301\", in this order:\n";
    for (const FieldInfo& f : ref.failure_fields) {
      out += "  " + Pad(f.name, 20) + Pad(FieldKindName(f.kind), 15) + f.meaning + "\n";
    }
  }
  out += "\nPermission: " + Permission(ref) + "\n";
  if (ref.notes[0] != '\0') out += std::string("Other answers: ") + ref.notes + "\n";
  const std::string figure = FigureText(ref);
  if (!figure.empty()) out += "Check figure: " + figure + "\n";
  if (!IsUnsupported(ref)) out += "\nExample:\n  " + Example(ref) + "\n";
  return out;
}

std::string ManReference() {
  std::string out = std::string(kManBegin) + "\n";
  for (int i = 0; i < kCommandReferenceCount; ++i) {
    const CommandReference& ref = kCommandReference[i];
    out += ".SS " + Roff(ref.name) + "\n" + Roff(ref.summary) + ".\n";
    if (IsUnsupported(ref)) {
      out += "Answers " + Roff(ref.notes) + ".\n";
      continue;
    }
    out += ".PP\n.B Parameters:\n";
    if (ref.params.size == 0) out += "none.\n";
    // Unlike in CommandHelp, a repeating command gets this line and its parameter entries as well.
    if (ref.repeated) out += "any number of lines.\n";
    for (const ParamInfo& p : ref.params) {
      // .BR alternates bold and roman between its arguments. The quotes keep the kind and position
      // together as one argument and preserve the space before the parenthesis.
      out += ".TP\n.BR " + Roff(p.name) + " \" (" + std::to_string(p.position) + ", " +
             ParamKindName(p.kind) + ")\"\n" + Roff(std::string(p.meaning) + DefaultText(p)) +
             ".\n";
    }
    if (ref.fields.size > 0) {
      out += ".PP\n.B Reply \\(lq200\\(rq:\n";
      for (const FieldInfo& f : ref.fields) {
        std::string meaning = f.meaning;
        if (f.when_param > 0) meaning += " (with parameter " + std::to_string(f.when_param) + ")";
        out += ".TP\n.BR \"" + Roff(f.name) + "\" \" (" + FieldKindName(f.kind) + ")\"\n" +
               Roff(meaning) + ".\n";
      }
    }
    if (ref.failure_fields.size > 0) {
      out += ".PP\n.B Reply \\(lq301\\(rq:\n";
      for (const FieldInfo& f : ref.failure_fields) {
        out += ".TP\n.BR \"" + Roff(f.name) + "\" \" (" + FieldKindName(f.kind) + ")\"\n" +
               Roff(f.meaning) + ".\n";
      }
    }
    out += ".PP\nPermission: " + Roff(Permission(ref)) + ".\n";
    if (ref.notes[0] != '\0') out += ".br\nOther answers: " + Roff(ref.notes) + ".\n";
    const std::string figure = FigureText(ref);
    if (!figure.empty()) out += ".br\nCheck figure: " + Roff(figure) + ".\n";
    // .nf stops troff from refilling the example line, and .RS indents it; .fi and .RE must follow
    // to restore both for the next command.
    out += ".PP\nExample:\n.RS\n.nf\n" + Roff(Example(ref)) + "\n.fi\n.RE\n";
  }
  return out + kManEnd + "\n";
}

std::string ReadmeReference() {
  std::string out = std::string(kReadmeBegin) + "\n\n";
  out +=
      "| Command | Parameters: position name (kind, default): meaning | Reply \"200\" fields; "
      "other answers | Permission |\n";
  out += "|---|---|---|---|\n";
  for (int i = 0; i < kCommandReferenceCount; ++i) {
    const CommandReference& ref = kCommandReference[i];
    std::string params;
    if (ref.repeated) params = "any number of lines: ";
    for (const ParamInfo& p : ref.params) {
      // A table row cannot span lines, so <br> separates the parameters. It is appended outside
      // Markdown(), which would escape its "<". A repeating command already has its prefix in
      // params and must not get a break after it.
      if (!params.empty() && !ref.repeated) params += "<br>";
      if (ref.repeated) {
        params += Markdown(p.meaning);
        continue;
      }
      params += std::to_string(p.position) + " " + Markdown(p.name) + " (" + ParamKindName(p.kind);
      if (p.def != nullptr) params += std::string(", ") + (p.def[0] ? Markdown(p.def) : "empty");
      params += "): " + Markdown(p.meaning);
    }
    if (params.empty()) params = "none";
    std::string reply;
    for (const FieldInfo& f : ref.fields) {
      if (!reply.empty()) reply += ", ";
      reply += Markdown(f.name);
    }
    if (ref.notes[0] != '\0') {
      // The separator is needed only after field names; a row with notes alone starts with them.
      if (!reply.empty()) reply += ". ";
      reply += Markdown(ref.notes);
    }
    out += "| \"" + std::string(ref.name) + "\" | " + params + " | " + reply + " | " +
           Markdown(Permission(ref)) + " |\n";
  }
  return out + "\n" + kReadmeEnd + "\n";
}
