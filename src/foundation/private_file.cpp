// SPDX-License-Identifier: Apache-2.0
#include "foundation/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/syserr.h"

namespace {

String Refusal(const char* path, const String& cause) {
  return String("Cannot open '") + path + "': " + cause;
}

}  // namespace

TPrivateFile::~TPrivateFile() {
  Close();
}

void TPrivateFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int TPrivateFile::Open(const char* path, String& reason) {
  Close();
  created_ = false;
  // Never through a link, which would let whoever planted it have the agent
  // overwrite another file; a FIFO must not block the start.
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path, flags);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path, flags | O_CREAT | O_EXCL, 0600);
    created_ = fd >= 0;
  }
  if (fd < 0) {
    reason = Refusal(path, GetErrorStr(errno));
    return 0;
  }
  struct stat st;
  String cause;
  if (fstat(fd, &st) != 0) {
    cause = GetErrorStr(errno);
  } else if (!S_ISREG(st.st_mode)) {
    cause = "not a regular file";
  } else if (st.st_nlink > 1) {
    cause = "the file has other names";
  } else if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
    cause = GetErrorStr(errno);
  } else {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) != 0) cause = "in use by another process";
  }
  if (cause.Length() > 0) {
    close(fd);
    reason = Refusal(path, cause);
    return 0;
  }
  fd_ = fd;
  return 1;
}

int TPrivateFile::ReadAll(size_t max_bytes, String& out, String& reason) {
  out = "";
  char buf[65536];
  size_t total = 0;
  while (total < max_bytes) {
    const size_t want = max_bytes - total < sizeof buf ? max_bytes - total : sizeof buf;
    const ssize_t n = pread(fd_, buf, want, static_cast<off_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = GetErrorStr(errno);
      return 0;
    }
    if (n == 0) break;
    out.AddData(buf, static_cast<int>(n));
    total += static_cast<size_t>(n);
  }
  return 1;
}

int TPrivateFile::WriteAt(int64_t offset, const char* data, size_t size) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  return 1;
}

int TPrivateFile::Truncate(int64_t size) const {
  return ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 1 : 0;
}

