// SPDX-License-Identifier: Apache-2.0
// Scratch folders and the working folder, put back when a test ends.
#ifndef OXA_TESTS_SUPPORT_SCRATCH_H_
#define OXA_TESTS_SUPPORT_SCRATCH_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// A fresh folder under the test's temporary folder, its real path without
// links, removed with everything in it when the object goes, folders a test
// closed included. path() is empty when none could be made.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    std::string templ = ::testing::TempDir() + name + ".XXXXXX";
    char real[PATH_MAX];
    if (mkdtemp(templ.data()) != nullptr && realpath(templ.c_str(), real) != nullptr) path_ = real;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    OpenUp(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  static void OpenUp(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) OpenUp(it->path());
    }
  }

  std::string path_;
};

// Returns to the working folder of the moment of construction.
class SavedCwd {
 public:
  SavedCwd() : fd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~SavedCwd() {
    if (fd_ < 0) return;
    EXPECT_EQ(fchdir(fd_), 0) << "cannot return to the former working folder";
    close(fd_);
  }
  SavedCwd(const SavedCwd&) = delete;
  SavedCwd& operator=(const SavedCwd&) = delete;

  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

#endif  // OXA_TESTS_SUPPORT_SCRATCH_H_
