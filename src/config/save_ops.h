// SPDX-License-Identifier: Apache-2.0
// The file operations of a configuration save, as a seam: a test puts
// recording or failing operations in place to see the order of the steps
// (the new file flushed before it replaces the old one) and their faults.
#ifndef OXA_CONFIG_SAVE_OPS_H_
#define OXA_CONFIG_SAVE_OPS_H_

#include <sys/types.h>

#include <cstddef>

// Each has the contract of the system call of its name; write_all that of
// WriteAll (1 when every byte was written).
struct SaveOps {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*write_all)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*unlink)(const char* path);
  int (*link)(const char* from, const char* to);
  int (*rename)(const char* from, const char* to);
};

// The system's own operations.
const SaveOps& SystemSaveOps();

// Makes every later save use ops (nullptr: the system's) and returns the
// operations in use before. ops must outlive their use. Takes optmutex, so
// it waits for a save that runs; the caller must not hold it.
const SaveOps* SetSaveOps(const SaveOps* ops);

#endif  // OXA_CONFIG_SAVE_OPS_H_
