// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/options.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/config_file.h"
#include "config/settings.h"
#include "foundation/fd_closer.h"
#include "foundation/syserr.h"

namespace {

bool ParseInt(const std::string& text, long min, long max, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

// The first line of path, without its line end.
[[nodiscard]] int ReadFirstLine(const std::string& path, String& line, std::string& reason) {
  FdCloser fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    reason = "Cannot read password file '" + path + "': " + GetErrorStr(err).SetZero().Data();
    return 0;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      reason = "Cannot read password file '" + path + "': " + GetErrorStr(err).SetZero().Data();
      return 0;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.find('\n') != std::string::npos) break;
  }
  const size_t lf = text.find('\n');
  if (lf != std::string::npos) text.resize(lf);
  while (!text.empty() && text.back() == '\r') text.pop_back();
  line.CopyData(text.data(), static_cast<int>(text.size()));
  return 1;
}

std::string Std(const String& s) {
  return s.Length() > 0 ? std::string(s.Data(), static_cast<size_t>(s.Length())) : std::string();
}

}  // namespace

int ParseSeconds(const std::string& text, int& ms) {
  if (text.empty()) return 0;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.')) return 0;
  }
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(seconds >= 0.001 && seconds <= 86400)) return 0;
  ms = static_cast<int>(std::lround(seconds * 1000));
  return 1;
}

namespace {

// getopt_long keeps its place in globals: every parse, the check's own
// options and the tests' included, starts it afresh. glibc resets on
// optind 0, the BSDs on optreset.
void ResetGetopt() {
#if defined(__GLIBC__)
  optind = 0;
#else
  optind = 1;
#if defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || defined(__APPLE__)
  optreset = 1;
#endif
#endif
}

// Runs getopt_long over argv up to the first word that is no option (or
// "--"), handing each option to take. next is the index of that word.
// 0 with reason for an unknown option, a missing value, or what take refuses.
template <class Take>
[[nodiscard]] int Getopt(int argc, char** argv, const char* shorts, const option* longs, Take take,
                         int& next, std::string& reason) {
  ResetGetopt();
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, shorts, longs, nullptr);
    if (c == -1) break;
    if (c == '?' || c == ':') {
      const std::string word = optind >= 1 && optind - 1 < argc ? argv[optind - 1] : "";
      const std::string name = word.compare(0, 2, "--") == 0
                                   ? word.substr(0, word.find('='))
                                   : std::string("-") + static_cast<char>(optopt);
      if (c == ':') {
        reason = "option " + name + " needs a value";
      } else if (optopt != 0 && name[1] == '-' && word.find('=') != std::string::npos) {
        reason = "option " + name + " takes no value";
      } else {
        reason = "unknown option " + name;
      }
      return 0;
    }
    if (!take(c, std::string(optarg != nullptr ? optarg : ""), reason)) return 0;
  }
  next = optind;
  return 1;
}

// Codes of the options that have no short form.
enum LongOnly {
  kPasswordFile = 256,
  kConfig,
  kState,
  kRaw,
  kJson,
  kShowSecrets,
  kHelpTesting,
  kVersion,
  kChunk,
  kTrailerBytes,
  kWrongKey,
  kCutAfter,
};

constexpr option kLongOptions[] = {
    {"host", required_argument, nullptr, 'H'},
    {"port", required_argument, nullptr, 'p'},
    {"timeout", required_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {"password-file", required_argument, nullptr, kPasswordFile},
    {"config", required_argument, nullptr, kConfig},
    {"state", required_argument, nullptr, kState},
    {"raw", no_argument, nullptr, kRaw},
    {"json", no_argument, nullptr, kJson},
    {"show-secrets", no_argument, nullptr, kShowSecrets},
    {"help-testing", no_argument, nullptr, kHelpTesting},
    {"version", no_argument, nullptr, kVersion},
    {"chunk", required_argument, nullptr, kChunk},
    {"trailer-bytes", required_argument, nullptr, kTrailerBytes},
    {"wrong-key", no_argument, nullptr, kWrongKey},
    {"cut-after", required_argument, nullptr, kCutAfter},
    {nullptr, 0, nullptr, 0},
};

constexpr option kCheckOptions[] = {
    {"warning", required_argument, nullptr, 'w'},
    {"critical", required_argument, nullptr, 'c'},
    {nullptr, 0, nullptr, 0},
};

// "+": options end at the command word, whatever POSIXLY_CORRECT says;
// ":": a missing value is told apart from an unknown option.
constexpr char kShortOptions[] = "+:H:p:t:h";
constexpr char kCheckShortOptions[] = "+:w:c:";

int TakeOption(int c, const std::string& v, Options& o, std::string& reason) {
  long n = 0;
  switch (c) {
    case 'H':
      if (v.empty()) {
        reason = "-H needs a host";
        return 0;
      }
      o.host = v;
      return 1;
    case 'p':
      if (!ParseInt(v, 1, 65535, n)) {
        reason = "invalid port '" + v + "' (1 to 65535)";
        return 0;
      }
      o.port = static_cast<int>(n);
      return 1;
    case 't':
      if (!ParseSeconds(v, o.timeout_ms)) {
        reason = "invalid time-out '" + v + "' (0.001 to 86400 seconds)";
        return 0;
      }
      return 1;
    case 'h':
      o.help = true;
      return 1;
    case kPasswordFile:
      o.password_file = v;
      return 1;
    case kConfig:
      o.config = v;
      return 1;
    case kState:
      o.state = v;
      return 1;
    case kRaw:
      o.raw = true;
      return 1;
    case kJson:
      o.json = true;
      return 1;
    case kShowSecrets:
      o.show_secrets = true;
      return 1;
    case kHelpTesting:
      o.help_testing = true;
      return 1;
    case kVersion:
      o.version = true;
      return 1;
    case kChunk:
      if (!ParseInt(v, 1, 1 << 30, n)) {
        reason = "invalid chunk size '" + v + "'";
        return 0;
      }
      o.upgrade.chunk = static_cast<int>(n);
      return 1;
    case kTrailerBytes:
      if (!ParseInt(v, 0, 1 << 20, n)) {
        reason = "invalid trailer size '" + v + "'";
        return 0;
      }
      o.upgrade.trailer_bytes = static_cast<int>(n);
      return 1;
    case kWrongKey:
      o.upgrade.wrong_key = true;
      return 1;
    case kCutAfter:
      if (!ParseInt(v, 0, 1L << 40, n)) {
        reason = "invalid cut '" + v + "'";
        return 0;
      }
      o.upgrade.cut_after = n;
      return 1;
    default:
      reason = "unknown option";
      return 0;
  }
}

}  // namespace

int ParseOptions(int argc, char** argv, Options& o, std::string& reason) {
  int next = argc;
  const auto take = [&o](int c, const std::string& v, std::string& why) {
    return TakeOption(c, v, o, why);
  };
  if (!Getopt(argc, argv, kShortOptions, kLongOptions, take, next, reason)) return 0;
  for (int i = next; i < argc; ++i) o.rest.emplace_back(argv[i]);
  return 1;
}

int ParseCheckOptions(const std::vector<std::string>& words, CheckOptions& check,
                      std::string& reason) {
  // getopt_long wants argv; words[0] ("check") takes the place of the program name.
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& w : copy) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copy.size());
  const auto take = [&check](int c, const std::string& v, std::string&) {
    (c == 'w' ? check.warning : check.critical) = v;
    (c == 'w' ? check.warning_set : check.critical_set) = true;
    return 1;
  };
  int next = argc;
  if (!Getopt(argc, argv.data(), kCheckShortOptions, kCheckOptions, take, next, reason)) {
    reason += " for check (its own options are -w and -c; the others go before check)";
    return 0;
  }
  check.command_at = static_cast<size_t>(next);
  return 1;
}

int ResolveTarget(const Options& o, Target& t, std::string& reason) {
  TOXASettings cfg;
  if (!o.config.empty()) {
    String why;
    if (!ReadSettingsFile(String(o.config.c_str()), cfg, why)) {
      reason = Std(why);
      if (access(o.config.c_str(), R_OK) != 0 && errno == EACCES) {
        reason += " (it belongs to the agent: run as root or as the agent's account)";
      }
      return 0;
    }
  }
  t.host = o.host;
  if (t.host.empty()) t.host = Std(cfg.host);
  if (t.host.empty() || t.host == "0.0.0.0") t.host = "127.0.0.1";
  t.port = o.port != 0 ? o.port : (cfg.port > 0 && cfg.port <= 65535 ? cfg.port : 1055);
  if (!o.password_file.empty()) {
    if (!ReadFirstLine(o.password_file, t.password, reason)) return 0;
    if (t.password.Length() == 0) {
      reason = "no password on the first line of '" + o.password_file + "'";
      return 0;
    }
    return 1;
  }
  if (!o.config.empty()) {
    if (cfg.password.Length() == 0) {
      reason = "no password in '" + o.config + "'";
      return 0;
    }
    t.password = cfg.password;
    return 1;
  }
  if (const char* env = std::getenv("OXA_PASSWORD")) {
    if (*env == '\0') {
      reason = "OXA_PASSWORD is empty";
      return 0;
    }
    t.password = env;
    return 1;
  }
  reason = "no password: set OXA_PASSWORD, or use --password-file or --config";
  return 0;
}
