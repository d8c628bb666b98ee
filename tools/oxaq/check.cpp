// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/check.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns a reply, or a count of matching log lines, into an exit status and the one status line a
// monitoring server reads. JudgeReply itself settles codes other than 200 and commands without a
// figure; a readable figure goes to Judged, which JudgeMatches also uses, and there the thresholds
// decide. Message runs each reply line through Masked and OneLine, so that a secret, a line break
// or a '|' does not end up in the text.
constexpr size_t kMaxText = 200;
// Indexed by the PluginStatus values, so the order must stay that of the enum.
constexpr const char* kStatusNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

std::string Std(const String& s) {
  return s.Length() > 0 ? std::string(s.Data(), static_cast<size_t>(s.Length())) : std::string();
}

// Strips blanks and control characters at both ends. The cast matters where char is signed: bytes
// from 0x80 up would be negative, count as below ' ' and be cut from UTF-8 text.
std::string Trimmed(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  return text.substr(a, b - a);
}

// One line of text for the status line: decoded, line breaks as blanks,
// no "|" (it starts the performance data), cut short.
std::string OneLine(const std::string& text) {
  // Decoding comes first because it can bring out line breaks, sent as %0D%0A, that the loop below
  // must catch.
  std::string out = Std(oxaDecodeStrings(text.data(), static_cast<int>(text.size())));
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (c == '|') c = '/';
  }
  out = Trimmed(out);
  if (out.size() > kMaxText) out = out.substr(0, kMaxText) + "...";
  return out;
}

// The monitoring server keeps status lines, so a secret never goes into one.
std::string Masked(const CommandReference* ref, const std::string& line) {
  if (ref == nullptr || ref->shape != ReplyShape::Settings) return line;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return line;
  for (const FieldInfo& f : ref->fields) {
    // The whole name up to '=' must match; a longer or shorter name that merely shares its start
    // does not.
    if (f.kind == FieldKind::Secret && line.compare(0, eq, f.name) == 0) {
      return line.substr(0, eq + 1) + "********";
    }
  }
  return line;
}

std::string Message(const CommandReference* ref, const Reply& reply) {
  std::string text;
  for (const String& line : reply.lines) {
    const std::string part = OneLine(Masked(ref, Std(line)));
    if (part.empty()) continue;
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

CheckOutcome Outcome(const std::string& command, int status, const std::string& text,
                     const std::string& perf = "") {
  CheckOutcome out;
  out.status = status;
  out.line = "OXA " + command + " " + kStatusNames[status] + " - " + text;
  if (!perf.empty()) out.line += " | " + perf;
  return out;
}

bool ParseFigure(const std::string& text, double& value) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  char* end = nullptr;
  // strtod sets errno only on failure, so an old value has to be cleared. The end test refuses
  // 12x, and isfinite refuses nan and inf, which strtod accepts.
  errno = 0;
  value = std::strtod(t.c_str(), &end);
  return errno == 0 && end == t.c_str() + t.size() && std::isfinite(value);
}

CheckOutcome Judged(const std::string& command, const CheckFigure& figure, double value,
                    const std::string& shown, const std::string& text,
                    const CheckThresholds& limits) {
  int status = kPluginOk;
  // A value can trip both ranges; critical is tried first so that the worse status wins.
  if (ThresholdAlerts(limits.critical, value)) {
    status = kPluginCritical;
  } else if (ThresholdAlerts(limits.warning, value)) {
    status = kPluginWarning;
  }
  // Empty places between semicolons are kept because their position gives them meaning; only
  // trailing ones go. A label x with value 7, critical 5 and nothing else gives 'x'=7;;5.
  std::string perf = std::string("'") + figure.label + "'=" + shown + figure.uom + ";" +
                     limits.warning.text + ";" + limits.critical.text + ";" + figure.min + ";" +
                     figure.max;
  while (!perf.empty() && perf.back() == ';') perf.pop_back();
  return Outcome(command, status, text, perf);
}

int FieldIndex(const CommandReference& ref, const char* name) {
  for (size_t i = 0; i < ref.fields.size; ++i) {
    if (std::strcmp(ref.fields.data[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

CheckOutcome CheckUnknown(const std::string& command, const std::string& text) {
  return Outcome(command, kPluginUnknown, OneLine(text));
}

CheckOutcome JudgeReply(const std::string& command, const CommandReference* ref, const Reply& reply,
                        const CheckThresholds& limits) {
  const std::string code = Std(reply.code);
  const std::string message = Message(ref, reply);
  if (code != "200") {
    std::string text = message;
    // A two-value failure reads as text and number, such as Connection refused (error_code -6);
    // with any other count of lines the joined message stands.
    if (code == "301" && ref != nullptr && ref->failure_fields.size == 2 &&
        reply.lines.size() == 2) {
      text = OneLine(Std(reply.lines[0])) + " (" + ref->failure_fields.data[1].name + " " +
             Trimmed(Std(reply.lines[1])) + ")";
    }
    const int status =
        code == "301" && ref != nullptr && ref->on_failure == FailureVerdict::Critical
            ? kPluginCritical
            : kPluginUnknown;
    return Outcome(command, status, code + " " + (text.empty() ? "(no text)" : text));
  }
  if (ref == nullptr || ref->figure.field == nullptr) {
    return Outcome(command, kPluginOk, message.empty() ? std::string("200") : message);
  }
  const int at = FieldIndex(*ref, ref->figure.field);
  double value = 0;
  // The index is checked before use: it is -1 for an unlisted field, or past the end when the
  // reply is short. Such a reply is UNKNOWN, since there is no figure to judge.
  if (at < 0 || static_cast<size_t>(at) >= reply.lines.size() ||
      !ParseFigure(Std(reply.lines[static_cast<size_t>(at)]), value)) {
    return Outcome(command, kPluginUnknown, "the reply holds no " + std::string(ref->figure.field));
  }
  const std::string shown = Trimmed(Std(reply.lines[static_cast<size_t>(at)]));
  return Judged(command, ref->figure, value, shown,
                std::string(ref->figure.label) + " " + shown + ref->figure.uom, limits);
}

CheckOutcome JudgeMatches(const std::string& command, const CommandReference& ref, long matches,
                          const std::string& last, bool first_look, const CheckThresholds& limits) {
  std::string text;
  // Zero matches are still judged: a range such as 1: alerts on them, on a first look too.
  if (matches == 0) {
    text = first_look ? "no matching line (first look at the file: reading starts at its end)"
                      : "no matching line";
  } else {
    text = std::to_string(matches) + (matches == 1 ? " matching line" : " matching lines") +
           ", last: " + OneLine(last);
  }
  return Judged(command, ref.figure, static_cast<double>(matches), std::to_string(matches), text,
                limits);
}
