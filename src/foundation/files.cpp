// SPDX-License-Identifier: Apache-2.0
#include "foundation/files.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool StatOf(const char* path, struct stat& st) {
  return path != nullptr && stat(path, &st) == 0;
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

int WritableByOthers(const char* path) {
  struct stat st;
  if (!StatOf(path, st)) return 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return 1;
  return st.st_uid != geteuid() && st.st_uid != 0 ? 1 : 0;
}
