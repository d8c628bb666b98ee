// SPDX-License-Identifier: Apache-2.0
// A folder of tools to put alone on PATH when a test runs the shipped
// process scripts: the host's own ps, none, or a ps that fails; and tools
// that note the process ids they run as, so that a test can tell the
// scripts' own processes in a listing.
#ifndef OXA_TESTS_SUPPORT_SCRIPT_TOOLS_H_
#define OXA_TESTS_SUPPORT_SCRIPT_TOOLS_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// The full path of tool on PATH, "" when there is none.
inline std::string FindTool(const std::string& tool) {
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/bin:/usr/bin";
  for (size_t start = 0;;) {
    const size_t colon = path.find(':', start);
    const std::string candidate =
        path.substr(start, colon == std::string::npos ? colon : colon - start) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

enum class PsKind {
  kHost,     // the host's ps
  kMissing,  // none: the scripts read /proc
  kFailing,  // lists one process, complains and exits 1
  kPartial,  // lists one process, complains and exits 0
};

// Fills dir (made when missing) with the tools the shipped scripts use and
// returns it. With pid_log, each tool but sh and sleep first appends a line
// "pid name" to pid_log and then becomes the real tool in the same process.
inline std::string ScriptTools(const std::string& dir, PsKind ps, const std::string& pid_log = "") {
  std::filesystem::create_directory(dir);
  for (const char* tool : {"sh", "sleep", "awk", "cat", "tr", "readlink", "ps"}) {
    const std::string name = tool;
    if (name == "ps" && ps != PsKind::kHost) continue;
    const std::string real = FindTool(name);
    if (real.empty()) continue;
    const std::string at = dir + "/" + name;
    if (pid_log.empty() || name == "sh" || name == "sleep") {
      std::filesystem::create_symlink(real, at);
      continue;
    }
    std::ofstream(at) << "#!/bin/sh\necho $$ " << name << " >> '" << pid_log << "'\nexec '" << real
                      << "' \"$@\"\n";
    chmod(at.c_str(), 0755);
  }
  if (ps == PsKind::kFailing || ps == PsKind::kPartial) {
    std::ofstream(dir + "/ps") << "#!/bin/sh\necho '    1     0 S root 0.0 1 init'\n"
                                  "echo 'ps: cannot read /proc' >&2\nexit "
                               << (ps == PsKind::kFailing ? 1 : 0) << "\n";
    chmod((dir + "/ps").c_str(), 0755);
  }
  return dir;
}

#endif  // OXA_TESTS_SUPPORT_SCRIPT_TOOLS_H_
