// SPDX-License-Identifier: Apache-2.0
#include "foundation/treewalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/syserr.h"

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// 1 when fd is the folder recorded as dev and ino.
int SameFolder(int fd, dev_t dev, ino_t ino) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino ? 1 : 0;
}

}  // namespace

int TTreeWalk::Open(const String& path, String& reason) {
  levels_.clear();
  inside_.clear();
  Level& root = levels_.emplace_back(portable_);
  struct stat st;
  if (!root.dir.Open(path, reason)) return 0;
  if (!root.dir.Identity(st)) {
    reason = FailureText("Cannot open", path, errno);
    return 0;
  }
  root.dev = st.st_dev;
  root.ino = st.st_ino;
  inside_.insert({st.st_dev, st.st_ino});
  return 1;
}

int TTreeWalk::Descend(const char* name, int follow, String& reason) {
  const Level& parent = levels_.back();
  Level& child = levels_.emplace_back(portable_);
  struct stat st;
  int err = 0;
  if (!child.dir.OpenAt(parent.dir, name, follow, reason)) {
    levels_.pop_back();
    return 0;
  }
  if (!child.dir.Identity(st)) {
    err = errno;
  } else if (!inside_.insert({st.st_dev, st.st_ino}).second) {
    err = ELOOP;
  }
  if (err != 0) {
    reason = FailureText("Cannot open", String(name), err);
    levels_.pop_back();
    return 0;
  }
  child.name = name;
  child.followed = follow != 0;
  child.dev = st.st_dev;
  child.ino = st.st_ino;
  // The level that leaves the window of held levels; the root stays open.
  const size_t depth = levels_.size() - 1;
  if (depth > static_cast<size_t>(held_)) levels_[depth - held_].dir.Park();
  return 1;
}

int TTreeWalk::Ascend(String& reason) {
  if (levels_.size() < 2) {
    reason = "The walk is at its root";
    return 0;
  }
  const size_t parent = levels_.size() - 2;
  const int ok = levels_[parent].dir.Fd() >= 0 ? 1 : Reopen(parent, reason);
  inside_.erase({levels_.back().dev, levels_.back().ino});
  levels_.pop_back();
  return ok;
}

int TTreeWalk::Reopen(size_t i, String& reason) {
  Level& level = levels_[i];
  const Level& below = levels_[i + 1];
  // ".." of a folder entered through a link is the link target's parent.
  if (!below.followed) {
    const int fd = openat(below.dir.Fd(), "..", kDirFlags);
    if (fd >= 0 && SameFolder(fd, level.dev, level.ino)) {
      level.dir.Reattach(fd);
      return 1;
    }
    if (fd >= 0) close(fd);
  }
  size_t from = i - 1;
  while (levels_[from].dir.Fd() < 0) --from;  // the root is always open
  // The levels passed that will lie in the window once i is current keep
  // their descriptors, so that the climb goes on without walking down again.
  const size_t keep = i >= static_cast<size_t>(held_) ? i - held_ + 1 : 1;
  int fd = levels_[from].dir.Fd();
  for (size_t j = from + 1; j <= i; ++j) {
    const Level& step = levels_[j];
    const int next = openat(fd, step.name.c_str(), kDirFlags | (step.followed ? 0 : O_NOFOLLOW));
    const int err = errno;
    if (j > from + 1) {
      if (j - 1 >= keep) {
        levels_[j - 1].dir.Reattach(fd);
      } else {
        close(fd);
      }
    }
    if (next < 0 || !SameFolder(next, step.dev, step.ino)) {
      if (next >= 0) close(next);
      reason = FailureText("Cannot open", String(step.name.c_str()), next < 0 ? err : ESTALE);
      return 0;
    }
    fd = next;
  }
  level.dir.Reattach(fd);
  return 1;
}
