// SPDX-License-Identifier: Apache-2.0
// walk_bench: the folder size and count files walks on a wide tree and on a
// 100,000-level chain, beside du and find on the same trees in the same run
// (and gdu, on all cores, where it is installed), in wall and CPU time, with
// the goals for the wide tree and the memory the deep walks take. Each time
// is the best of a few alternating runs, taken apart for wall and CPU; every
// figure is checked against what the tree was built to hold, so that a fast
// wrong walk cannot pass unnoticed. On Linux the wide tree is also walked by
// the bare system calls that any correct walk makes (openat, a status of
// the folder, getdents64, close; statx per file for the size) with nothing
// else around them: the floor that the kernel sets, and its share of du and
// find.
//   walk_bench [rounds] [parent]   (default 5; the trees go below parent,
//                                   else /dev/shm, else $TMPDIR)
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "checks/count_files.h"
#include "checks/file_tests.h"
#include "tests/support/deep_chain.h"

namespace {

// The wide tree holds 1000 * 100 = 100,000 files, and kContent is 37 bytes long (10 digits, 26
// letters, a line feed), so its files add up to 3,700,000 bytes. The expected figures are worked
// out from these constants, so changing one here moves the tree and the check together.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kDepth = 100000;
const std::string kContent = "0123456789abcdefghijklmnopqrstuvwxyz\n";

// kFolders folders of kFilesPerFolder files each below top.
bool BuildWide(const std::string& top) {
  for (int d = 0; d < kFolders; ++d) {
    const std::string dir = top + "/dir" + std::to_string(d);
    if (mkdir(dir.c_str(), 0755) != 0) return false;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    for (int f = 0; f < kFilesPerFolder; ++f) {
      if (!deepchain::PutFile(fd, ("file" + std::to_string(f)).c_str(), kContent)) {
        close(fd);
        return false;
      }
    }
    close(fd);
  }
  return true;
}

#if defined(__linux__) && !defined(OXA_PORTABLE)
#define WALK_BENCH_FLOOR 1

// The floor walk of the folder fd (closed here): what it adds to files and,
// with sizes, to bytes. The bench tree has no links, so d_type suffices.
void FloorWalk(int fd, bool sizes, long& files, long& bytes, std::vector<char>& batch) {
  struct stat self;
  // The walk's identity of a folder, for loops and search permission.
  if (fstatat(fd, ".", &self, AT_SYMLINK_NOFOLLOW) != 0) {
    close(fd);
    return;
  }
  std::vector<std::string> subs;
  for (;;) {
    const ssize_t n = getdents64(fd, batch.data(), batch.size());
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(batch.data() + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (entry->d_type == DT_DIR) {
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) subs.emplace_back(name);
      } else if (entry->d_type == DT_REG) {
        ++files;
        struct statx sx;
        if (sizes && statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_SIZE, &sx) == 0) {
          bytes += static_cast<long>(sx.stx_size);
        }
      }
    }
  }
  for (const std::string& sub : subs) {
    const int child = openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) FloorWalk(child, sizes, files, bytes, batch);
  }
  close(fd);
}

std::string Floor(const std::string& top, bool sizes) {
  std::vector<char> batch(128 * 1024);
  long files = 0, bytes = 0;
  const int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "cannot open";
  FloorWalk(fd, sizes, files, bytes, batch);
  return std::to_string(sizes ? bytes : files);
}
#endif

struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;
};

double Now(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Cost Ours(const std::function<std::string()>& run, std::string& result) {
  const double wall = Now(CLOCK_MONOTONIC);
  const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
  result = run();
  return {Now(CLOCK_MONOTONIC) - wall, Now(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

// Runs a shell command; its first line of output goes to result, and the
// CPU time of the shell and all it waited for is counted.
Cost Shell(const std::string& command, std::string& result) {
  result = "spawn failed";
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  const double wall = Now(CLOCK_MONOTONIC);
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  struct rusage usage {};
  int status = 0;
  if (rc != 0 || wait4(pid, &status, 0, &usage) != pid) return {};
  const double took = Now(CLOCK_MONOTONIC) - wall;
  result = text.substr(0, text.find('\n'));
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return {took, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

std::string Number(double v) {
  char text[32];
  // Without a fraction or an exponent, a size compares as plain text: 3700000.0 becomes "3700000".
  std::snprintf(text, sizeof text, "%.0f", v);
  return text;
}

struct Reference {
  const char* name;
  std::string command;
  double goal;  // the most ours may take as a share of this one's; 0: none
  std::function<std::string()> inProcess = nullptr;  // run instead of command
};

struct Row {
  const char* tree;
  const char* check;
  std::function<std::string()> ours;
  std::string expected;
  std::vector<Reference> references;
};

// A high-water mark that never falls, counted in KiB on Linux. RUSAGE_SELF leaves out child
// processes, so the memory of du and find does not show.
long PeakKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string parent = argc > 2 ? argv[2] : "";
  deepchain::Scratch wide("walk-bench-wide", parent);
  deepchain::Scratch chain("walk-bench-chain", parent);
  if (wide.path().empty() || chain.path().empty()) {
    std::fprintf(stderr, "walk_bench: cannot make the scratch folders\n");
    return 1;
  }
  std::printf("building %d folders of %d files in %s and a %d-level chain in %s ...\n", kFolders,
              kFilesPerFolder, wide.path().c_str(), kDepth, chain.path().c_str());
  const int chainFiles = deepchain::Build(chain.path(), kDepth, 1000, kContent);
  if (!BuildWide(wide.path()) || chainFiles < 0) {
    std::fprintf(stderr, "walk_bench: cannot build the trees\n");
    return 1;
  }
  const String w(wide.path().c_str());
  const String c(chain.path().c_str());
  const std::string wideFiles = std::to_string(kFolders * kFilesPerFolder);
  const std::string wq = "'" + wide.path() + "'";
  const std::string cq = "'" + chain.path() + "'";
  const bool haveGdu = system("command -v gdu >/dev/null 2>&1") == 0;
  std::vector<Reference> wideSize = {{"du -sb", "du -sb " + wq, 0.7}};
  std::vector<Reference> wideCount = {
      {"find -type f | wc -l", "find " + wq + " -type f | wc -l", 0.5}};
  if (haveGdu) {
    wideSize.push_back({"gdu -npsa (all cores)", "gdu -npsa " + wq, 0});
    wideCount.push_back({"gdu -npsa (all cores)", "gdu -npsa " + wq, 0});
  }
#ifdef WALK_BENCH_FLOOR
  const std::string widePath = wide.path();
  wideSize.push_back({"floor: bare calls", "", 0, [&] { return Floor(widePath, true); }});
  wideCount.push_back({"floor: bare calls", "", 0, [&] { return Floor(widePath, false); }});
#endif
  const Row rows[] = {
      {"wide", "TEST-FolderSize", [&] { return Number(GetFolderSize(w, 1)); },
       Number(static_cast<double>(kFolders * kFilesPerFolder * kContent.size())), wideSize},
      {"wide", "TEST-CountFiles",
       [&] { return std::to_string(CountFiles(w, String("*"), 1, TCountFilesMode::AllFiles, 0)); },
       wideFiles, wideCount},
      {"chain",
       "TEST-FolderSize",
       [&] { return Number(GetFolderSize(c, 1)); },
       Number(static_cast<double>(chainFiles * kContent.size())),
       {{"du -sb", "du -sb " + cq, 0}}},
      {"chain",
       "TEST-CountFiles",
       [&] { return std::to_string(CountFiles(c, String("*"), 1, TCountFilesMode::AllFiles, 0)); },
       std::to_string(chainFiles),
       {{"find -type f | wc -l", "find " + cq + " -type f | wc -l", 0}}},
  };

  const long before = PeakKiB();
  std::printf("\nbest of %d alternating runs each, wall and CPU apart; the machine may be shared\n",
              rounds);
  std::printf("\n%-6s %-16s %9s %9s %10s  %-22s %9s %9s %8s %8s  %s\n", "tree", "check", "oxa ms",
              "oxa cpu", "figure", "reference", "ref ms", "ref cpu", "wall x", "cpu x", "goal");
  int wrong = 0;
  for (const Row& row : rows) {
    Cost best{1e300, 1e300};
    std::vector<Cost> bestRef(row.references.size(), Cost{1e300, 1e300});
    std::string result, refResult;
    for (int r = 0; r < rounds; ++r) {
      const Cost t = Ours(row.ours, result);
      best = {std::min(best.wall_ms, t.wall_ms), std::min(best.cpu_ms, t.cpu_ms)};
      for (size_t i = 0; i < row.references.size(); ++i) {
        const Reference& ref = row.references[i];
        const Cost u = ref.inProcess ? Ours(ref.inProcess, refResult) : Shell(ref.command, refResult);
        if (ref.inProcess && refResult != row.expected) {
          std::fprintf(stderr, "walk_bench: the floor walk found %s, not %s\n", refResult.c_str(),
                       row.expected.c_str());
          ++wrong;
        }
        bestRef[i] = {std::min(bestRef[i].wall_ms, u.wall_ms),
                      std::min(bestRef[i].cpu_ms, u.cpu_ms)};
      }
    }
    const bool right = result == row.expected;
    wrong += !right;
    for (size_t i = 0; i < row.references.size(); ++i) {
      const Reference& ref = row.references[i];
      const double wallX = best.wall_ms / bestRef[i].wall_ms;
      const double cpuX = best.cpu_ms / bestRef[i].cpu_ms;
      std::string goal;
      if (ref.inProcess) {
        // What the floor leaves of the first reference: the best any walk on
        // one thread could reach against it.
        char text[96];
        std::snprintf(text, sizeof text, "floor / %s: %.3fx wall, %.3fx cpu",
                      row.references[0].name, bestRef[i].wall_ms / bestRef[0].wall_ms,
                      bestRef[i].cpu_ms / bestRef[0].cpu_ms);
        goal = text;
      } else if (ref.goal > 0) {
        char text[64];
        const bool met = wallX <= ref.goal && (row.check[5] == 'C' || cpuX <= ref.goal);
        std::snprintf(text, sizeof text, "<= %.1fx%s: %s", ref.goal,
                      row.check[5] == 'C' ? " wall" : " wall and cpu", met ? "met" : "NOT MET");
        goal = text;
      }
      if (i == 0) {
        std::printf("%-6s %-16s %9.1f %9.1f %10s", row.tree, row.check, best.wall_ms, best.cpu_ms,
                    result.c_str());
      } else {
        std::printf("%-6s %-16s %9s %9s %10s", "", "", "", "", "");
      }
      std::printf("  %-22s %9.1f %9.1f %7.3fx %7.3fx  %s%s\n", ref.name, bestRef[i].wall_ms,
                  bestRef[i].cpu_ms, wallX, cpuX, goal.c_str(),
                  right || i > 0 ? "" : ("   WRONG, expected " + row.expected).c_str());
    }
  }
  std::printf("\npeak memory of this process: %ld KiB before the walks, %ld KiB after\n", before,
              PeakKiB());
  return wrong == 0 ? 0 : 1;
}
