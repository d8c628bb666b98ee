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
  if (dir_ != nullptr) closedir(dir_);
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
  if (dir_ != nullptr) closedir(dir_);
  dir_ = dir;
  entry_ = nullptr;
  return 1;
}

int TDirReader::OpenAt(const TDirReader& parent, const char* name, int follow, String& reason) {
  if (parent.dir_ == nullptr) {
    reason = FailureText("Cannot open", String(name), EBADF);
    return 0;
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  const int fd = openat(dirfd(parent.dir_), name, flags);
  DIR* dir = fd >= 0 ? StreamOf(fd) : nullptr;
  if (dir == nullptr) {
    const int err = errno;
    reason = FailureText("Cannot open", String(name), err);
    return 0;
  }
  if (dir_ != nullptr) closedir(dir_);
  dir_ = dir;
  entry_ = nullptr;
  return 1;
}

int TDirReader::Next() {
  if (dir_ == nullptr) return 0;
  entry_ = readdir(dir_);
  return entry_ != nullptr ? 1 : 0;
}

EntryKind TDirReader::Kind() {
#ifdef _DIRENT_HAVE_D_TYPE
  switch (entry_->d_type) {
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
  return fstatat(dirfd(dir_), entry_->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

int TDirReader::IsDirectoryAt(const char* name) const {
  if (dir_ == nullptr) return 0;
  if (name[0] == '\0') return 1;
  struct stat st;
  return fstatat(dirfd(dir_), name, &st, 0) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int TDirReader::Searchable() const {
  struct stat st;
  return dir_ != nullptr && fstatat(dirfd(dir_), ".", &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

int MaskMatches(const char* mask, const char* name) {
  if (mask[0] == '*' && mask[1] == '\0') return 1;
  return fnmatch(mask, name, 0) == 0 ? 1 : 0;
}
