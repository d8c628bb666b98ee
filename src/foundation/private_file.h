// SPDX-License-Identifier: Apache-2.0
// A file of the agent's own, kept open to be read and written at offsets:
// opened without following a symbolic link, only a regular file with no
// other name, made mode 0600, and locked against a second process.
#ifndef OXA_FOUNDATION_PRIVATE_FILE_H_
#define OXA_FOUNDATION_PRIVATE_FILE_H_

#include <cstddef>
#include <cstdint>

#include "foundation/ostring.h"

class TPrivateFile {
 public:
  TPrivateFile() = default;
  ~TPrivateFile();  // closes the file, which releases the lock
  TPrivateFile(const TPrivateFile&) = delete;
  TPrivateFile& operator=(const TPrivateFile&) = delete;

  // Opens path, creating it when it is missing (created() then says so).
  // Non-zero on success; else reason is "Cannot open '<path>': <cause>", the
  // cause also naming a link, another kind of file, a file with other names
  // or a lock that another process holds. Not on an exec'd image: the
  // descriptor is closed on exec.
  [[nodiscard]] int Open(const char* path, String& reason);
  bool created() const { return created_; }
  // The whole file, at most max_bytes of it. Non-zero on success.
  [[nodiscard]] int ReadAll(size_t max_bytes, String& out, String& reason);
  // Writes size bytes at offset, into the system's cache: it does not wait
  // for the disk. Non-zero when all were written. Thread-safe.
  [[nodiscard]] int WriteAt(int64_t offset, const char* data, size_t size) const;
  // Non-zero when the file now has exactly size bytes.
  [[nodiscard]] int Truncate(int64_t size) const;
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  bool created_ = false;
};

#endif  // OXA_FOUNDATION_PRIVATE_FILE_H_
