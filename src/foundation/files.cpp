// SPDX-License-Identifier: Apache-2.0
#include "foundation/files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

bool StatOf(const char* path, struct stat& st) {
  return path != nullptr && stat(path, &st) == 0;
}

bool IsAccount(uid_t uid, const char* name) {
  if (name == nullptr || *name == '\0') return false;
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  return getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
         found->pw_uid == uid;
}

}  // namespace

int FileExists(const char* path) {
  struct stat st;
  return StatOf(path, st) && S_ISREG(st.st_mode) ? 1 : 0;
}

int DirectoryExists(const char* path) {
  struct stat st;
  return StatOf(path, st) && S_ISDIR(st.st_mode) ? 1 : 0;
}

int FileAge(const char* path) {
  struct stat st;
  if (!StatOf(path, st)) return -1;
  return static_cast<int>(st.st_mtime);
}

int64_t FileSize(const char* path) {
  struct stat st;
  if (!StatOf(path, st)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int DeleteFile(const char* path) {
  return path != nullptr && unlink(path) == 0 ? 1 : 0;
}

int WritableByOthers(const char* path, const char* agent_account) {
  struct stat st;
  if (!StatOf(path, st)) return 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return 1;
  if (st.st_uid == 0 || st.st_uid == geteuid()) return 0;
  return IsAccount(st.st_uid, agent_account) ? 0 : 1;
}
