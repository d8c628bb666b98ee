// SPDX-License-Identifier: Apache-2.0
// A regular file opened for reading only, read at explicit 64-bit offsets,
// so that files and positions past 2 GiB work on every host.
#ifndef OXA_FOUNDATION_READONLY_FILE_H_
#define OXA_FOUNDATION_READONLY_FILE_H_

#include <cstdint>

#include "foundation/ostring.h"

class TReadOnlyFile {
 public:
  TReadOnlyFile() = default;
  ~TReadOnlyFile();  // closes the file if it is open
  TReadOnlyFile(const TReadOnlyFile&) = delete;
  TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;

  // Opens path for reading, closing any file held before. Never blocks on a
  // FIFO; refuses whatever is not a regular file. Non-zero on success; else
  // reason is "Cannot open '<path>': <cause>".
  [[nodiscard]] int Open(const char* path, String& reason);
  // Reads up to size bytes at offset into buf; got is 0 only at the end of
  // the file. Non-zero on success; else reason names the file and the cause.
  // REQUIRES: the file is open, offset >= 0, size > 0.
  [[nodiscard]] int ReadAt(int64_t offset, char* buf, int size, int& got, String& reason);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  String path_;
};

#endif  // OXA_FOUNDATION_READONLY_FILE_H_
