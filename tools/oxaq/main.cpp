// SPDX-License-Identifier: Apache-2.0
// oxaq: sends one request to an oxa agent and prints its reply.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/command_reference.h"
#include "foundation/ostring.h"
#include "tools/oxaq/check.h"
#include "tools/oxaq/client.h"
#include "tools/oxaq/log_rotation.h"
#include "tools/oxaq/log_state.h"
#include "tools/oxaq/options.h"
#include "tools/oxaq/params.h"
#include "tools/oxaq/reference_text.h"
#include "tools/oxaq/reply_json.h"

namespace {

// Exit status of the normal mode.
constexpr int kExitOk = 0;
constexpr int kExitOtherCode = 1;
constexpr int kExitNoReply = 2;

// More calls than this for one check means the log grows faster than it is read.
constexpr int kMaxLogCalls = 1000;

const char kUsage[] =
    "Usage: oxaq [options] COMMAND [PARAM...]\n"
    "       oxaq [options] check [-w RANGE] [-c RANGE] COMMAND [PARAM...]\n"
    "       oxaq [options] upgrade FILE\n"
    "       oxaq commands | help COMMAND | --version\n"
    "Sends one request to an oxa agent and prints the result code and the reply lines.\n"
    "\n"
    "Each PARAM is one parameter line of the request: name=value fills the\n"
    "parameter of that name ('oxaq help COMMAND' lists them), a plain value fills\n"
    "the line of its place. Words after -- are values as they stand, even when\n"
    "they hold = or begin with -. Write a line break inside a value as %0D%0A.\n"
    "oxaq sends its default only for a parameter left out; one given empty\n"
    "(severity=) is sent empty, and the agent reads it as 0 (for ACT-Syslog:\n"
    "emergency).\n"
    "\n"
    "Options (before COMMAND; --name=value, -t5 and -- work as in getopt_long):\n"
    "  -H, --host HOST       agent host name or address (default 127.0.0.1)\n"
    "  -p, --port PORT       agent port (default 1055)\n"
    "  -t, --timeout SECONDS time the whole exchange may take: connection, request\n"
    "                        and reply; fractions allowed (default 30, at most 86400)\n"
    "  --password-file FILE  read the password from the first line of FILE\n"
    "  --config FILE         take port, password and host from the agent's\n"
    "                        configuration file (-p, -H and --password-file win)\n"
    "  --json                print each reply as one JSON object\n"
    "  --state FILE          TEST-TextLog, TEST-TextLog2: keep position, known size\n"
    "                        and known time in FILE from one call to the next; with\n"
    "                        the agent on the loopback, check follows a rotation\n"
    "  --raw                 print reply lines as sent: no decoding of %0A and %0D,\n"
    "                        control bytes not escaped as \\x1b\n"
    "  --show-secrets        print the password of a GetSettings reply instead of ********\n"
    "  -h, --help            this text\n"
    "  --help-testing        the options that make an upgrade fail on purpose\n"
    "  --version             the version\n"
    "\n"
    "check runs the test as a monitoring plugin: it prints one status line\n"
    "'OXA COMMAND OK|WARNING|CRITICAL|UNKNOWN - ...' with performance data and\n"
    "exits 0, 1, 2 or 3. RANGE is a threshold: 10 (alert above 10 or below 0),\n"
    "10: (below 10), ~:10 (above 10), 10:20 (outside), @10:20 (inside).\n"
    "Byte figures take units (KB MB GB TB, KiB MiB GiB TiB: 10GiB:); TEST-UNC takes\n"
    "shares, 20% alerting below 20% available as check_disk does. -w, --warning,\n"
    "-c and --critical are check's only options. TEST-TCP and TEST-UDP report the\n"
    "exchange's time as oxaq measured it, in seconds.\n"
    "\n"
    "The password is taken from --password-file, --config or the environment\n"
    "variable OXA_PASSWORD; it is never accepted on the command line, where every\n"
    "user of the host could read it.\n"
    "\n"
    "Exit status: 0 for result code 200, 1 for any other code, 2 when no reply came\n"
    "(connection refused, closed without reply, time-out) or on a usage error;\n"
    "an agent that closes without reply most likely met a wrong password, a caller\n"
    "outside its filter, a reused session key or a caller locked out;\n"
    "check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
    "\n"
    "Examples:\n"
    "  OXA_PASSWORD=secret oxaq -p 1055 GetInfo\n"
    "  oxaq --config /etc/oxa/oxa.cfg TEST-Process name=sshd\n"
    "  oxaq --config /etc/oxa/oxa.cfg check -c 1: TEST-Process name=sshd\n"
    "  oxaq --state /var/tmp/syslog.state check -c 0 TEST-TextLog file=/var/log/syslog text=error\n"
    "  oxaq --password-file ~/.oxa-pass SetSettings 'Timeout=5000' 'TCP=0'\n";

const char kTestingUsage[] =
    "Upgrade options, for testing the agent's failure paths (the defaults are what\n"
    "a correct server does):\n"
    "  --chunk BYTES         bytes per send (default 4096)\n"
    "  --trailer-bytes N     send N bytes of the 16-byte trailer (cut or padded)\n"
    "  --wrong-key           encipher the digest with a wrong key\n"
    "  --cut-after BYTES     close the connection after this many bytes of FILE\n";

// A usage error: normal mode exits 2 with the usage; a check prints UNKNOWN.
int UsageError(const std::string& problem, bool plugin) {
  if (plugin) {
    std::printf("%s\n", CheckUnknown("check", problem).line.c_str());
    return kPluginUnknown;
  }
  std::fprintf(stderr, "oxaq: %s\n(oxaq --help shows the usage)\n", problem.c_str());
  return kExitNoReply;
}

std::string Std(const String& s) {
  return s.Length() > 0 ? std::string(s.Data(), static_cast<size_t>(s.Length())) : std::string();
}

// A reply line for the terminal: control bytes other than TAB (and the line
// feeds that decoding gives) as \xNN, so that a reply cannot drive it.
void PrintText(const char* data, size_t len, bool decoded, bool raw) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (raw || c == '\t' || (decoded && c == '\n') || (c >= 0x20 && c != 0x7f)) {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// One reply line, or a piece of one (continued: more follows).
void PrintLine(const char* data, size_t len, bool continued, bool masked, const Options& o) {
  if (o.raw) {
    if (masked) {
      std::fputs("Password=********", stdout);
    } else {
      PrintText(data, len, false, true);
    }
  } else {
    String shown;
    shown.CopyData(data, static_cast<int>(len));
    if (masked) shown = "Password=********";
    shown = oxaDecodeStrings(shown).ReplaceAll("\r\n", "\n", 1);
    if (!continued) {
      while (shown.Length() > 0 && (shown[shown.Length()] == '\n' || shown[shown.Length()] == '\r'))
        shown.SetLength(shown.Length() - 1);
    }
    PrintText(shown.Data(), static_cast<size_t>(shown.Length()), true, false);
  }
  if (!continued) std::fputc('\n', stdout);
}

// Prints a reply's lines as they come; keeps its code and first lines,
// bounded, for the exit status and --state.
class PrintingLines : public ReplyLines {
 public:
  explicit PrintingLines(const Options& o) : o_(o) {}
  int Line(const char* data, size_t len, bool continued, String&) override {
    const bool start = !open_;
    const bool masked =
        start && !first_ && !o_.show_secrets && len >= 9 && std::memcmp(data, "Password=", 9) == 0;
    if (open_ && masked_) {
      if (!continued) std::fputc('\n', stdout);
    } else {
      if (first_) {
        PrintText(data, len, false, o_.raw);
        if (!continued) std::fputc('\n', stdout);
      } else {
        PrintLine(data, len, continued, masked, o_);
      }
    }
    if (start) masked_ = masked;
    Keep(data, len);
    open_ = continued;
    if (!continued) {
      first_ = false;
      ++lines_;
    }
    return 1;
  }
  const Reply& kept() const { return kept_; }

 private:
  static constexpr size_t kKeptLines = 16;
  static constexpr int kKeptBytes = 4096;
  void Keep(const char* data, size_t len) {
    if (lines_ > kKeptLines) return;
    String* to = nullptr;
    if (first_) {
      to = &kept_.code;
    } else {
      if (!open_) kept_.lines.emplace_back();
      to = &kept_.lines.back();
    }
    const int room = kKeptBytes - to->Length();
    if (room > 0) to->AddData(data, static_cast<int>(len) < room ? static_cast<int>(len) : room);
  }
  const Options& o_;
  Reply kept_;
  size_t lines_ = 0;
  bool first_ = true;
  bool open_ = false;
  bool masked_ = false;
};

// The most a reply may hold when it must be whole before anything is shown:
// for --json and for check.
constexpr size_t kMaxKeptReply = 8u << 20;

struct Printer {
  const Options& options;
  void operator()(const char* command, const CommandReference* ref,
                  const std::vector<std::string>& request, const Reply& reply) const {
    if (options.json) {
      std::printf("%s\n", ReplyToJson(command, ref, request, reply, options.show_secrets).c_str());
    } else {
      PrintingLines lines(options);
      String ignored;
      lines.Line(reply.code.Data(), static_cast<size_t>(reply.code.Length()), false, ignored);
      for (const String& line : reply.lines) {
        lines.Line(line.Data(), static_cast<size_t>(line.Length()), false, ignored);
      }
    }
    std::fflush(stdout);
  }
};

std::vector<String> ToStrings(const std::vector<std::string>& lines) {
  std::vector<String> out;
  for (const std::string& s : lines) {
    String v;
    v.CopyData(s.data(), static_cast<int>(s.size()));
    out.push_back(v);
  }
  return out;
}

bool ReadWholeFile(const char* path, String& data) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.AddData(buf, static_cast<int>(n));
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

int RunUpgrade(const Options& o, const Target& t, const std::vector<std::string>& words) {
  if (words.size() != 2) return UsageError("upgrade needs exactly one FILE", false);
  String exe;
  if (!ReadWholeFile(words[1].c_str(), exe)) {
    std::fprintf(stderr, "oxaq: cannot read '%s'\n", words[1].c_str());
    return kExitNoReply;
  }
  Reply first, second;
  String error;
  if (!Upgrade(t.host.c_str(), t.port, t.password, exe, o.upgrade, o.timeout_ms, first, second,
               error)) {
    std::fprintf(stderr, "oxaq: %s\n", error.SetZero().Data());
    return kExitNoReply;
  }
  const Printer print{o};
  const CommandReference* ref = FindCommandReference("UpgradeCode");
  print("UpgradeCode", ref, {}, first);
  if (first.code != "200" || second.code.Length() == 0) return kExitOtherCode;
  print("UpgradeCode", ref, {}, second);
  return second.code == "200" ? kExitOk : kExitOtherCode;
}

// The request of a command line: its reference row and parameter lines,
// with the kept log state put in. 0 with reason on a refusal.
struct Request {
  std::string command;
  const CommandReference* ref = nullptr;
  std::vector<std::string> lines;
  LogState state;  // what --state held
  bool state_found = false;
  LogStateLock lock;  // held from reading the state to keeping the next
};

[[nodiscard]] int BuildRequest(const Options& o, const std::vector<std::string>& words,
                               Request& req, std::string& reason) {
  req.command = words[0];
  // The agent would read what follows the break as the first parameter.
  if (req.command.find_first_of("\r\n") != std::string::npos) {
    reason = "the command holds a line break";
    return 0;
  }
  req.ref = FindCommandReference(req.command.c_str());
  const std::vector<std::string> params(words.begin() + 1, words.end());
  if (!BuildParams(req.ref, params, req.lines, reason)) return 0;
  if (o.state.empty()) return 1;
  if (req.ref == nullptr || !HasLogState(*req.ref)) {
    reason = "--state applies to TEST-TextLog and TEST-TextLog2 only";
    return 0;
  }
  if (!req.lock.Acquire(o.state, reason)) return 0;
  if (!LoadLogState(o.state, req.state, req.state_found, reason)) return 0;
  return ApplyLogState(*req.ref, req.state, req.lines, reason);
}

// A log kept by --state as oxaq finds it before the first request: when
// oxaq sees the agent's files, the live file held open and what became of
// the one the state was kept for.
struct LogSight {
  std::string file;  // the log as named in the request
  size_t file_at = 0;
  bool follow = false;
  LogIdentity identity;
  RotationFinding rotation;
};

void LookAtLog(const Options& o, const Target& t, const Request& req, LogSight& log) {
  log.file_at = static_cast<size_t>(FindParam(*req.ref, "file")->position - 1);
  log.file = req.lines[log.file_at];
  log.follow = !o.state.empty() && CanFollowRotation(t.host, log.file);
  if (!log.follow) return;
  log.identity.Open(log.file);
  if (req.state_found && req.state.file == log.file)
    log.rotation = FindRotation(log.file, req.state);
}

// The request's lines for the rest of the rotated file.
std::vector<std::string> RotatedLines(const Request& req, const LogSight& log) {
  std::vector<std::string> lines = req.lines;
  lines[log.file_at] = log.rotation.rotated;
  return lines;
}

// Until the rotated file is read to its end the state stays that of the old
// file, so that a call cut short goes on in it and counts no line twice.
void StampOld(const Request& req, const LogSight& log, LogState& next) {
  next.file = log.file;
  next.device = req.state.device;
  next.inode = req.state.inode;
  next.head_bytes = req.state.head_bytes;
  next.head_crc = req.state.head_crc;
}

// The state that reads the live file from its start: anything but "0" as
// known size reads from position 0. No identity: the next call takes this
// file as it finds it.
LogState FreshState(const LogSight& log) {
  LogState fresh;
  fresh.file = log.file;
  fresh.known_size = "1";
  return fresh;
}

std::string LostNote(const LogSight& log) {
  const Rotation kind = log.rotation.kind;
  if (kind != Rotation::Lost && kind != Rotation::Restarted) return "";
  return "the rotated file of " + log.file + " was not found" +
         (kind == Rotation::Restarted ? " (the file was truncated or replaced)" : "") +
         ", lines written to it after the last check are not read";
}

// Saves the state a "200" reply returns, when --state asks for it. A reply
// from the rotated file keeps the old file's state until that is read to
// its end (no more matches to come), then the live file's from its start.
[[nodiscard]] int KeepState(const Options& o, const Request& req,
                            const std::vector<std::string>& sent, const LogSight& log,
                            const Reply& reply, std::string& reason) {
  if (o.state.empty() || reply.code != "200") return 1;
  LogState next;
  if (!ReplyLogState(*req.ref, sent, reply, next)) {
    reason = "the reply carries no reading state";
    return 0;
  }
  if (!log.rotation.rotated.empty()) {
    const bool more = reply.lines.size() > 2 && Std(reply.lines[2]) == "1";
    if (more) {
      StampOld(req, log, next);
    } else {
      next = FreshState(log);
    }
  } else {
    next.file = log.file;
    if (log.follow) log.identity.Stamp(next);
  }
  return SaveLogState(o.state, next, reason);
}

int RunCommand(const Options& o, const Target& t, const std::vector<std::string>& words) {
  Request req;
  std::string reason;
  if (!BuildRequest(o, words, req, reason)) return UsageError(reason, false);
  LogSight log;
  std::vector<std::string> sent = req.lines;
  if (!o.state.empty()) {
    LookAtLog(o, t, req, log);
    if (!log.rotation.rotated.empty()) {
      sent = RotatedLines(req, log);
    } else if (log.rotation.kind != Rotation::None) {
      SetLogState(*req.ref, FreshState(log), sent);
      std::fprintf(stderr, "oxaq: %s\n", LostNote(log).c_str());
    }
  }
  Reply reply;
  String error;
  int ok = 0;
  if (o.json) {
    ReplyCollector lines(reply, kMaxKeptReply);
    ok = ExchangeLines(t.host.c_str(), t.port, t.password, String(req.command.c_str()),
                       ToStrings(sent), o.timeout_ms, lines, error);
    if (ok) Printer{o}(req.command.c_str(), req.ref, sent, reply);
  } else {
    PrintingLines lines(o);
    ok = ExchangeLines(t.host.c_str(), t.port, t.password, String(req.command.c_str()),
                       ToStrings(sent), o.timeout_ms, lines, error);
    std::fflush(stdout);
    reply = lines.kept();
  }
  if (!ok) {
    std::fprintf(stderr, "oxaq: %s\n", error.SetZero().Data());
    return kExitNoReply;
  }
  if (!KeepState(o, req, sent, log, reply, reason)) {
    std::fprintf(stderr, "oxaq: %s\n", reason.c_str());
    return kExitNoReply;
  }
  return reply.code == "200" ? kExitOk : kExitOtherCode;
}

// One exchange whose reply is judged whole, so kept whole, within bounds.
[[nodiscard]] int AskWhole(const Options& o, const Target& t, const Request& req, Reply& reply,
                           String& error) {
  ReplyCollector lines(reply, kMaxKeptReply);
  return ExchangeLines(t.host.c_str(), t.port, t.password, String(req.command.c_str()),
                       ToStrings(req.lines), o.timeout_ms, lines, error);
}

// Calls the log test of req.lines again while the agent reports more
// matching lines, counting them. Each state returned is saved when save is
// set, after stamp has put in what the reply cannot tell (the file's
// identity). An empty text when all went well; failed holds a reply other
// than "200".
template <class Stamp>
std::string ReadLog(const Options& o, const Target& t, Request& req, bool save, Stamp stamp,
                    long& matches, std::string& last, Reply& failed) {
  std::string reason;
  for (int call = 0;; ++call) {
    Reply reply;
    String error;
    if (!AskWhole(o, t, req, reply, error)) return Std(error);
    if (reply.code != "200") {
      failed = reply;
      return "";
    }
    LogState next;
    if (!ReplyLogState(*req.ref, req.lines, reply, next) || reply.lines.size() < 3) {
      return "the reply carries no reading state";
    }
    const std::string match = Std(reply.lines[0]);
    if (match.find_first_not_of(" 0") != std::string::npos) {
      ++matches;
      last = Std(reply.lines[1]);
    }
    stamp(next);
    if (save && !SaveLogState(o.state, next, reason)) return reason;
    SetLogState(*req.ref, next, req.lines);
    if (Std(reply.lines[2]) != "1") return "";
    if (call + 1 >= kMaxLogCalls) {
      return "more than " + std::to_string(kMaxLogCalls) +
             " matching lines in one check; the rest waits";
    }
  }
}

// A log test as a check. With --state, and the log in sight, a rotation is
// followed: the rest of the old file first, then the new one from its start.
CheckOutcome CheckLog(const Options& o, const Target& t, Request& req,
                      const CheckThresholds& limits) {
  const std::string& known =
      req.lines[static_cast<size_t>(FindParam(*req.ref, "known_size")->position - 1)];
  const bool first_look = known.empty() || known == "0";
  LogSight log;
  LookAtLog(o, t, req, log);
  long matches = 0;
  std::string last;
  Reply failed;
  if (!log.rotation.rotated.empty()) {
    Request old;
    old.command = req.command;
    old.ref = req.ref;
    old.lines = RotatedLines(req, log);
    const auto as_old = [&](LogState& next) { StampOld(req, log, next); };
    const std::string problem = ReadLog(o, t, old, true, as_old, matches, last, failed);
    if (!problem.empty()) return CheckUnknown(req.command, problem);
    if (failed.code.Length() > 0) return JudgeReply(req.command, req.ref, failed, limits);
  }
  if (log.rotation.kind != Rotation::None) {
    const LogState fresh = FreshState(log);
    SetLogState(*req.ref, fresh, req.lines);
    std::string reason;
    if (!SaveLogState(o.state, fresh, reason)) return CheckUnknown(req.command, reason);
  }
  const auto as_live = [&](LogState& next) {
    if (log.follow) log.identity.Stamp(next);
  };
  const std::string problem = ReadLog(o, t, req, !o.state.empty(), as_live, matches, last, failed);
  if (!problem.empty()) return CheckUnknown(req.command, problem);
  if (failed.code.Length() > 0) return JudgeReply(req.command, req.ref, failed, limits);
  return JudgeMatches(req.command, *req.ref, matches, last, first_look, limits, LostNote(log));
}

int RunCheck(const Options& o, const std::vector<std::string>& words) {
  CheckOptions given;
  CheckThresholds limits;
  std::string reason;
  if (!ParseCheckOptions(words, given, reason)) return UsageError(reason, true);
  if (given.warning_set && !ParseThresholdRange(given.warning, limits.warning, reason)) {
    return UsageError(reason, true);
  }
  if (given.critical_set && !ParseThresholdRange(given.critical, limits.critical, reason)) {
    return UsageError(reason, true);
  }
  if (given.command_at >= words.size()) return UsageError("check needs a COMMAND", true);
  if (o.json) return UsageError("--json does not apply to check", true);
  const std::vector<std::string> rest(words.begin() + static_cast<long>(given.command_at),
                                      words.end());
  Request req;
  if (!BuildRequest(o, rest, req, reason)) return UsageError(reason, true);
  const bool has_figure = req.ref != nullptr && req.ref->figure.label != nullptr;
  if (!has_figure && (limits.warning.set || limits.critical.set)) {
    return UsageError(req.command + " reports no figure to compare with -w or -c", true);
  }
  if (has_figure && !ThresholdsFit(*req.ref, limits, reason)) return UsageError(reason, true);
  Target t;
  if (!ResolveTarget(o, t, reason)) {
    std::printf("%s\n", CheckUnknown(req.command, reason).line.c_str());
    return kPluginUnknown;
  }
  CheckOutcome outcome;
  if (req.ref != nullptr && HasLogState(*req.ref)) {
    outcome = CheckLog(o, t, req, limits);
  } else {
    Reply reply;
    String error;
    CheckFacts facts;
    facts.request = req.lines;
    const auto started = std::chrono::steady_clock::now();
    if (!AskWhole(o, t, req, reply, error)) {
      outcome = CheckUnknown(req.command, Std(error));
    } else {
      facts.elapsed_s =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      outcome = JudgeReply(req.command, req.ref, reply, limits, facts);
    }
  }
  std::printf("%s\n", outcome.line.c_str());
  return outcome.status;
}

bool Mentions(int argc, char** argv, const char* word) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], word) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string reason;
  if (!ParseOptions(argc, argv, o, reason))
    return UsageError(reason, Mentions(argc, argv, "check"));
  if (o.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (o.help_testing) {
    std::fputs(kTestingUsage, stdout);
    return kExitOk;
  }
  if (o.version) {
    std::printf("oxaq %s\n", OXA_VERSION);
    return kExitOk;
  }
  const std::vector<std::string>& words = o.rest;
  if (words.empty()) return UsageError("no command given", false);
  const std::string& first = words[0];
  if (first == "commands") {
    std::printf("The agent's commands ('oxaq help COMMAND' describes one):\n%s",
                CommandList().c_str());
    return kExitOk;
  }
  if (first == "help") {
    if (words.size() != 2) return UsageError("help needs one COMMAND", false);
    const CommandReference* ref = FindCommandReference(words[1].c_str());
    if (ref == nullptr) {
      return UsageError("no command '" + words[1] + "' ('oxaq commands' lists them)", false);
    }
    std::fputs(CommandHelp(*ref).c_str(), stdout);
    return kExitOk;
  }
  if (first == "check") return RunCheck(o, words);

  Target t;
  if (!ResolveTarget(o, t, reason)) {
    std::fprintf(stderr, "oxaq: %s\n", reason.c_str());
    return kExitNoReply;
  }
  if (first == "upgrade") return RunUpgrade(o, t, words);
  return RunCommand(o, t, words);
}
