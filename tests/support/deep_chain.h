// SPDX-License-Identifier: Apache-2.0
// A chain of folders d/d/d/... far deeper than PATH_MAX allows a path to
// reach, made and removed through descriptors only (path-based tools such as
// rm -rf or std::filesystem may give up at such a depth).
#ifndef OXA_TESTS_SUPPORT_DEEP_CHAIN_H_
#define OXA_TESTS_SUPPORT_DEEP_CHAIN_H_

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace deepchain {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;

// Writes `content` to the new file name in the folder fd.
inline bool PutFile(int fd, const char* name, const std::string& content) {
  const int f = openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (f < 0) return false;
  const bool ok = write(f, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return close(f) == 0 && ok;
}

// Builds `depth` folders named "d" below the existing folder top, with a file
// "f" holding `content` in every level whose depth is a multiple of `every`,
// and in the deepest one. Returns the number of files "f", or -1.
inline int Build(const std::string& top, int depth, int every, const std::string& content) {
  int fd = open(top.c_str(), kDirFlags);
  int files = 0;
  for (int level = 1; fd >= 0 && level <= depth; ++level) {
    const int next = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", kDirFlags) : -1;
    close(fd);
    fd = next;
    if (fd >= 0 && (level % every == 0 || level == depth)) {
      if (!PutFile(fd, "f", content)) {
        close(fd);
        return -1;
      }
      ++files;
    }
  }
  if (fd < 0) return -1;
  close(fd);
  return files;
}

// Removes every entry but the sub-folder "d" from the folder fd.
inline bool ClearLevel(int fd) {
  const int copy = dup(fd);
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (dir == nullptr) {
    if (copy >= 0) close(copy);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.push_back(e->d_name);
    }
  }
  closedir(dir);
  bool ok = true;
  for (const std::string& name : names) {
    if (name == "d") continue;
    struct stat st;
    const bool folder =
        fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    ok = unlinkat(fd, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0 && ok;
  }
  return ok;
}

// Removes the chain below top that Build made (top itself stays), climbing
// back from its deepest folder through "..". Folders beside the chain must
// be empty. True when nothing is left.
inline bool Remove(const std::string& top) {
  int fd = open(top.c_str(), kDirFlags);
  int depth = 0;
  for (int next; fd >= 0 && (next = openat(fd, "d", kDirFlags)) >= 0; ++depth) {
    close(fd);
    fd = next;
  }
  bool ok = fd >= 0;
  for (; fd >= 0 && depth > 0; --depth) {
    ok = ClearLevel(fd) && ok;
    const int up = openat(fd, "..", kDirFlags);
    close(fd);
    fd = up;
    ok = fd >= 0 && unlinkat(fd, "d", AT_REMOVEDIR) == 0 && ok;
  }
  if (fd >= 0) close(fd);
  return ok && depth == 0;
}

// A fresh folder that holds one chain, removed with it. It lies in /dev/shm
// where that can be written: removing 100,000 folders from a disk-backed
// file system one by one takes many seconds.
class Scratch {
 public:
  // Below parent_dir where given, else in /dev/shm, else in $TMPDIR or /tmp.
  explicit Scratch(const std::string& name, const std::string& parent_dir = "") {
    const char* tmp = getenv("TMPDIR");
    std::string parent = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    if (access("/dev/shm", W_OK | X_OK) == 0) parent = "/dev/shm";
    if (!parent_dir.empty()) parent = parent_dir;
    std::string templ = parent + "/oxa-" + name + ".XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~Scratch() {
    if (path_.empty()) return;
    Remove(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Empty when no folder could be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace deepchain

#endif  // OXA_TESTS_SUPPORT_DEEP_CHAIN_H_
