#include "foundation/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/syserr.h"

namespace {

void SetFailure(const char* action, const String& path, int err, String& reason) {
  reason = action;
  reason += " '";
  reason += path;
  reason += "': ";
  reason += GetErrorStr(err);
}

}  // namespace

TFileReader::~TFileReader() {
  if (fd_ >= 0) close(fd_);
}

int TFileReader::Open(const char* path, String& reason) {
  path_ = path != nullptr ? path : "";
  if (path == nullptr || path[0] == '\0') {
    SetFailure("Cannot open", path_, ENOENT, reason);
    return 0;
  }
  // Without O_NONBLOCK the open of a pipe would wait for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetFailure("Cannot open", path_, errno, reason);
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    SetFailure("Cannot open", path_, err, reason);
    return 0;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    close(fd);
    reason = "Cannot open '";
    reason += path_;
    reason += "': not a regular file";
    return 0;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  size_ = static_cast<int64_t>(st.st_size);
  offset_ = 0;
  at_end_ = 0;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) (void)fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  (void)posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return 1;
}

int64_t TFileReader::Fill(void* buf, size_t n, String& reason) {
  char* out = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n && !at_end_) {
    const ssize_t r = read(fd_, out + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetFailure("Cannot read", path_, errno, reason);
      return -1;
    }
    if (r == 0) at_end_ = 1;
    got += static_cast<size_t>(r);
  }
  offset_ += static_cast<int64_t>(got);
  return static_cast<int64_t>(got);
}
