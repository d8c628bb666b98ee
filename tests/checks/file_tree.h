// SPDX-License-Identifier: Apache-2.0
// What the file check tests share: a fixture that owns a temporary folder
// and builds the entries a case needs, an unprivileged runner for the cases
// about entries the agent may not read or write, and request and reply
// helpers for driving the handlers.
#ifndef OXA_TESTS_CHECKS_FILE_TREE_H_
#define OXA_TESTS_CHECKS_FILE_TREE_H_

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "config/settings.h"
#include "foundation/ostring.h"
#include "protocol/reply.h"
#include "protocol/request.h"
#include "tests/support/handlers.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace filetree {

using ::Ask;
using ::kNobody;
using ::Params;
using ::RunUnprivileged;
using ::Str;
inline std::vector<std::string> Lines(const String& reply) {
  return ReplyLines(reply);
}

// The names of a folder in the order in which the directory delivers them.
inline std::vector<std::string> DirectoryOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir)) names.push_back(e->d_name);
  closedir(dir);
  return names;
}

// The text AddTimeParam writes for t.
inline std::string TimeText(time_t t) {
  OXAReply reply;
  reply.AddTimeParam(static_cast<long>(t));
  return Lines(reply).at(0);
}

// The text AddIntParam(double) writes for v.
inline std::string SizeText(double v) {
  OXAReply reply;
  reply.AddIntParam(v);
  return Lines(reply).at(0);
}

// Turns the permission settings of the file checks on or off.
inline void SetFileTests(int on) {
  OXASettings.Update([on](TOXASettings& s) {
    s.unc = s.foldersize = s.countfiles = s.fileexists = s.filecrc = s.comparefiles = on;
    s.textlog = on;
  });
}

// Owns a temporary folder, open to everyone so that an unprivileged subject
// can reach what a case builds.
class FileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
    SetFileTests(1);
  }

  std::string Path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  // A file with content, and with mtime as its modification time when >= 0.
  void File(const std::string& rel, const std::string& content, time_t mtime = -1,
            mode_t mode = 0644) {
    const std::string path = Path(rel);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = write(fd, content.data() + done, content.size() - done);
      ASSERT_GT(n, 0) << path;
      done += static_cast<size_t>(n);
    }
    close(fd);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    if (mtime >= 0) SetTime(rel, mtime);
  }
  void Dir(const std::string& rel, time_t mtime = -1, mode_t mode = 0755) {
    const std::string path = Path(rel);
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    if (mtime >= 0) SetTime(rel, mtime);
  }
  void Link(const std::string& rel, const std::string& target, time_t mtime = -1) {
    ASSERT_EQ(symlink(target.c_str(), Path(rel).c_str()), 0) << rel;
    if (mtime >= 0) SetTime(rel, mtime);
  }
  void Fifo(const std::string& rel) { ASSERT_EQ(mkfifo(Path(rel).c_str(), 0644), 0) << rel; }
  // Sets the modification time of the entry itself, not following a link.
  void SetTime(const std::string& rel, time_t mtime) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
  }
  void Mode(const std::string& rel, mode_t mode) {
    ASSERT_EQ(chmod(Path(rel).c_str(), mode), 0) << rel;
  }

  // A folder top with entries of every kind at random depths below it:
  // hidden names, folders closed to others or listable but not searchable,
  // links that loop or dangle, FIFOs, and files of up to 300 bytes, changed
  // up to two hours before now when now >= 0.
  void RandomTree(const std::string& top, unsigned seed, int entries, time_t now = -1) {
    std::mt19937 gen(seed);
    Dir(top);
    std::vector<std::string> folders = {top};
    for (int i = 0; i < entries; ++i) {
      const std::string parent = folders[gen() % folders.size()];
      const std::string name = (gen() % 4 == 0 ? "." : "") + std::string("n") +
                               std::to_string(i) + (gen() % 2 ? ".log" : ".txt");
      const std::string rel = parent + "/" + name;
      switch (gen() % 6) {
        case 0:
          Dir(rel, -1, gen() % 5 == 0 ? 0700 : gen() % 5 == 0 ? 0744 : gen() % 3 ? 0755 : 0777);
          folders.push_back(rel);
          break;
        case 1:
          Link(rel, gen() % 2 ? "../" + top : "nowhere");
          break;
        case 2:
          Fifo(rel);
          break;
        default:
          File(rel, std::string(gen() % 300, 'z'),
               now >= 0 ? now - static_cast<time_t>(gen() % 7200) : -1);
      }
    }
  }

  // A chain top/L1/.../L<depth>, deeper than a walk keeps open, whose
  // levels hold files of their own size and a side folder, with a folder
  // named n.log at half depth and, at level 5, a link named n.log to the
  // folder seven levels below it.
  void DeepTree(const std::string& top, int depth) {
    Dir(top);
    std::string level = top;
    for (int i = 1; i <= depth; ++i) {
      level += "/L" + std::to_string(i);
      Dir(level);
      File(level + "/a.log", std::string(i, 'a'));
      File(level + "/.b.txt", std::string(2 * i, 'b'));
      Dir(level + "/s");
      File(level + "/s/c.log", std::string(3, 'c'));
      if (i == depth / 2) {
        Dir(level + "/n.log");
        File(level + "/n.log/d", std::string(1000, 'd'));
      }
    }
    std::string target;
    for (int i = 6; i <= 12; ++i) target += "L" + std::to_string(i) + "/";
    std::string fifth = top;
    for (int i = 1; i <= 5; ++i) fifth += "/L" + std::to_string(i);
    Link(fifth + "/n.log", target);
  }

  ScratchDir scratch_{"file_checks"};
  const std::string& root_ = scratch_.path();
};

// Runs fn with the working directory set to folder, then restores it.
inline void InFolder(const std::string& folder, const std::function<void()>& fn) {
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(folder.c_str()), 0) << folder;
  fn();
  ASSERT_EQ(chdir(saved), 0);
}

}  // namespace filetree

#endif  // OXA_TESTS_CHECKS_FILE_TREE_H_
