// SPDX-License-Identifier: Apache-2.0
#include "foundation/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include "foundation/syserr.h"

namespace {

// Each range is read and consumed in blocks that stay in the reading core's
// cache between the copy and the use.
constexpr size_t kRangeBlock = 512 * 1024;
constexpr int64_t kPage = 4096;

// One range of ForEachRange and what became of it.
struct RangeRead {
  int64_t from = 0;
  int64_t to = 0;  // -1: on to the end of the file
  int64_t got = 0;
  bool failed = false;
  int err = 0;
};

// Reads range r of fd into block and passes it to consume.
void ReadRange(int fd, int index, RangeRead& r, char* block,
               const std::function<void(int, const char*, size_t)>& consume) {
  int64_t at = r.from;
  while (r.to < 0 || at < r.to) {
    const size_t want =
        r.to < 0
            ? kRangeBlock
            : static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kRangeBlock), r.to - at));
    const ssize_t n = pread(fd, block, want, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      r.failed = true;
      r.err = errno;
      return;
    }
    if (n == 0) return;
    consume(index, block, static_cast<size_t>(n));
    at += n;
    r.got += n;
  }
}

}  // namespace

TFileReader::~TFileReader() {
  if (fd_ >= 0) close(fd_);
}

int TFileReader::Open(const char* path, String& reason) {
  path_ = path != nullptr ? path : "";
  if (path == nullptr || path[0] == '\0') {
    reason = FailureText("Cannot open", path_, ENOENT);
    return 0;
  }
  // Without O_NONBLOCK the open of a pipe would wait for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    reason = FailureText("Cannot open", path_, err);
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    reason = FailureText("Cannot open", path_, err);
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
      const int err = errno;
      if (err == EINTR) continue;
      reason = FailureText("Cannot read", path_, err);
      return -1;
    }
    if (r == 0) at_end_ = 1;
    got += static_cast<size_t>(r);
  }
  offset_ += static_cast<int64_t>(got);
  return static_cast<int64_t>(got);
}

int TFileReader::ForEachRange(int ranges,
                              const std::function<void(int, const char*, size_t)>& consume,
                              std::vector<int64_t>& counted, String& reason) {
  const int64_t most = std::max<int64_t>(1, size_ / kMinRange);
  const int count = static_cast<int>(std::min<int64_t>(std::max(ranges, 1), most));
  std::vector<RangeRead> parts(static_cast<size_t>(count));
  const int64_t share = size_ / count / kPage * kPage;
  for (int i = 0; i < count; ++i) {
    parts[i].from = share * i;
    parts[i].to = i + 1 < count ? share * (i + 1) : -1;
  }
  std::vector<std::unique_ptr<char[]>> blocks(static_cast<size_t>(count));
  for (auto& block : blocks) {
    block.reset(new (std::nothrow) char[kRangeBlock]);
    if (!block) {
      reason = FailureText("Cannot read", path_, ENOMEM);
      return 0;
    }
  }
  std::vector<std::thread> threads;
  int started = 1;  // ranges below this one run on their own thread or are done
  for (; started < count; ++started) {
    try {
      const int i = started;
      threads.emplace_back([&, i] { ReadRange(fd_, i, parts[i], blocks[i].get(), consume); });
    } catch (const std::exception&) {
      break;  // the calling thread reads the rest
    }
  }
  ReadRange(fd_, 0, parts[0], blocks[0].get(), consume);
  for (std::thread& t : threads) t.join();
  for (int i = started; i < count; ++i) ReadRange(fd_, i, parts[i], blocks[i].get(), consume);

  counted.assign(static_cast<size_t>(count), 0);
  bool ended = false;
  offset_ = 0;
  for (int i = 0; i < count && !ended; ++i) {
    if (parts[i].failed) {
      reason = FailureText("Cannot read", path_, parts[i].err);
      return 0;
    }
    counted[i] = parts[i].got;
    offset_ += parts[i].got;
    ended = parts[i].to < 0 || parts[i].from + parts[i].got < parts[i].to;
  }
  at_end_ = 1;
  return 1;
}
