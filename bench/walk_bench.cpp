// SPDX-License-Identifier: Apache-2.0
// walk_bench: the folder size and count files walks on a wide tree and on a
// 100,000-level chain, beside du and find on the same trees in the same run,
// with the memory the deep walks take. Each time is the best of a few
// alternating runs; every figure is checked against what the tree was built
// to hold, so that a fast wrong walk cannot pass unnoticed.
//   walk_bench [rounds]   (default 5; the trees go to /dev/shm, else $TMPDIR)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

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
    // An existing folder makes mkdir fail, so top must not already hold any dirN.
    if (mkdir(dir.c_str(), 0755) != 0) return false;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    for (int f = 0; f < kFilesPerFolder; ++f) {
      if (!deepchain::PutFile(fd, ("file" + std::to_string(f)).c_str(), kContent)) {
        close(fd);
        return false;
      }
    }
    // Closed inside the loop, as on the failure path above; otherwise 1000 descriptors would be
    // open by the end.
    close(fd);
  }
  return true;
}

// Hands the answer back through result, so that the caller can check the same run it timed. The
// steady clock keeps a change of the system time out of the measurement.
double Millis(const std::function<std::string()>& run, std::string& result) {
  const auto start = std::chrono::steady_clock::now();
  result = run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The first line a shell command prints.
std::string Shell(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char line[256] = {0};
  // A command that prints nothing gives an empty text; a first line over 255 characters is cut
  // there.
  if (std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
  pclose(p);
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string Number(double v) {
  char text[32];
  // Without a fraction or an exponent, a size compares as plain text: 3700000.0 becomes "3700000".
  std::snprintf(text, sizeof text, "%.0f", v);
  return text;
}

// One line of the results table. The functions built in main capture its locals by reference, so a
// row must not outlive them.
struct Row {
  const char* tree;
  const char* check;
  std::function<std::string()> ours;
  std::string expected;
  const char* reference_name;
  std::function<std::string()> reference;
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
  // atoi gives 0 for text that is no number, and max lifts that, like any negative count, to one
  // round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  deepchain::Scratch wide("walk-bench-wide");
  deepchain::Scratch chain("walk-bench-chain");
  if (wide.path().empty() || chain.path().empty()) {
    std::fprintf(stderr, "walk_bench: cannot make the scratch folders\n");
    return 1;
  }
  std::printf("building %d folders of %d files in %s and a %d-level chain in %s ...\n", kFolders,
              kFilesPerFolder, wide.path().c_str(), kDepth, chain.path().c_str());
  // A negative count means failure; otherwise it is the number of files that the chain rows
  // expect.
  const int chainFiles = deepchain::Build(chain.path(), kDepth, 1000, kContent);
  if (!BuildWide(wide.path()) || chainFiles < 0) {
    std::fprintf(stderr, "walk_bench: cannot build the trees\n");
    return 1;
  }
  const String w(wide.path().c_str());
  const String c(chain.path().c_str());
  const std::string wideFiles = std::to_string(kFolders * kFilesPerFolder);
  const Row rows[] = {
      {"wide", "TEST-FolderSize", [&] { return Number(GetFolderSize(w, 1)); },
       Number(static_cast<double>(kFolders * kFilesPerFolder * kContent.size())),
       "du -s --apparent-size",
       [&] { return Shell("du -s --apparent-size -B1 '" + wide.path() + "'"); }},
      {"wide", "TEST-CountFiles",
       [&] { return std::to_string(CountFiles(w, String("*"), 1, TCountFilesMode::AllFiles, 0)); },
       wideFiles, "find -type f | wc -l",
       [&] { return Shell("find '" + wide.path() + "' -type f | wc -l"); }},
      {"chain", "TEST-FolderSize", [&] { return Number(GetFolderSize(c, 1)); },
       Number(static_cast<double>(chainFiles * kContent.size())), "du -s --apparent-size",
       [&] { return Shell("du -s --apparent-size -B1 '" + chain.path() + "'"); }},
      {"chain", "TEST-CountFiles",
       [&] { return std::to_string(CountFiles(c, String("*"), 1, TCountFilesMode::AllFiles, 0)); },
       std::to_string(chainFiles), "find -type f | wc -l",
       [&] { return Shell("find '" + chain.path() + "' -type f | wc -l"); }},
  };

  // Read after the trees are built, so that a rise in the later figure comes from the runs below
  // and not from the building.
  const long before = PeakKiB();
  std::printf("\n%-6s %-16s %10s %10s  %-22s %10s\n", "tree", "check", "oxa ms", "figure",
              "reference", "ref ms");
  int wrong = 0;
  for (const Row& row : rows) {
    double best = 0, bestRef = 0;
    std::string result, refResult;
    for (int r = 0; r < rounds; ++r) {
      const double t = Millis(row.ours, result);
      const double u = Millis(row.reference, refResult);
      // The first round seeds the minimum, since a starting 0 would beat every real time: 12, 9
      // and 10 ms give 9.
      best = r == 0 ? t : std::min(best, t);
      bestRef = r == 0 ? u : std::min(bestRef, u);
    }
    const bool right = result == row.expected;
    wrong += !right;
    // The temporary text behind c_str() lives until the end of this statement, long enough for
    // printf to read it.
    std::printf("%-6s %-16s %10.1f %10s  %-22s %10.1f%s\n", row.tree, row.check, best,
                result.c_str(), row.reference_name, bestRef,
                right ? "" : ("   WRONG, expected " + row.expected).c_str());
  }
  std::printf("\npeak memory of this process: %ld KiB before the walks, %ld KiB after\n", before,
              PeakKiB());
  return wrong == 0 ? 0 : 1;
}
