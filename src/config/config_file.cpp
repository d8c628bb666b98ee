// SPDX-License-Identifier: Apache-2.0
#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/log.h"
#include "config/save_ops.h"
#include "foundation/address_list.h"
#include "foundation/fd_closer.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/syserr.h"
#include "foundation/wipe.h"
#include "foundation/wiped_string.h"

std::mutex optmutex;

namespace {

constexpr const char kFilterWarning[] = "IP filter list has fewer entries than marks\n";
constexpr int kDefaultTimeout = 4000;

int SystemOpen(const char* path, int flags, mode_t mode) {
  return open(path, flags, mode);
}

int SystemWriteAll(int fd, const void* data, size_t size) {
  return WriteAll(fd, data, size);
}

constexpr SaveOps kSystemSaveOps = {SystemOpen, SystemWriteAll, fsync, close, unlink, link, rename};

const SaveOps* g_save_ops = &kSystemSaveOps;  // guarded by optmutex

String ToString(std::string_view v) {
  String s;
  s.CopyData(v.data(), static_cast<int>(v.size()));
  return s;
}

std::string ToStd(const String& s) {
  return s.Length() > 0 ? std::string(s.Data(), s.Length()) : std::string();
}

WipedString ToWiped(const String& s) {
  return s.Length() > 0 ? WipedString(s.Data(), s.Length()) : WipedString();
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

// An optional sign and digits only, within the range of an int.
bool IsWholeNumber(std::string_view v) {
  size_t i = 0;
  const bool negative = i < v.size() && v[i] == '-';
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  if (i == v.size()) return false;
  long long n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    n = n * 10 + (v[i] - '0');
    if (n > static_cast<long long>(INT_MAX) + 1) return false;
  }
  return negative || n <= INT_MAX;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Each line keeps its own line ending; the last one may have none.
std::vector<std::string_view> SplitLines(std::string_view text) {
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

// The value of line from offset from on: after the blanks that open it and
// before the blanks, CR and LF that end it.
void ValueSpan(std::string_view line, size_t from, size_t& start, size_t& stop) {
  start = from;
  while (start < line.size() && IsBlank(line[start])) ++start;
  stop = line.size();
  while (stop > start &&
         (IsBlank(line[stop - 1]) || line[stop - 1] == '\r' || line[stop - 1] == '\n')) {
    --stop;
  }
}

enum class LineKind {
  Quiet,     // a comment or a blank line
  NoEquals,  // text without "="
  NoKey,     // nothing but blanks before the "="
  Keyed,
};

struct KeyLine {
  std::string key;     // lower case
  size_t value_start;  // after the "=" and the blanks that follow it
  size_t value_end;    // before the trailing blanks, CR and LF
};

LineKind ParseKeyLine(std::string_view line, KeyLine& out) {
  if (line.empty() || line[0] == '#' || line[0] == ';') return LineKind::Quiet;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    size_t start, stop;
    ValueSpan(line, 0, start, stop);
    return start == stop ? LineKind::Quiet : LineKind::NoEquals;
  }
  size_t begin = 0;
  size_t end = eq;
  while (begin < end && IsBlank(line[begin])) ++begin;
  while (end > begin && IsBlank(line[end - 1])) --end;
  if (begin == end) return LineKind::NoKey;
  out.key.assign(line.substr(begin, end - begin));
  for (char& c : out.key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  ValueSpan(line, eq + 1, out.value_start, out.value_end);
  return LineKind::Keyed;
}

// The table row of a keyed line, or nullptr for an unknown key.
const SettingKey* RowOfKey(const KeyLine& k) {
  // A NUL inside the key would otherwise match a shorter key.
  if (k.key.find('\0') != std::string::npos) return nullptr;
  return FindConfigKey(k.key.c_str());
}

// The table row of a line's key, or nullptr for lines that set nothing.
const SettingKey* RowOf(std::string_view line, KeyLine& k) {
  if (ParseKeyLine(line, k) != LineKind::Keyed) return nullptr;
  return RowOfKey(k);
}

[[nodiscard]] int ReadAll(int fd, WipedString& out, int& err) {
  char buf[65536];
  int ok = 1;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      ok = 0;
    }
    break;
  }
  Wipe(buf, sizeof buf);
  return ok;
}

// Opens path (with extra open flags) and reads it whole; st receives its
// status when not null. Messages name shown, the path as configured.
// with_cause adds the system's reason to a failed open, which a load's
// message leaves out.
[[nodiscard]] int ReadConfigFile(const String& path, int flags, const String& shown,
                                 WipedString& text, struct stat* st, String& reason,
                                 bool with_cause = false) {
  String z = path;
  FdCloser fd(open(z.SetZero().Data(), O_RDONLY | O_CLOEXEC | flags));
  if (fd.get() < 0) {
    const int open_err = errno;
    reason = with_cause ? WithCause("Cannot open configuration file", shown, open_err)
                        : Quoted("Cannot open configuration file", shown);
    return 0;
  }
  int err = 0;
  if (st != nullptr && fstat(fd.get(), st) != 0) {
    err = errno;
    reason = WithCause("Cannot read configuration file", shown, err);
    return 0;
  }
  if (!ReadAll(fd.get(), text, err)) {
    reason = WithCause("Cannot read configuration file", shown, err);
    return 0;
  }
  return 1;
}

// The old text of a field may be the password: it is wiped, not just freed.
void StoreText(String& field, String value) {
  Wipe(field);
  field = std::move(value);
}

void ApplyDefaults(TOXASettings& s) {
  for (int i = 0; i < kSettingKeyCount; ++i) {
    const SettingKey& row = kSettingKeys[i];
    if (row.def == nullptr) continue;
    if (row.type == SettingType::Text) {
      StoreText(s.*row.text, row.def);
    } else {
      s.*row.number = ToInt(row.def);
    }
  }
}

// A save writes no line break inside a value; a load reads one as the blank a
// save puts in its place. The value may be the password.
WipedString WithoutBreaks(std::string_view value) {
  WipedString v(value.data(), value.size());
  for (char& c : v) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return v;
}

// The setting a text value of the file gives: for a value that a save
// rewrites, the one a load of the saved file finds again.
String LoadedText(const SettingKey& row, std::string_view value) {
  if (row.save != SaveRule::Yes) return ToString(value);
  if (row.text != &TOXASettings::filterlist) {
    const WipedString v = WithoutBreaks(value);
    size_t start, stop;
    ValueSpan(v, 0, start, stop);
    return ToString(std::string_view(v).substr(start, stop - start));
  }
  // The file holds the entries separated by blanks, the setting by "\r\n".
  const String decoded = oxaDecodeStrings(ToString(value));
  if (decoded.Length() == 0) return String();
  String list = ToString(WithoutBreaks(std::string_view(decoded.Data(), decoded.Length())));
  list.Trim();
  list.RemoveRepeats(' ');
  return list.ReplaceAll(" ", "\r\n", 1);
}

// Findings show values in short and printable form.
std::string Shown(std::string_view v) {
  constexpr size_t kShown = 40;
  std::string out;
  for (size_t i = 0; i < v.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  if (v.size() > kShown) out += "...";
  return out;
}

std::string Shown(const String& s) {
  return Shown(std::string_view(s.Data() != nullptr ? s.Data() : "", s.Length()));
}

void Note(String& findings, int line, const std::string& text) {
  findings += ("line " + std::to_string(line) + ": " + text + "\n").c_str();
}

// Entries that the filters of the key's list would never match as written.
void NoteAddresses(const SettingKey& row, const String& stored, int line, String& findings) {
  const std::string key = row.key;
  if (row.address_list) {
    for (const String& entry : UnreadableAddressEntries(stored)) {
      Note(findings, line,
           "'" + key + "' entry '" + Shown(entry) + "' cannot be read as an address");
    }
  } else if (row.text == &TOXASettings::filterlist) {
    const std::string list = ToStd(stored);
    for (std::string_view rest(list); !rest.empty();) {
      const size_t end = rest.find('\n');
      String entry = ToString(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      entry.Trim();
      if (entry.Length() == 0) continue;
      IpAddress net;
      int bits;
      const bool ipv6 = IsIpv6Entry(entry);
      if (ipv6 ? ReadIpv6Entry(entry, net, bits) : IsDottedAddress(entry)) continue;
      Note(findings, line,
           "'" + key + "' entry '" + Shown(entry) + "' is not " +
               (ipv6 ? "an IPv6 address or prefix" : "a dotted address") + " and admits nobody");
    }
  }
}

void LoadLine(std::string_view line, int number, TOXASettings& s, String& findings) {
  KeyLine k;
  switch (ParseKeyLine(line, k)) {
    case LineKind::Quiet:
      return;
    case LineKind::NoEquals:
      Note(findings, number, "no '=', the line sets nothing");
      return;
    case LineKind::NoKey:
      Note(findings, number, "no key before '=', the line sets nothing");
      return;
    case LineKind::Keyed:
      break;
  }
  const SettingKey* row = RowOfKey(k);
  if (row == nullptr) {
    Note(findings, number, "unknown key '" + Shown(k.key) + "'");
    return;
  }
  const std::string key = row->key;
  const std::string_view value = line.substr(k.value_start, k.value_end - k.value_start);
  // A save cannot write a NUL back: the value would change under the next load
  // (a password of NULs would even become empty).
  if (value.find('\0') != std::string_view::npos) {
    Note(findings, number, "'" + key + "' holds a NUL byte, the line sets nothing");
    return;
  }
  switch (row->type) {
    case SettingType::Text:
      if (row->save == SaveRule::Yes && value.find('\r') != std::string_view::npos) {
        Note(findings, number, "'" + key + "' holds a carriage return, read as a blank");
      }
      StoreText(s.*row->text, LoadedText(*row, value));
      NoteAddresses(*row, s.*row->text, number, findings);
      break;
    case SettingType::Int:
      if (!IsWholeNumber(value)) {
        Note(findings, number, "'" + key + "' is not a whole number: '" + Shown(value) + "'");
      }
      // The command line's -p and a port already in force take precedence.
      if (row->number == &TOXASettings::port && s.port != 0) break;
      s.*row->number = ToInt(value);
      break;
    case SettingType::Bool:
      if (value != "0" && value != "1") {
        Note(findings, number, "'" + key + "' is not 0 or 1: '" + Shown(value) + "'");
      }
      s.*row->number = (!value.empty() && value[0] == '1') ? 1 : 0;
      break;
  }
}

int CheckLoaded(const TOXASettings& s, String& msg) {
  int ok = 1;
  if (s.port == 0) {
    msg += "  TCP post is not specified!\n";
    ok = 0;
  } else if (s.port < 1 || s.port > 65535) {
    // The socket layer would silently take the port modulo 65536.
    msg += ("  Invalid port number (" + std::to_string(s.port) + ")\n").c_str();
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
// early and turn the rest into a line of its own. NUL bytes go too, so that
// no reader of the file stops short in a value.
WipedString OneLine(WipedString v) {
  for (char& c : v) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return v;
}

WipedString SavedText(const SettingKey& row, const String& value) {
  if (row.text == &TOXASettings::filterlist) {
    return OneLine(ToWiped(value.ReplaceAll("\r\n", " ", 1)));
  }
  return OneLine(ToWiped(value));
}

WipedString SavedValue(const SettingKey& row, const TOXASettings& s) {
  switch (row.type) {
    case SettingType::Text:
      return SavedText(row, s.*row.text);
    case SettingType::Int:
      return WipedString(std::to_string(s.*row.number).c_str());
    case SettingType::Bool:
      break;
  }
  return s.*row.number ? "1" : "0";
}

void AppendLine(WipedString& out, std::string_view line) {
  out.append(line);
  if (line.empty() || line.back() != '\n') out += "\r\n";
}

// The file's text with the managed values replaced and the missing managed
// keys appended; every other byte stays as it was.
WipedString Rewrite(std::string_view text, const TOXASettings& s) {
  WipedString out;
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
    const std::string_view value = line.substr(k.value_start, k.value_end - k.value_start);
    // A NUL makes the load skip the line: it goes with the rest of the value.
    if (row->type == SettingType::Bool && !value.empty() &&
        value.find('\0') == std::string_view::npos) {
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

// A descriptor closed through the save's operations on every path.
class SaveFd {
 public:
  SaveFd(const SaveOps& ops, int fd) : ops_(ops), fd_(fd) {}
  ~SaveFd() {
    if (fd_ >= 0) ops_.close(fd_);
  }
  SaveFd(const SaveFd&) = delete;
  SaveFd& operator=(const SaveFd&) = delete;
  int get() const { return fd_; }
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ops_.close(fd);
  }

 private:
  const SaveOps& ops_;
  int fd_;
};

// Writes data to a fresh newpath with the owner and permission bits of the
// file described by st, and flushes it to the disk. On failure no partial
// file is left behind.
[[nodiscard]] int WriteNewFile(const SaveOps& ops, const String& newpath, const WipedString& data,
                               const struct stat& st, String& reason) {
  String z = newpath;
  const char* name = z.SetZero().Data();
  // A leftover file, or a link planted under this name, must not pass on
  // its own permissions or target.
  ops.unlink(name);
  const mode_t mode = st.st_mode & 0777;
  SaveFd fd(ops, ops.open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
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
  int ok = ops.write_all(fd.get(), data.data(), data.size());
  if (!ok) err = errno != 0 ? errno : EIO;
  if (ok && ops.fsync(fd.get()) != 0) {
    err = errno;
    ok = 0;
  }
  if (fd.Close() != 0 && ok) {
    err = errno;
    ok = 0;
  }
  if (!ok) {
    ops.unlink(name);
    reason = WithCause("Cannot write new configuration file", newpath, err);
    return 0;
  }
  return 1;
}

void SyncDirectoryOf(const SaveOps& ops, const String& path) {
  String dir = ExtractFilePath(path);
  if (dir.Length() == 0) dir = ".";
  SaveFd fd(ops, ops.open(dir.SetZero().Data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (fd.get() >= 0 && ops.fsync(fd.get()) != 0) {
    // The renames are done; a directory that cannot be flushed loses nothing now.
  }
}

// Moves newpath over path and keeps the previous file as path + ".Old".
// Messages name shown, the path as configured.
[[nodiscard]] int ReplaceLiveFile(const SaveOps& ops, const String& path, const String& shown,
                                  const String& newpath, String& reason) {
  String live = path;
  String old = path + ".Old";
  String fresh = newpath;
  const char* live_name = live.SetZero().Data();
  const char* old_name = old.SetZero().Data();
  // .Old becomes a second name of the previous file, so that the live name
  // exists throughout and the rename below replaces it in one step.
  ops.unlink(old_name);
  bool moved_aside = false;
  if (ops.link(live_name, old_name) != 0) {
    // No hard links here: the old file is moved aside, or the save goes on
    // without a copy.
    moved_aside = ops.rename(live_name, old_name) == 0;
  }
  if (ops.rename(fresh.SetZero().Data(), live_name) != 0) {
    // The previous file must not be left only under the .Old name. Should
    // that fail too, .Old and .New still each hold a whole file.
    if (moved_aside) (void)ops.rename(old_name, live_name);
    reason = Quoted("Cannot overwrite configuration file", shown);
    return 0;
  }
  SyncDirectoryOf(ops, path);
  return 1;
}

// The file a save replaces: path itself, or the file a symbolic link there
// leads to, so that the link stays. 0 when the path leads nowhere.
[[nodiscard]] int SavedFile(const String& path, String& file) {
  String z = path;
  const char* name = z.SetZero().Data();
  struct stat st;
  if (lstat(name, &st) != 0) return 0;
  if (!S_ISLNK(st.st_mode)) {
    file = path;
    return 1;
  }
  std::unique_ptr<char, void (*)(void*)> real(realpath(name, nullptr), std::free);
  if (real == nullptr) return 0;
  file = real.get();
  return 1;
}

// The loader's message, one indented line per problem, as a single log line:
// every log line starts with its date, time and address.
String OneLogLine(const String& msg) {
  std::string out;
  std::string_view rest(msg.Data(), static_cast<size_t>(msg.Length()));
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (!out.empty()) out += "; ";
    out += line;
  }
  return String(out.c_str());
}

}  // namespace

const SaveOps& SystemSaveOps() {
  return kSystemSaveOps;
}

const SaveOps* SetSaveOps(const SaveOps* ops) {
  std::lock_guard<std::mutex> lock(optmutex);
  const SaveOps* before = g_save_ops;
  g_save_ops = ops != nullptr ? ops : &kSystemSaveOps;
  return before;
}

int LoadOptions(String& msg) {
  std::lock_guard<std::mutex> lock(optmutex);
  return LoadOptions_(msg);
}

int LoadOptions(String& msg, String& findings) {
  std::lock_guard<std::mutex> lock(optmutex);
  return LoadOptions_(msg, findings);
}

int ReloadOptions(String& msg) {
  const int ok = LoadOptions(msg);
  if (msg.Length() > 0) {
    String shown = OneLogLine(msg);
    showmessage(ok ? "Settings checking .. Warning: %s\n" : "Settings checking .. Error: %s\n",
                NoAddress(), MsgFailure, 1, shown.SetZero().Data());
  }
  return ok;
}

int SaveOptions(String& msg) {
  std::lock_guard<std::mutex> lock(optmutex);
  return SaveOptions_(msg);
}

int LoadOptions_(String& msg) {
  String findings;
  const int ok = LoadOptions_(msg, findings);
  if (ok) msg += findings;
  return ok;
}

int LoadOptions_(String& msg, String& findings) {
  msg = "";
  findings = "";
  const String path = CfgPath(*OXASettings.Get());
  if (path.Length() == 0) {
    msg = "Configuration file is not specified";
    return 0;
  }
  WipedString text;
  if (!ReadConfigFile(path, 0, path, text, nullptr, msg)) return 0;
  const int ok = OXASettings.UpdateIf([&](TOXASettings& s) {
    ApplyDefaults(s);
    int number = 0;
    for (std::string_view line : SplitLines(text)) LoadLine(line, ++number, s, findings);
    PutRight(s, msg);
    if (s.timeout == 0) s.timeout = kDefaultTimeout;
    return CheckLoaded(s, msg);
  });
  if (!ok) return 0;
  // tmpdir changes only under optmutex, which is held here.
  ExportTmpDir(*OXASettings.Get());
  return 1;
}

int ReadSettingsFile(const String& path, TOXASettings& s, String& reason) {
  WipedString text;
  if (!ReadConfigFile(path, 0, path, text, nullptr, reason, true)) return 0;
  ApplyDefaults(s);
  String findings;
  int number = 0;
  for (std::string_view line : SplitLines(text)) LoadLine(line, ++number, s, findings);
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
  String file;
  if (!SavedFile(path, file)) {
    msg = Quoted("Cannot open configuration file", path);
    return 0;
  }
  WipedString text;
  struct stat st;
  // The file whose owner and mode the new one takes must be the one resolved
  // above, not a link swapped in since.
  if (!ReadConfigFile(file, O_NOFOLLOW, path, text, &st, msg)) return 0;
  const SaveOps& ops = *g_save_ops;
  const String newpath = file + ".New";
  if (!WriteNewFile(ops, newpath, Rewrite(text, s), st, msg)) return 0;
  return ReplaceLiveFile(ops, file, path, newpath, msg);
}

String ReloadedText(const SettingKey& row, const String& value) {
  const WipedString saved = SavedText(row, value);
  size_t start, stop;
  ValueSpan(saved, 0, start, stop);
  return LoadedText(row, std::string_view(saved).substr(start, stop - start));
}

int ReloadedNumber(const SettingKey& row, int value) {
  if (row.number == &TOXASettings::timeout && value == 0) return kDefaultTimeout;
  return value;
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
