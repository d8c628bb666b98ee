// SPDX-License-Identifier: Apache-2.0
// TFileReader: one file read from start to end in large blocks, for the
// checksum and the comparisons over files of any size.
// One reader belongs to one caller.
#ifndef OXA_FOUNDATION_FILE_READER_H_
#define OXA_FOUNDATION_FILE_READER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/ostring.h"

// A block size that keeps system calls few and the block within the cache.
constexpr size_t kFileReadBlock = 256 * 1024;
// The smallest range read on a thread of its own: below it, starting the
// thread costs more than it saves.
constexpr int64_t kMinRange = 4 * 1024 * 1024;

class TFileReader {
 public:
  TFileReader() = default;
  ~TFileReader();  // closes the file
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  // Opens path for reading, following a symbolic link. A folder opens, and
  // its reads then fail. A pipe, device or socket is refused: reading one
  // could wait for a writer or never end. Non-zero on success; on failure
  // the reason names the file and the system's cause.
  [[nodiscard]] int Open(const char* path, String& reason);
  // The size in bytes when the file was opened.
  int64_t Size() const { return size_; }
  // Reads until n bytes are in buf or the file ends: the count read, which is
  // below n only at the end; -1 on a read error, with the reason set.
  // REQUIRES: Open succeeded.
  [[nodiscard]] int64_t Fill(void* buf, size_t n, String& reason);
  // Passes the file from its start to consume in up to `ranges` consecutive
  // ranges read at the same time, block by block in order within a range.
  // The size at opening is cut into ranges of whole pages, no smaller than
  // kMinRange; the last goes on to the end of the file. Range 0 is read in
  // the calling thread and every other in a thread of its own, where one can
  // be had (else in the calling thread after the one before), so consume
  // runs on several threads at once and keeps separate state per range.
  // counted receives each range's bytes that count: a range that meets the
  // end of the file early ends it there, so the ranges after it count
  // nothing, whatever they passed. 1 once the whole file was passed; 0 on a
  // read error, with the reason set. REQUIRES: Open succeeded, ranges >= 1.
  [[nodiscard]] int ForEachRange(int ranges,
                                 const std::function<void(int, const char*, size_t)>& consume,
                                 std::vector<int64_t>& counted, String& reason);
  // The bytes read so far.
  int64_t Offset() const { return offset_; }
  // 1 once a read has met the end of the file.
  int AtEnd() const { return at_end_; }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t offset_ = 0;
  int at_end_ = 0;
  String path_;
};

#endif  // OXA_FOUNDATION_FILE_READER_H_
