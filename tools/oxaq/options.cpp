// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

int ParseOptions(int argc, char** argv, Options& o, std::string& reason) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--") {
      ++i;
      break;
    }
    if (opt.size() < 2 || opt[0] != '-') break;
    const auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        reason = "option " + opt + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    long n = 0;
    if (opt == "-H") {
      if (!value(o.host)) return 0;
      if (o.host.empty()) {
        reason = "-H needs a host";
        return 0;
      }
    } else if (opt == "-p") {
      if (!value(v)) return 0;
      if (!ParseInt(v, 1, 65535, n)) {
        reason = "invalid port '" + v + "' (1 to 65535)";
        return 0;
      }
      o.port = static_cast<int>(n);
    } else if (opt == "-t") {
      if (!value(v)) return 0;
      if (!ParseSeconds(v, o.timeout_ms)) {
        reason = "invalid time-out '" + v + "' (0.001 to 86400 seconds)";
        return 0;
      }
    } else if (opt == "--password-file") {
      if (!value(o.password_file)) return 0;
    } else if (opt == "--config") {
      if (!value(o.config)) return 0;
    } else if (opt == "--state") {
      if (!value(o.state)) return 0;
    } else if (opt == "--raw") {
      o.raw = true;
    } else if (opt == "--json") {
      o.json = true;
    } else if (opt == "--show-secrets") {
      o.show_secrets = true;
    } else if (opt == "-h" || opt == "--help") {
      o.help = true;
    } else if (opt == "--help-testing") {
      o.help_testing = true;
    } else if (opt == "--version") {
      o.version = true;
    } else if (opt == "--chunk") {
      if (!value(v)) return 0;
      if (!ParseInt(v, 1, 1 << 30, n)) {
        reason = "invalid chunk size '" + v + "'";
        return 0;
      }
      o.upgrade.chunk = static_cast<int>(n);
    } else if (opt == "--trailer-bytes") {
      if (!value(v)) return 0;
      if (!ParseInt(v, 0, 1 << 20, n)) {
        reason = "invalid trailer size '" + v + "'";
        return 0;
      }
      o.upgrade.trailer_bytes = static_cast<int>(n);
    } else if (opt == "--wrong-key") {
      o.upgrade.wrong_key = true;
    } else if (opt == "--cut-after") {
      if (!value(v)) return 0;
      if (!ParseInt(v, 0, 1L << 40, n)) {
        reason = "invalid cut '" + v + "'";
        return 0;
      }
      o.upgrade.cut_after = n;
    } else {
      reason = "unknown option " + opt;
      return 0;
    }
  }
  for (; i < argc; ++i) o.rest.emplace_back(argv[i]);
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
