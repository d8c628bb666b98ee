// SPDX-License-Identifier: Apache-2.0
// File tests and changes on NUL-terminated paths; all follow symbolic links.
#ifndef OXA_FOUNDATION_FILES_H_
#define OXA_FOUNDATION_FILES_H_

#include <cstdint>

// 1 for a regular file, else 0.
int FileExists(const char* path);
// 1 for a directory, else 0.
int DirectoryExists(const char* path);
// Modification time in seconds since the epoch, or -1.
int FileAge(const char* path);
// Size in bytes, or -1.
int64_t FileSize(const char* path);
// 1 when the name was removed.
int DeleteFile(const char* path);
// 1 when users other than root, this process's own and the account named
// agent_account may change what the folder at path holds: it grants write to
// its group or to others, or it belongs to another user, who may grant it.
// 0 otherwise, also when its status cannot be read. agent_account may be
// null or name no account; then only root and this process's own user count.
int WritableByOthers(const char* path, const char* agent_account);

#endif  // OXA_FOUNDATION_FILES_H_
