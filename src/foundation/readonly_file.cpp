// SPDX-License-Identifier: Apache-2.0
#include "foundation/readonly_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "foundation/syserr.h"

TReadOnlyFile::~TReadOnlyFile() {
  Close();
}

int TReadOnlyFile::Open(const char* path, String& reason) {
  Close();
  path_ = path;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    reason = FailureText("Cannot open", path_, err);
    return 0;
  }
  // The name may have been replaced since the caller checked it: a device
  // never ends and a pipe may never deliver, so only a regular file is read.
  struct stat st;
  const int stat_rc = fstat(fd, &st);
  const int err = stat_rc != 0 ? errno : EINVAL;
  if (stat_rc != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    reason = FailureText("Cannot open", path_, err);
    return 0;
  }
  fd_ = fd;
  return 1;
}

int TReadOnlyFile::ReadAt(int64_t offset, char* buf, int size, int& got, String& reason) {
  assert(fd_ >= 0 && offset >= 0 && size > 0);
  got = 0;
  if (static_cast<int64_t>(static_cast<off_t>(offset)) != offset) {
    reason = FailureText("Cannot read", path_, EOVERFLOW);
    return 0;
  }
  ssize_t n;
  do {
    n = pread(fd_, buf, static_cast<size_t>(size), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = errno;
    reason = FailureText("Cannot read", path_, err);
    return 0;
  }
  got = static_cast<int>(n);
  return 1;
}

void TReadOnlyFile::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}
