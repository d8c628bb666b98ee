#include "foundation/fd_closer.h"
#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/syserr.h"

std::mutex optmutex;

namespace {

constexpr const char kFilterWarning[] = "IP filter list has fewer entries than marks\n";

String ToString(std::string_view v) {
  String s;
  s.CopyData(v.data(), static_cast<int>(v.size()));
  return s;
}

std::string ToStd(const String& s) {
  return s.Length() > 0 ? std::string(s.Data(), s.Length()) : std::string();
}

String CfgPath(const TOXASettings& s) {
  String path;
  path.CopyData(s.cfgfile, static_cast<int>(strnlen(s.cfgfile, sizeof s.cfgfile)));
  return path;
}

String Quoted(const char* what, const String& path) {
  return String(what) + " '" + path + "'";
}

String WithCause(const char* what, const String& path, int err) {
  return Quoted(what, path) + ": " + GetErrorStr(err);
}

// As atoi: leading white space, an optional sign, then digits; anything else
// ends the number. Out-of-range values are clamped instead of overflowing.
int ToInt(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i]))) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  long long n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Each line keeps its own line ending; the last one may have none.
std::vector<std::string_view> SplitLines(const std::string& text) {
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const size_t len = end == std::string_view::npos ? rest.size() : end + 1;
    lines.push_back(rest.substr(0, len));
    rest.remove_prefix(len);
  }
  return lines;
}

struct KeyLine {
  std::string key;     // lower case
  size_t value_start;  // after the "=" and the blanks that follow it
  size_t value_end;    // before the trailing blanks, CR and LF
};

// 0 for a comment, a line without "=", and a line whose key is empty.
int ParseKeyLine(std::string_view line, KeyLine& out) {
  if (line.empty() || line[0] == '#' || line[0] == ';') return 0;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return 0;
  size_t begin = 0;
  size_t end = eq;
  while (begin < end && IsBlank(line[begin])) ++begin;
  while (end > begin && IsBlank(line[end - 1])) --end;
  if (begin == end) return 0;
  out.key.assign(line.substr(begin, end - begin));
  for (char& c : out.key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  size_t start = eq + 1;
  while (start < line.size() && IsBlank(line[start])) ++start;
  size_t stop = line.size();
  while (stop > start &&
         (IsBlank(line[stop - 1]) || line[stop - 1] == '\r' || line[stop - 1] == '\n')) {
    --stop;
  }
  out.value_start = start;
  out.value_end = stop;
  return 1;
}

// The table row of a line's key, or nullptr for lines that set nothing.
const SettingKey* RowOf(std::string_view line, KeyLine& k) {
  if (!ParseKeyLine(line, k)) return nullptr;
  // A NUL inside the key would otherwise match a shorter key.
  if (k.key.find('\0') != std::string::npos) return nullptr;
  return FindConfigKey(k.key.c_str());
}

[[nodiscard]] int ReadAll(int fd, std::string& out, int& err) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return 1;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return 0;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// Opens path and reads it whole; st receives its status when not null.
// with_cause adds the system's reason to a failed open, which a load's
// message leaves out.
[[nodiscard]] int ReadConfigFile(const String& path, std::string& text, struct stat* st,
                                 String& reason, bool with_cause = false) {
  String z = path;
  FdCloser fd(open(z.SetZero().Data(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    reason = with_cause ? WithCause("Cannot open configuration file", path, err)
                        : Quoted("Cannot open configuration file", path);
    return 0;
  }
  int err = 0;
  if (st != nullptr && fstat(fd.get(), st) != 0) {
    err = errno;
    reason = WithCause("Cannot read configuration file", path, err);
    return 0;
  }
  if (!ReadAll(fd.get(), text, err)) {
    reason = WithCause("Cannot read configuration file", path, err);
    return 0;
  }
  return 1;
}

void ApplyDefaults(TOXASettings& s) {
  for (int i = 0; i < kSettingKeyCount; ++i) {
    const SettingKey& row = kSettingKeys[i];
    if (row.def == nullptr) continue;
    if (row.type == SettingType::Text) {
      s.*row.text = row.def;
    } else {
      s.*row.number = ToInt(row.def);
    }
  }
}

void LoadLine(std::string_view line, TOXASettings& s) {
  KeyLine k;
  const SettingKey* row = RowOf(line, k);
  if (row == nullptr) return;
  const std::string_view value = line.substr(k.value_start, k.value_end - k.value_start);
  switch (row->type) {
    case SettingType::Text:
      if (row->text == &TOXASettings::filterlist) {
        String list = oxaDecodeStrings(ToString(value));
        list.Trim();
        list.RemoveRepeats(' ');
        s.filterlist = list.ReplaceAll(" ", "\r\n", 1);
      } else {
        s.*row->text = ToString(value);
      }
      break;
    case SettingType::Int:
      // The command line's -p and a port already in force take precedence.
      if (row->number == &TOXASettings::port && s.port != 0) break;
      s.*row->number = ToInt(value);
      break;
    case SettingType::Bool:
      s.*row->number = (!value.empty() && value[0] == '1') ? 1 : 0;
      break;
  }
}

int CheckLoaded(const TOXASettings& s, String& msg) {
  int ok = 1;
  if (s.port == 0) {
    msg += "  TCP post is not specified!\n";
    ok = 0;
  }
  if (s.password.Length() == 0) {
    msg += "  Password is not specified!\n";
    ok = 0;
  }
  if (s.oxapath.Length() == 0 || s.oxapath[1] != '/') {
    msg += "  Full path to the agent is not specified!\n";
    ok = 0;
  } else {
    String path = s.oxapath;
    if (!FileExists(path.SetZero().Data())) {
      msg += "  Invalid path to the agent!\n";
      ok = 0;
    }
  }
  return ok;
}

// A value is written on one line: a line break inside it would end the line
// early and turn the rest into a line of its own.
std::string OneLine(std::string v) {
  for (char& c : v) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return v;
}

std::string SavedValue(const SettingKey& row, const TOXASettings& s) {
  switch (row.type) {
    case SettingType::Text:
      if (row.text == &TOXASettings::filterlist) {
        return OneLine(ToStd(s.filterlist.ReplaceAll("\r\n", " ", 1)));
      }
      return OneLine(ToStd(s.*row.text));
    case SettingType::Int:
      return std::to_string(s.*row.number);
    case SettingType::Bool:
      break;
  }
  return s.*row.number ? "1" : "0";
}

void AppendLine(std::string& out, std::string_view line) {
  out.append(line);
  if (line.empty() || line.back() != '\n') out += "\r\n";
}

// The file's text with the managed values replaced and the missing managed
// keys appended; every other byte stays as it was.
std::string Rewrite(const std::string& text, const TOXASettings& s) {
  std::string out;
  out.reserve(text.size() + 1024);
  std::vector<char> written(kSettingKeyCount, 0);
  for (std::string_view line : SplitLines(text)) {
    KeyLine k;
    const SettingKey* row = RowOf(line, k);
    if (row == nullptr || row->save != SaveRule::Yes) {
      AppendLine(out, line);
      continue;
    }
    written[row - kSettingKeys] = 1;
    out.append(line.substr(0, k.value_start));
    if (row->type == SettingType::Bool && k.value_end > k.value_start) {
      out += s.*row->number ? '1' : '0';
      AppendLine(out, line.substr(k.value_start + 1));
    } else {
      out += SavedValue(*row, s);
      out += "\r\n";
    }
  }
  for (int i = 0; i < kSettingKeyCount; ++i) {
    const SettingKey& row = kSettingKeys[i];
    if (row.save != SaveRule::Yes || written[i]) continue;
    out += row.key;
    out += '=';
    out += SavedValue(row, s);
    out += "\r\n";
  }
  return out;
}

// Writes data to a fresh newpath with the owner and permission bits of the
// file described by st, and flushes it to the disk. On failure no partial
// file is left behind.
[[nodiscard]] int WriteNewFile(const String& newpath, const std::string& data,
                               const struct stat& st, String& reason) {
  String z = newpath;
  const char* name = z.SetZero().Data();
  // A leftover file, or a link planted under this name, must not pass on
  // its own permissions or target.
  unlink(name);
  const mode_t mode = st.st_mode & 0777;
  FdCloser fd(open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    reason = Quoted("Cannot create new configuration file", newpath);
    return 0;
  }
  if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
      fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
    // Not permitted for an unprivileged agent; the file is then its own.
  }
  if (fchmod(fd.get(), mode) != 0) {
    // The umask can only have narrowed the mode given to open.
  }
  int err = 0;
  int ok = WriteAll(fd.get(), data.data(), data.size());
  if (!ok) err = errno != 0 ? errno : EIO;
  if (ok && fsync(fd.get()) != 0) {
    err = errno;
    ok = 0;
  }
  if (fd.Close() != 0 && ok) {
    err = errno;
    ok = 0;
  }
  if (!ok) {
    unlink(name);
    reason = WithCause("Cannot write new configuration file", newpath, err);
    return 0;
  }
  return 1;
}

void SyncDirectoryOf(const String& path) {
  String dir = ExtractFilePath(path);
  if (dir.Length() == 0) dir = ".";
  FdCloser fd(open(dir.SetZero().Data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0 && fsync(fd.get()) != 0) {
    // The renames are done; a directory that cannot be flushed loses nothing now.
  }
}

// Moves newpath over path and keeps the previous file as path + ".Old".
[[nodiscard]] int ReplaceLiveFile(const String& path, const String& newpath, String& reason) {
  String live = path;
  String old = path + ".Old";
  String fresh = newpath;
  const char* live_name = live.SetZero().Data();
  const char* old_name = old.SetZero().Data();
  // .Old becomes a second name of the previous file, so that the live name
  // exists throughout and the rename below replaces it in one step.
  unlink(old_name);
  if (link(live_name, old_name) != 0 && rename(live_name, old_name) != 0) {
    // Without a copy the save still goes on.
  }
  if (rename(fresh.SetZero().Data(), live_name) != 0) {
    reason = Quoted("Cannot overwrite configuration file", path);
    return 0;
  }
  SyncDirectoryOf(path);
  return 1;
}

}  // namespace

int LoadOptions(String& msg) {
  std::lock_guard<std::mutex> lock(optmutex);
  return LoadOptions_(msg);
}

int SaveOptions(String& msg) {
  std::lock_guard<std::mutex> lock(optmutex);
  return SaveOptions_(msg);
}

int LoadOptions_(String& msg) {
  msg = "";
  const String path = CfgPath(*OXASettings.Get());
  if (path.Length() == 0) {
    msg = "Configuration file is not specified";
    return 0;
  }
  std::string text;
  if (!ReadConfigFile(path, text, nullptr, msg)) return 0;
  const int ok = OXASettings.UpdateIf([&](TOXASettings& s) {
    ApplyDefaults(s);
    for (std::string_view line : SplitLines(text)) LoadLine(line, s);
    PutRight(s, msg);
    if (s.timeout == 0) s.timeout = 4000;
    return CheckLoaded(s, msg);
  });
  if (!ok) return 0;
  // tmpdir changes only under optmutex, which is held here.
  ExportTmpDir(*OXASettings.Get());
  return 1;
}

int ReadSettingsFile(const String& path, TOXASettings& s, String& reason) {
  std::string text;
  if (!ReadConfigFile(path, text, nullptr, reason, true)) return 0;
  ApplyDefaults(s);
  for (std::string_view line : SplitLines(text)) LoadLine(line, s);
  return 1;
}

int SaveOptions_(String& msg) {
  msg = "";
  TOXASettings s;
  OXASettings.Update([&](TOXASettings& current) {
    PutRight(current, msg);
    s = current;
  });
  ExportTmpDir(s);
  const String path = CfgPath(s);
  if (path.Length() == 0) {
    msg = "Configuration file is not specified";
    return 0;
  }
  std::string text;
  struct stat st;
  if (!ReadConfigFile(path, text, &st, msg)) return 0;
  const String newpath = path + ".New";
  if (!WriteNewFile(newpath, Rewrite(text, s), st, msg)) return 0;
  return ReplaceLiveFile(path, newpath, msg);
}

void PutRight(TOXASettings& s, String& msg) {
  String admitted = "\r\n";
  const std::string list = ToStd(s.filterlist);
  std::string_view rest(list);
  for (int i = 1; i <= s.filtermarks.Length(); ++i) {
    const size_t end = rest.find('\n');
    String entry = ToString(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    entry.Trim();
    if (entry.Length() == 0) {
      msg = kFilterWarning;
      break;
    }
    if (s.filtermarks[i] == '1') {
      admitted += entry;
      admitted += "\r\n";
    }
  }
  s.admitted = admitted;

  String dir = ExtractFilePath(s.oxapath);
  if (dir.Length() > 0) {
    for (String TOXASettings::*script :
         {&TOXASettings::cpuusagescript, &TOXASettings::proclistscript,
          &TOXASettings::proccntscript}) {
      String& name = s.*script;
      if (name.Length() > 0 && name.Pos('/') == 0) name = dir + name;
    }
  }

  String tmp = s.tmpdir;
  if (tmp.Length() == 0 || !DirectoryExists(tmp.SetZero().Data())) {
    const char* env = std::getenv("TMPDIR");
    if (env == nullptr) env = std::getenv("TMP");
    s.tmpdir = (env != nullptr && DirectoryExists(env)) ? env : ".";
  }
  // The root directory keeps its only "/".
  const int n = s.tmpdir.Length();
  if (n > 1 && s.tmpdir[n] == '/') s.tmpdir.Delete(n, 1);
}

void ExportTmpDir(const TOXASettings& s) {
  String dir = s.tmpdir;
  const char* value = dir.SetZero().Data();
  const char* now = std::getenv("TMPDIR");
  if (now != nullptr && std::strcmp(now, value) == 0) return;
  if (setenv("TMPDIR", value, 1) != 0) {
    // Out of memory: child processes keep the previous TMPDIR.
  }
}
