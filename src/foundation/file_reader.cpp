// SPDX-License-Identifier: Apache-2.0
#include "foundation/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "foundation/syserr.h"

namespace {

constexpr int kPipeSlots = 3;
constexpr size_t kPipeBlock = 1024 * 1024;

// The blocks in flight between the reading thread and the consumer. Block k
// lives in slot k % kPipeSlots.
struct BlockPipe {
  std::unique_ptr<char[]> data[kPipeSlots];
  std::mutex mutex;
  std::condition_variable changed;
  int64_t count[kPipeSlots] = {};  // guarded by mutex: bytes of the block, -1 on error
  int64_t published = 0;           // guarded by mutex: blocks the reader has filled
  int64_t released = 0;            // guarded by mutex: blocks the consumer is done with
  int64_t last = -1;               // guarded by mutex: index of the final block
  bool stop = false;               // guarded by mutex: the consumer has left
};

// Stops and joins the reading thread on every path out of the consumer.
class PipeJoiner {
 public:
  PipeJoiner(BlockPipe& pipe, std::thread& thread) : pipe_(pipe), thread_(thread) {}
  ~PipeJoiner() {
    {
      std::lock_guard<std::mutex> lock(pipe_.mutex);
      pipe_.stop = true;
    }
    pipe_.changed.notify_all();
    thread_.join();
  }
  PipeJoiner(const PipeJoiner&) = delete;
  PipeJoiner& operator=(const PipeJoiner&) = delete;

 private:
  BlockPipe& pipe_;
  std::thread& thread_;
};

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

int TFileReader::ReadHere(const std::function<void(const char*, size_t)>& consume, String& reason) {
  std::unique_ptr<char[]> block(new (std::nothrow) char[kFileReadBlock]);
  if (!block) {
    reason = FailureText("Cannot read", path_, ENOMEM);
    return 0;
  }
  while (!at_end_) {
    const int64_t n = Fill(block.get(), kFileReadBlock, reason);
    if (n < 0) return 0;
    if (n > 0) consume(block.get(), static_cast<size_t>(n));
  }
  return 1;
}

int TFileReader::ForEachBlock(const std::function<void(const char*, size_t)>& consume,
                              String& reason) {
  BlockPipe pipe;
  for (auto& block : pipe.data) {
    block.reset(new (std::nothrow) char[kPipeBlock]);
    if (!block) return ReadHere(consume, reason);
  }
  String readReason;
  auto readAhead = [this, &pipe, &readReason] {
    for (int64_t k = 0;; ++k) {
      {
        std::unique_lock<std::mutex> lock(pipe.mutex);
        pipe.changed.wait(lock, [&] { return pipe.stop || k - pipe.released < kPipeSlots; });
        if (pipe.stop) return;
      }
      const int64_t n = Fill(pipe.data[k % kPipeSlots].get(), kPipeBlock, readReason);
      {
        std::lock_guard<std::mutex> lock(pipe.mutex);
        pipe.count[k % kPipeSlots] = n;
        pipe.published = k + 1;
        if (n < 0 || at_end_) pipe.last = k;
      }
      pipe.changed.notify_all();
      if (n < 0 || at_end_) return;
    }
  };
  std::thread reader;
  try {
    reader = std::thread(readAhead);
  } catch (const std::exception&) {
    // No thread to be had: read in this one instead.
    return ReadHere(consume, reason);
  }

  PipeJoiner joiner(pipe, reader);
  for (int64_t k = 0;; ++k) {
    int64_t n = 0;
    bool final = false;
    {
      std::unique_lock<std::mutex> lock(pipe.mutex);
      pipe.changed.wait(lock, [&] { return pipe.published > k; });
      n = pipe.count[k % kPipeSlots];
      final = pipe.last == k;
    }
    if (n < 0) {
      reason = readReason;
      return 0;
    }
    if (n > 0) consume(pipe.data[k % kPipeSlots].get(), static_cast<size_t>(n));
    {
      std::lock_guard<std::mutex> lock(pipe.mutex);
      pipe.released = k + 1;
    }
    pipe.changed.notify_all();
    if (final) return 1;
  }
}
