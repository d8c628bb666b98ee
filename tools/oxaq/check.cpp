// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/check.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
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
// other control bytes as \xNN, no "|" (it starts the performance data),
// cut short.
std::string OneLine(const std::string& text) {
  const std::string decoded = Std(oxaDecodeStrings(text.data(), static_cast<int>(text.size())));
  std::string out;
  for (char c : decoded) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n' || c == '\t') {
      out += ' ';
    } else if (c == '|') {
      out += '/';
    } else if (u < 0x20 || u == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", u);
      out += esc;
    } else {
      out += c;
    }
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

int FieldIndex(const CommandReference& ref, const char* name) {
  for (size_t i = 0; i < ref.fields.size; ++i) {
    if (std::strcmp(ref.fields.data[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

// The field name of a reply laid out by ref: by place, or for a Settings
// reply as the value of its "name=" line. False when the reply lacks it.
bool FieldText(const CommandReference& ref, const Reply& reply, const char* name,
               std::string& text) {
  if (ref.shape == ReplyShape::Settings) {
    const std::string prefix = std::string(name) + "=";
    for (const String& line : reply.lines) {
      const std::string l = Std(line);
      if (l.compare(0, prefix.size(), prefix) == 0) {
        text = Trimmed(l.substr(prefix.size()));
        return true;
      }
    }
    return false;
  }
  const int at = FieldIndex(ref, name);
  if (at < 0 || static_cast<size_t>(at) >= reply.lines.size()) return false;
  text = Trimmed(Std(reply.lines[static_cast<size_t>(at)]));
  return true;
}

bool IsBytes(const CheckFigure& figure) {
  return std::strcmp(figure.uom, "B") == 0;
}

// The figure of which a byte figure is a share, when ref's reply gives one.
bool HasTotal(const CommandReference& ref) {
  return IsBytes(ref.figure) && FieldIndex(ref, "total") >= 0;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", s);
  return buf;
}

// " on HOST port PORT" for a test of a host and port, else "".
std::string Where(const CommandReference* ref, const CheckFacts& facts) {
  if (ref == nullptr) return "";
  const ParamInfo* host = FindParam(*ref, "host");
  const ParamInfo* port = FindParam(*ref, "port");
  if (host == nullptr || port == nullptr) return "";
  const auto line = [&](const ParamInfo* p) {
    const size_t at = static_cast<size_t>(p->position - 1);
    return at < facts.request.size() ? Trimmed(facts.request[at]) : std::string();
  };
  const std::string h = line(host), p = line(port);
  if (h.empty() || p.empty()) return "";
  return " on " + OneLine(h) + " port " + OneLine(p);
}

struct Judging {
  double value = 0;
  std::string shown;  // the value as performance data writes it
  const char* uom = "";
  std::string min, max;
  double total = -1;  // of a share; < 0: none
};

// The status and performance data of a figure; a percent threshold judges
// the figure's share of j.total and is written in the figure's own unit.
CheckOutcome Judged(const std::string& command, const char* label, const Judging& j,
                    const std::string& text, const CheckThresholds& limits) {
  const auto in_unit = [&](const ThresholdRange& r) {
    return r.unit == RangeUnit::Percent ? ScaledRange(r, j.total / 100) : r;
  };
  const ThresholdRange warning = in_unit(limits.warning);
  const ThresholdRange critical = in_unit(limits.critical);
  int status = kPluginOk;
  if (ThresholdAlerts(critical, j.value)) {
    status = kPluginCritical;
  } else if (ThresholdAlerts(warning, j.value)) {
    status = kPluginWarning;
  }
  std::string perf = std::string("'") + label + "'=" + j.shown + j.uom + ";" + RangeText(warning) +
                     ";" + RangeText(critical) + ";" + j.min + ";" + j.max;
  while (!perf.empty() && perf.back() == ';') perf.pop_back();
  return Outcome(command, status, text, perf);
}

bool UsesPercent(const CheckThresholds& limits) {
  return limits.warning.unit == RangeUnit::Percent || limits.critical.unit == RangeUnit::Percent;
}

// GetInfo's identity and counters, when the reply holds them; false else.
bool InfoOutcome(const std::string& command, const CommandReference& ref, const Reply& reply,
                 CheckOutcome& out) {
  struct Counter {
    const char* field;
    const char* uom;
  };
  constexpr Counter kCounters[] = {
      {"ActiveConnections", ""}, {"OpenedConnections", "c"}, {"FailedConnections", "c"}};
  std::string name, version, perf;
  if (FieldIndex(ref, "AgentName") < 0 || !FieldText(ref, reply, "AgentName", name) ||
      !FieldText(ref, reply, "AgentVersion", version)) {
    return false;
  }
  std::string active;
  for (const Counter& c : kCounters) {
    std::string v;
    double n = 0;
    if (!FieldText(ref, reply, c.field, v) || !ParseFigure(v, n)) return false;
    if (active.empty()) active = v;
    if (!perf.empty()) perf += " ";
    perf += std::string("'") + c.field + "'=" + v + c.uom + ";;;0";
  }
  out = Outcome(command, kPluginOk,
                OneLine(name) + " " + OneLine(version) + ", " + active +
                    (active == "1" ? " active connection" : " active connections"),
                perf);
  return true;
}

}  // namespace

int ThresholdsFit(const CommandReference& ref, const CheckThresholds& limits, std::string& reason) {
  for (const ThresholdRange* r : {&limits.warning, &limits.critical}) {
    if (!r->set || r->unit == RangeUnit::Plain) continue;
    if (r->unit == RangeUnit::Bytes && !IsBytes(ref.figure)) {
      reason = "range '" + r->text + "': " + ref.name + " reports no bytes, write plain numbers";
      return 0;
    }
    if (r->unit == RangeUnit::Percent && !HasTotal(ref)) {
      reason = "range '" + r->text + "': " + ref.name +
               " reports no share of a total, write plain numbers";
      return 0;
    }
  }
  return 1;
}

CheckOutcome CheckUnknown(const std::string& command, const std::string& text) {
  return Outcome(command, kPluginUnknown, OneLine(text));
}

CheckOutcome JudgeReply(const std::string& command, const CommandReference* ref, const Reply& reply,
                        const CheckThresholds& limits, const CheckFacts& facts) {
  const std::string code = Std(reply.code);
  const std::string message = Message(ref, reply);
  if (code != "200") {
    std::string text = message;
    if (code == "301" && ref != nullptr && ref->failure_fields.size == 2 &&
        reply.lines.size() == 2) {
      text = OneLine(Std(reply.lines[0])) + " (" + ref->failure_fields.data[1].name + " " +
             Trimmed(Std(reply.lines[1])) + ")";
    }
    const int status =
        code == "301" && ref != nullptr && ref->on_failure == FailureVerdict::Critical
            ? kPluginCritical
            : kPluginUnknown;
    return Outcome(command, status,
                   code + " " + (text.empty() ? "(no text)" : text) + Where(ref, facts));
  }
  if (ref == nullptr || ref->figure.field == nullptr) {
    CheckOutcome info;
    if (ref != nullptr && InfoOutcome(command, *ref, reply, info)) return info;
    return Outcome(command, kPluginOk, message.empty() ? std::string("200") : message);
  }
  const CheckFigure& figure = ref->figure;
  Judging j;
  if (!FieldText(*ref, reply, figure.field, j.shown) || !ParseFigure(j.shown, j.value)) {
    return Outcome(command, kPluginUnknown, "the reply holds no " + std::string(figure.field));
  }
  j.uom = figure.uom;
  j.min = figure.min;
  j.max = figure.max;
  std::string text = std::string(figure.label) + " " + j.shown + figure.uom;
  if (std::strcmp(figure.field, "elapsed_ms") == 0 && facts.elapsed_s >= 0) {
    // The agent counts whole milliseconds, so a fast service would show 0.
    j.value = facts.elapsed_s;
    j.shown = Seconds(facts.elapsed_s);
    j.uom = "s";
    j.min = Seconds(0);
    text = j.shown + " second response time" + Where(ref, facts);
  }
  std::string total;
  double whole = 0;
  if (HasTotal(*ref) && FieldText(*ref, reply, "total", total) && ParseFigure(total, whole)) {
    j.max = total;
    if (whole > 0) {
      j.total = whole;
      char share[32];
      std::snprintf(share, sizeof share, "%.1f%%", j.value * 100 / whole);
      text += std::string(" (") + share + " of " + total + figure.uom + ")";
    }
  }
  if (UsesPercent(limits) && j.total <= 0) {
    return Outcome(command, kPluginUnknown, "the reply holds no total to take a share of");
  }
  return Judged(command, figure.label, j, text, limits);
}

CheckOutcome JudgeMatches(const std::string& command, const CommandReference& ref, long matches,
                          const std::string& last, bool first_look, const CheckThresholds& limits,
                          const std::string& note) {
  std::string text;
  if (matches == 0) {
    text = first_look ? "no matching line (first look at the file: reading starts at its end)"
                      : "no matching line";
  } else {
    text = std::to_string(matches) + (matches == 1 ? " matching line" : " matching lines") +
           ", last: " + OneLine(last);
  }
  if (!note.empty()) text += "; " + OneLine(note);
  Judging j;
  j.value = static_cast<double>(matches);
  j.shown = std::to_string(matches);
  j.uom = ref.figure.uom;
  j.min = ref.figure.min;
  j.max = ref.figure.max;
  return Judged(command, ref.figure.label, j, text, limits);
}
