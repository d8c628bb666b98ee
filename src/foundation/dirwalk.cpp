// SPDX-License-Identifier: Apache-2.0
#include "foundation/dirwalk.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/paths.h"
#include "foundation/syserr.h"

namespace {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Special;
}

unsigned char TypeOf(const dirent* entry) {
#if defined(_DIRENT_HAVE_D_TYPE) && !defined(OXA_PORTABLE)
  return entry->d_type;
#else
  (void)entry;
  return 0;
#endif
}

// Adopts the descriptor of a folder; closes it when it cannot.
DIR* StreamOf(int fd) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    close(fd);
    errno = err;
  }
  return dir;
}

}  // namespace

TDirReader::~TDirReader() {
  Close();
}

void TDirReader::Close() {
  if (dir_ != nullptr) {
    closedir(dir_);
  } else if (fd_ >= 0) {
    close(fd_);
  }
  dir_ = nullptr;
  fd_ = -1;
}

int TDirReader::Open(const String& path, String& reason) {
  String folder = path;
  if (folder.Length() == 0) {
    String cwd = GetCurrentDir();
    const int err = errno;
    if (cwd.Length() == 0) {
      reason = FailureText("Cannot open", String("."), err != 0 ? err : ENOENT);
      return 0;
    }
    folder = cwd;
  }
  const int fd = open(folder.SetZero().Data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? StreamOf(fd) : nullptr;
  if (dir == nullptr) {
    const int err = errno;
    reason = FailureText("Cannot open", folder, err);
    return 0;
  }
  Adopt(dir);
  return 1;
}

int TDirReader::OpenAt(const TDirReader& parent, const char* name, int follow, String& reason) {
  if (parent.fd_ < 0) {
    reason = FailureText("Cannot open", String(name), EBADF);
    return 0;
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  const int fd = openat(parent.fd_, name, flags);
  DIR* dir = fd >= 0 ? StreamOf(fd) : nullptr;
  if (dir == nullptr) {
    const int err = errno;
    reason = FailureText("Cannot open", String(name), err);
    return 0;
  }
  Adopt(dir);
  return 1;
}

void TDirReader::Adopt(DIR* dir) {
  Close();
  dir_ = dir;
  fd_ = dirfd(dir);
  name_ = nullptr;
  parked_ = false;
  rest_.clear();
  next_ = 0;
}

int TDirReader::Next() {
  if (dir_ != nullptr) {
    const dirent* entry = readdir(dir_);
    if (entry == nullptr) return 0;
    name_ = entry->d_name;
    type_ = TypeOf(entry);
    return 1;
  }
  if (!parked_ || next_ >= rest_.size()) return 0;
  name_ = rest_[next_].name.c_str();
  type_ = rest_[next_].type;
  ++next_;
  return 1;
}

void TDirReader::Park() {
  if (dir_ == nullptr) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  if (name_ != nullptr) {
    parked_name_ = name_;
    name_ = parked_name_.c_str();
  }
  while (const dirent* entry = readdir(dir_)) rest_.push_back({entry->d_name, TypeOf(entry)});
  closedir(dir_);
  dir_ = nullptr;
  fd_ = -1;
  parked_ = true;
}

void TDirReader::Reattach(int fd) {
  if (fd_ >= 0 && fd_ != fd) close(fd_);
  fd_ = fd;
}

EntryKind TDirReader::Kind() {
#if defined(_DIRENT_HAVE_D_TYPE) && !defined(OXA_PORTABLE)
  switch (type_) {
    case DT_DIR:
      return EntryKind::Directory;
    case DT_REG:
      return EntryKind::Regular;
    case DT_LNK:
      return EntryKind::Symlink;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::Special;
  }
#endif
  struct stat st;
  if (!Stat(st)) return EntryKind::Unreadable;
  return KindOfMode(st.st_mode);
}

int TDirReader::Stat(struct stat& st) const {
  return fstatat(fd_, name_, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

int TDirReader::IsDirectoryAt(const char* name) const {
  if (fd_ < 0) return 0;
  if (name[0] == '\0') return 1;
  struct stat st;
  return fstatat(fd_, name, &st, 0) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int TDirReader::Searchable() const {
  struct stat st;
  return fd_ >= 0 && fstatat(fd_, ".", &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

int MaskMatches(const char* mask, const char* name) {
  if (mask[0] == '*' && mask[1] == '\0') return 1;
  return fnmatch(mask, name, 0) == 0 ? 1 : 0;
}
