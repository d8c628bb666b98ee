// SPDX-License-Identifier: Apache-2.0
#include "foundation/dirwalk.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "foundation/paths.h"
#include "foundation/syserr.h"

// getdents64 and statx are Linux's; a portable build reads with readdir(3)
// and asks for the whole status.
#if defined(__linux__) && !defined(OXA_PORTABLE)
#define OXA_DIR_BATCHES 1
#endif

namespace {

#ifdef OXA_DIR_BATCHES
// Large enough that a folder of thousands of entries takes few calls, small
// enough for the walk's window of open folders.
constexpr size_t kBatchBytes = 128 * 1024;
#endif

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

}  // namespace

TDirReader::TDirReader(bool portable) : portable_(portable) {
#ifndef OXA_DIR_BATCHES
  (void)portable_;
#endif
}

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
  streaming_ = false;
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
  if (fd < 0 || !Adopt(fd)) {
    const int err = errno;
    reason = FailureText("Cannot open", folder, err);
    return 0;
  }
  return 1;
}

int TDirReader::OpenAt(const TDirReader& parent, const char* name, int follow, String& reason) {
  if (parent.fd_ < 0) {
    reason = FailureText("Cannot open", String(name), EBADF);
    return 0;
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  const int fd = openat(parent.fd_, name, flags);
  if (fd < 0 || !Adopt(fd)) {
    const int err = errno;
    reason = FailureText("Cannot open", String(name), err);
    return 0;
  }
  return 1;
}

int TDirReader::Adopt(int fd) {
  Close();
  name_ = nullptr;
  parked_ = false;
  rest_.clear();
  next_ = 0;
  searchable_ = -1;
  batch_len_ = 0;
  batch_pos_ = 0;
#ifdef OXA_DIR_BATCHES
  if (!portable_) {
    if (!batch_) batch_.reset(new (std::nothrow) char[kBatchBytes]);
    if (batch_) {
      fd_ = fd;
      streaming_ = true;
      return 1;
    }
  }
#endif
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    close(fd);
    errno = err;
    return 0;
  }
  dir_ = dir;
  fd_ = dirfd(dir);
  streaming_ = true;
  return 1;
}

int TDirReader::ReadEntry() {
  if (dir_ != nullptr) {
    const dirent* entry = readdir(dir_);
    if (entry == nullptr) return 0;
    name_ = entry->d_name;
    type_ = TypeOf(entry);
    return 1;
  }
#ifdef OXA_DIR_BATCHES
  if (batch_pos_ >= batch_len_) {
    ssize_t n;
    do {
      n = getdents64(fd_, batch_.get(), kBatchBytes);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    batch_len_ = static_cast<size_t>(n);
    batch_pos_ = 0;
  }
  return TakeFromBatch();
#else
  return 0;
#endif
}

int TDirReader::NextEntry() {
  if (streaming_) return ReadEntry();
  if (!parked_ || next_ >= rest_.size()) return 0;
  name_ = rest_[next_].name.c_str();
  type_ = rest_[next_].type;
  ++next_;
  return 1;
}

void TDirReader::Park() {
  if (!streaming_) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  if (name_ != nullptr) {
    parked_name_ = name_;
    name_ = parked_name_.c_str();
  }
  const char* last = name_;
  const unsigned char lastType = type_;
  while (ReadEntry()) rest_.push_back({name_, type_});
  name_ = last;
  type_ = lastType;
  Close();
  batch_.reset();
  parked_ = true;
}

void TDirReader::Reattach(int fd) {
  if (fd_ >= 0 && fd_ != fd) close(fd_);
  fd_ = fd;
}

EntryKind TDirReader::KindOfEntry() {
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

int TDirReader::Fields(int64_t* size, int64_t* mtime) const {
#ifdef OXA_DIR_BATCHES
  if (!portable_) {
    const unsigned want =
        (size != nullptr ? STATX_SIZE : 0u) | (mtime != nullptr ? STATX_MTIME : 0u);
    struct statx sx;
    // As stat(2), which never triggers an automount.
    if (statx(fd_, name_, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, want, &sx) != 0) return 0;
    if ((sx.stx_mask & want) == want) {
      if (size != nullptr) *size = static_cast<int64_t>(sx.stx_size);
      if (mtime != nullptr) *mtime = static_cast<int64_t>(sx.stx_mtime.tv_sec);
      return 1;
    }
  }
#endif
  struct stat st;
  if (!Stat(st)) return 0;
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  if (mtime != nullptr) *mtime = static_cast<int64_t>(st.st_mtime);
  return 1;
}

int TDirReader::IsDirectoryAt(const char* name) const {
  if (fd_ < 0) return 0;
  if (name[0] == '\0') return 1;
  struct stat st;
  return fstatat(fd_, name, &st, 0) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int TDirReader::Searchable() {
  if (searchable_ < 0 && fd_ >= 0) {
    struct stat st;
    searchable_ = fstatat(fd_, ".", &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
  }
  return searchable_ > 0 ? 1 : 0;
}

int TDirReader::Identity(struct stat& st) {
  // "." is looked up in the folder, so it is found only when the folder
  // grants search, and then it is the folder itself.
  if (fstatat(fd_, ".", &st, AT_SYMLINK_NOFOLLOW) == 0) {
    searchable_ = 1;
    return 1;
  }
  if (errno == EACCES) searchable_ = 0;
  return fstat(fd_, &st) == 0 ? 1 : 0;
}

int MaskMatches(const char* mask, const char* name) {
  if (mask[0] == '*' && mask[1] == '\0') return 1;
  return fnmatch(mask, name, 0) == 0 ? 1 : 0;
}
