// SPDX-License-Identifier: Apache-2.0
// The one folder a harness may write in: made under TMPDIR (or /tmp) when
// the harness starts, and removed with what the harness put there when the
// process ends normally.
#ifndef OXA_FUZZ_SCRATCH_DIR_H_
#define OXA_FUZZ_SCRATCH_DIR_H_

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/oxa-fuzz-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) std::abort();
    path_ = templ;
  }
  ~ScratchDir() {
    // Flat by construction: the harnesses write files, never folders.
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
      }
      closedir(d);
    }
    rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The harness's folder, made at its first use.
inline const ScratchDir& Scratch() {
  static const ScratchDir dir;
  return dir;
}

#endif  // OXA_FUZZ_SCRATCH_DIR_H_
