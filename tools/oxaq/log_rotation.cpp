// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/log_rotation.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/crc32.h"
#include "foundation/fd_closer.h"

namespace {

// Works out what became of a log between two checks by comparing a saved identity with the files
// now on disk. LogIdentity::Open pins the file with a descriptor, and Stamp later describes that
// same file even if its name has moved on. FindRotation takes the stamped state at the next check,
// tests the live name first and searches the folder only when that file is another one or was
// truncated. A Stamp without a successful Open leaves the identity empty, which FindRotation
// answers with None.
constexpr long kHeadBytes = 4096;

// CRC-32 of the first len bytes of fd; false when it holds fewer.
bool HeadCrc(int fd, long len, std::string& out) {
  std::vector<char> buf(static_cast<size_t>(len));
  long have = 0;
  while (have < len) {
    const ssize_t n = pread(fd, buf.data() + have, static_cast<size_t>(len - have), have);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ends before len bytes, so there is no head of that length to compare.
    if (n <= 0) return false;
    have += n;
  }
  TCRC32 crc;
  // Kept as decimal text, the form LogState stores, so checksums are compared as strings.
  out = std::to_string(crc.GetBlockCRC(buf.data(), static_cast<int>(len)));
  return true;
}

// Text without a leading number, the empty string included, gives 0.
long Number(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

// An inode number is unique only within its device, so both must agree.
bool SameFile(const struct stat& st, const LogState& state) {
  return std::to_string(st.st_dev) == state.device && std::to_string(st.st_ino) == state.inode;
}

// A copy of the file state was kept for: its first bytes are the same and it
// holds what was read.
bool IsCopy(const std::string& path, const LogState& state) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; fstat then judges the file really opened,
  // whatever the name holds by now.
  FdCloser fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size < Number(state.position)) return false;
  std::string crc;
  // Without a saved checksum nothing ties the content to the old file, so no candidate is
  // accepted.
  return !state.head_crc.empty() && HeadCrc(fd.get(), Number(state.head_bytes), crc) &&
         crc == state.head_crc;
}

bool StartsWith(const std::string& s, const std::string& head) {
  return s.size() > head.size() && s.compare(0, head.size(), head) == 0;
}
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// For app.log the separators accept app.log.1 and app.log-20260101, and the stem rule accepts
// app-20260101.log. The live name itself never matches.
bool IsRotatedName(const std::string& entry, const std::string& name) {
  for (const char* sep : {".", "-", "_"}) {
    if (StartsWith(entry, name + sep)) return true;
  }
  const size_t dot = name.rfind('.');
  // A name such as .log has an empty stem, which would let any -*.log through.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string stem = name.substr(0, dot), ext = name.substr(dot);
  return StartsWith(entry, stem + "-") && EndsWith(entry, ext);
}

// The rotated name in folder that holds the old file (by inode), or its
// copy when by_content; "" when none does.
std::string FindRotated(const std::string& folder, const std::string& name, const LogState& state,
                        bool by_content) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return "";
  std::string found;
  while (const dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    if (!IsRotatedName(entry, name)) continue;
    const std::string path = folder + "/" + entry;
    struct stat st;
    // lstat judges a symbolic link as itself, so links are skipped and not followed.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (by_content ? IsCopy(path, state) : SameFile(st, state)) {
      found = path;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

bool CanFollowRotation(const std::string& given, const std::string& file) {
  if (file.empty() || file.find_first_of("*?") != std::string::npos) return false;
  // "[::1]" is the address inside the brackets, as oxaq connects to it.
  const bool bracketed = given.size() > 2 && given.front() == '[' && given.back() == ']';
  const std::string host = bracketed ? given.substr(1, given.size() - 2) : given;
  if (host == "localhost") return true;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

LogIdentity::~LogIdentity() {
  if (fd_ >= 0) close(fd_);
}

void LogIdentity::Open(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// The identity is cleared first, so an early return cannot leave that of another file behind.
void LogIdentity::Stamp(LogState& state) const {
  state.device.clear();
  state.inode.clear();
  state.head_bytes.clear();
  state.head_crc.clear();
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  state.device = std::to_string(st.st_dev);
  state.inode = std::to_string(st.st_ino);
  // Only bytes already read are covered: position 100 gives a head of 100, position 10000 one of
  // 4096. At position 0 device and inode are kept without a checksum.
  long head = Number(state.position);
  if (head > kHeadBytes) head = kHeadBytes;
  if (head < 0) head = 0;
  std::string crc;
  if (head > 0 && HeadCrc(fd_, head, crc)) {
    state.head_bytes = std::to_string(head);
    state.head_crc = crc;
  }
}

RotationFinding FindRotation(const std::string& file, const LogState& state) {
  RotationFinding out;
  if (state.device.empty() || state.inode.empty()) return out;
  const size_t slash = file.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  struct stat st;
  const bool live = stat(file.c_str(), &st) == 0;
  if (live && SameFile(st, state)) {
    // A size below the position proves truncation; otherwise the file may have been emptied and
    // grown past it again, which only the checksum shows.
    bool truncated = st.st_size < Number(state.position);
    if (!truncated && !state.head_crc.empty()) {
      FdCloser fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
      std::string crc;
      truncated = fd.get() >= 0 &&
                  (!HeadCrc(fd.get(), Number(state.head_bytes), crc) || crc != state.head_crc);
    }
    if (!truncated) return out;
    // The inode stayed with the live name, so the old content can only be recognised by its bytes.
    out.rotated = FindRotated(folder, name, state, true);
    out.kind = out.rotated.empty() ? Rotation::Restarted : Rotation::Copied;
    return out;
  }
  // Also reached when the live name is missing. A rename keeps the inode, so the search goes by
  // that.
  out.rotated = FindRotated(folder, name, state, false);
  out.kind = out.rotated.empty() ? Rotation::Lost : Rotation::Renamed;
  return out;
}
