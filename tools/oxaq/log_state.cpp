// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/log_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "foundation/fd_closer.h"
#include "foundation/syserr.h"

namespace {

// Carries a log test's reading position from one run to the next through a small file of key=value
// lines. LoadLogState parses the file, ApplyLogState puts the values into the request,
// ReplyLogState takes the new ones from the reply and SaveLogState replaces the file. The numbers
// stay decimal text all the way and are checked for form where they come in. ApplyLogState and
// SetLogState need a ref for which HasLogState is true, and the lock has to span load to save for
// runs to take turns.
constexpr const char* kStateNames[] = {"position", "known_size", "known_time"};
// The leading # makes LoadLogState skip this line.
constexpr const char kHeader[] = "# oxaq log state\n";

// The index follows the order of kStateNames; changing one without the other would swap values
// silently.
std::string& StateValue(LogState& state, int i) {
  return i == 0 ? state.position : i == 1 ? state.known_size : state.known_time;
}
const std::string& StateValue(const LogState& state, int i) {
  return i == 0 ? state.position : i == 1 ? state.known_size : state.known_time;
}

// The result counts from 0 and is also the place of the value among the reply lines, whereas
// ParamInfo positions count from 1.
int FieldIndex(const CommandReference& ref, const char* name) {
  for (size_t i = 0; i < ref.fields.size; ++i) {
    if (std::strcmp(ref.fields.data[i].name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Cuts control bytes as well as blanks. The unsigned comparison keeps bytes from 0x80 up, which a
// signed char would make negative.
std::string Trimmed(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  return text.substr(a, b - a);
}

// Accepts 0, 15 and -5; refuses the empty string, a lone minus, a plus sign and blanks.
bool IsWholeNumber(const std::string& text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(std::isdigit(static_cast<unsigned char>(text[i])) || (i == 0 && text[i] == '-'))) {
      return false;
    }
  }
  return text != "-";
}

std::string SysError(const std::string& what, const std::string& path, int err) {
  return what + " '" + path + "': " + GetErrorStr(err).SetZero().Data();
}

// Returns scratch itself, so the reference lives as long as the caller's string. It is empty when
// ref has no file parameter or the lines end before it.
const std::string& FileParam(const CommandReference& ref, const std::vector<std::string>& lines,
                             std::string& scratch) {
  const ParamInfo* file = FindParam(ref, "file");
  scratch.clear();
  if (file != nullptr && static_cast<size_t>(file->position) <= lines.size()) {
    scratch = lines[file->position - 1];
  }
  return scratch;
}

}  // namespace

bool HasLogState(const CommandReference& ref) {
  for (const char* name : kStateNames) {
    if (FindParam(ref, name) == nullptr || FieldIndex(ref, name) < 0) return false;
  }
  return FindParam(ref, "file") != nullptr;
}

int LoadLogState(const std::string& path, LogState& state, bool& found, std::string& reason) {
  // Reset before anything can fail, so no values from an earlier load survive.
  state = LogState();
  found = false;
  FdCloser fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return 1;
    reason = SysError("Cannot open state file", path, err);
    return 0;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = SysError("Cannot read state file", path, errno);
      return 0;
    }
    text.append(buf, static_cast<size_t>(n));
    // Checked after each piece, so at most 65536 + 4096 bytes are ever held.
    if (text.size() > 65536) {
      reason = "State file '" + path + "' is too large to be a state file";
      return 0;
    }
  }
  int seen = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed still counts.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Splitting at the first = keeps a file name that contains one whole: file=/a=b gives /a=b.
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "file") {
      state.file = value;
      continue;
    }
    std::string* identity = key == "device"       ? &state.device
                            : key == "inode"      ? &state.inode
                            : key == "head_bytes" ? &state.head_bytes
                            : key == "head_crc"   ? &state.head_crc
                                                  : nullptr;
    if (identity != nullptr) {
      // A damaged identity is no identity: the log is then read as without one.
      *identity = IsWholeNumber(value) ? value : "";
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      if (key != kStateNames[i]) continue;
      // Unlike a damaged identity, a damaged number fails the load, since the reading place would
      // be unknown.
      if (!IsWholeNumber(value)) {
        reason = "State file '" + path + "': " + key + " is not a whole number";
        return 0;
      }
      StateValue(state, i) = value;
      // The three names set bits 1, 2 and 4, so 7 means all were present. A repeated key keeps its
      // last value and cannot stand in for a missing one.
      seen |= 1 << i;
    }
  }
  if (seen != 7) {
    reason = "State file '" + path + "' holds no complete log state";
    return 0;
  }
  found = true;
  return 1;
}

int SaveLogState(const std::string& path, const LogState& state, std::string& reason) {
  std::string text = kHeader;
  // A line break in the file name would end its line early.
  if (state.file.find('\n') == std::string::npos) text += "file=" + state.file + "\n";
  text += "position=" + state.position + "\nknown_size=" + state.known_size +
          "\nknown_time=" + state.known_time + "\n";
  // FindRotation needs device and inode before it looks at a checksum, so a head without them is
  // not written.
  if (!state.inode.empty()) {
    text += "device=" + state.device + "\ninode=" + state.inode + "\n";
    if (!state.head_crc.empty()) {
      text += "head_bytes=" + state.head_bytes + "\nhead_crc=" + state.head_crc + "\n";
    }
  }
  // The new file lies in the same folder because rename replaces atomically only within one file
  // system; the process id keeps concurrent runs apart.
  const std::string fresh = path + ".new." + std::to_string(getpid());
  // A leftover of the same name would make O_EXCL fail; usually there is none, so the result is
  // ignored.
  unlink(fresh.c_str());
  FdCloser fd(open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    reason = SysError("Cannot create state file", fresh, errno);
    return 0;
  }
  int ok = WriteAll(fd.get(), text.data(), text.size());
  // The error is saved at each step, because the later close and unlink may change errno.
  int err = ok ? 0 : (errno != 0 ? errno : EIO);
  // Flushed before the rename, so that a crash does not leave the final name on a file whose data
  // never reached the disk.
  if (ok && fsync(fd.get()) != 0) {
    err = errno;
    ok = 0;
  }
  if (fd.Close() != 0 && ok) {
    err = errno;
    ok = 0;
  }
  if (ok && rename(fresh.c_str(), path.c_str()) != 0) {
    err = errno;
    ok = 0;
  }
  if (!ok) {
    // The old state under path is untouched, so the next run goes on from there.
    unlink(fresh.c_str());
    reason = SysError("Cannot write state file", path, err);
    return 0;
  }
  return 1;
}

LogStateLock::~LogStateLock() {
  // Closing the descriptor is what releases the fcntl lock.
  if (fd_ >= 0) close(fd_);
}

int LogStateLock::Acquire(const std::string& path, std::string& reason) {
  // SaveLogState puts a new file under path each time, so a lock on path itself would stay with
  // the replaced one.
  const std::string name = path + ".lock";
  fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    reason = SysError("Cannot open lock file", name, errno);
    return 0;
  }
  // Start and length are zero, which locks the whole file.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // F_SETLKW waits without a time limit; a signal only restarts the wait.
  while (fcntl(fd_, F_SETLKW, &lock) != 0) {
    if (errno == EINTR) continue;
    reason = SysError("Cannot lock", name, errno);
    return 0;
  }
  return 1;
}

int ApplyLogState(const CommandReference& ref, const LogState& state,
                  std::vector<std::string>& lines, std::string& reason) {
  std::string file;
  FileParam(ref, lines, file);
  const LogState fresh;
  // A state file without a file line loads with an empty name and so also counts as another
  // file's.
  const LogState& use = state.file == file ? state : fresh;
  for (int i = 0; i < 3; ++i) {
    const ParamInfo* p = FindParam(ref, kStateNames[i]);
    const size_t at = static_cast<size_t>(p->position - 1);
    if (lines.size() <= at) lines.resize(at + 1);
    // A value equal to the default passes, as it cannot be told from a parameter left out. All
    // three are checked before SetLogState writes any.
    if (!lines[at].empty() && lines[at] != (p->def != nullptr ? p->def : "")) {
      reason = std::string(kStateNames[i]) + " is kept by --state and cannot be given as well";
      return 0;
    }
  }
  SetLogState(ref, use, lines);
  return 1;
}

void SetLogState(const CommandReference& ref, const LogState& state,
                 std::vector<std::string>& lines) {
  for (int i = 0; i < 3; ++i) {
    const size_t at = static_cast<size_t>(FindParam(ref, kStateNames[i])->position - 1);
    // Lines added to reach the position are empty.
    if (lines.size() <= at) lines.resize(at + 1);
    lines[at] = StateValue(state, i);
  }
}

int ReplyLogState(const CommandReference& ref, const std::vector<std::string>& lines,
                  const Reply& reply, LogState& state) {
  // This is the file as requested, so after a request for a rotated file the caller puts the live
  // name back.
  FileParam(ref, lines, state.file);
  for (int i = 0; i < 3; ++i) {
    const int at = FieldIndex(ref, kStateNames[i]);
    if (at < 0 || static_cast<size_t>(at) >= reply.lines.size()) return 0;
    const String& v = reply.lines[static_cast<size_t>(at)];
    const std::string value = Trimmed(v.Length() > 0 ? std::string(v.Data(), v.Length()) : "");
    // A refusal can leave state partly filled, so it is usable only after 1. The identity fields
    // are not touched here.
    if (!IsWholeNumber(value)) return 0;
    StateValue(state, i) = value;
  }
  return 1;
}
