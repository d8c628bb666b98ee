// SPDX-License-Identifier: Apache-2.0
// File-system and file status queries of the file tests. Thread-safe.
#ifndef OXA_FOUNDATION_FSINFO_H_
#define OXA_FOUNDATION_FSINFO_H_

#include <cstdint>
#include <ctime>

// The size of the file system that holds path: total, free and available to
// unprivileged users, in bytes. 1 on success; 0 when the file system cannot
// be queried, with errno holding the reason.
int GetUNCDriveInfo(const char* path, double& total, double& freeSpace, double& available);

// The size, status-change time and modification time of the entry at path,
// not following a symbolic link (a link reports itself, a folder counts).
// 1 on success; 0 for a null or empty path or an entry that cannot be read,
// the outputs then unchanged.
int GetFileInfo(const char* path, int64_t& size, time_t& ctime, time_t& mtime);

#endif  // OXA_FOUNDATION_FSINFO_H_
