// SPDX-License-Identifier: Apache-2.0
#include "foundation/fsinfo.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

// Copies statvfs and lstat results into the caller's variables, which are written only once the
// system call has succeeded.
int GetUNCDriveInfo(const char* path, double& total, double& freeSpace, double& available) {
  struct statvfs vfs;
  if (path == nullptr || statvfs(path, &vfs) != 0) return 0;
  // f_blocks counts units of f_frsize, with f_bsize used where that is zero: 1000 units of 4096
  // make 4096000 bytes.
  const double unit = static_cast<double>(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
  total = static_cast<double>(vfs.f_blocks) * unit;
  freeSpace = static_cast<double>(vfs.f_bfree) * unit;
  available = static_cast<double>(vfs.f_bavail) * unit;
  return 1;
}

int GetFileInfo(const char* path, int64_t& size, time_t& ctime, time_t& mtime) {
  struct stat st;
  if (path == nullptr || path[0] == '\0' || lstat(path, &st) != 0) return 0;
  size = static_cast<int64_t>(st.st_size);
  ctime = st.st_ctime;
  mtime = st.st_mtime;
  return 1;
}
