// SPDX-License-Identifier: Apache-2.0
#include "foundation/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>

#include "foundation/syserr.h"

namespace {

// Tried in turn when the hard limit is unlimited, as kernels cap the soft
// limit below that (Linux at fs.nr_open, one million by default).
constexpr rlim_t kUnlimitedTries[] = {1 << 20, 1 << 16};

// The soft limit found by the first raise; written once, before any program
// is started, and read by children and fault handlers without a lock.
bool g_noted = false;
rlim_t g_starting_soft = 0;

}  // namespace

int RaiseDescriptorLimit(long& limit, String& reason) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) {
    reason = String("Cannot read the descriptor limit: ") + GetErrorStr(errno);
    return 0;
  }
  limit = static_cast<long>(r.rlim_cur);
  if (!g_noted) {
    g_starting_soft = r.rlim_cur;
    g_noted = true;
  }
  if (r.rlim_cur == r.rlim_max) return 1;
  int err = 0;
  if (r.rlim_max != RLIM_INFINITY) {
    const rlim_t wanted = r.rlim_max;
    r.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &r) == 0) {
      limit = static_cast<long>(wanted);
      return 1;
    }
    err = errno;
  } else {
    for (const rlim_t wanted : kUnlimitedTries) {
      if (wanted <= r.rlim_cur) break;
      rlimit tried = r;
      tried.rlim_cur = wanted;
      if (setrlimit(RLIMIT_NOFILE, &tried) == 0) {
        limit = static_cast<long>(wanted);
        return 1;
      }
      err = errno;
    }
    if (err == 0) return 1;
  }
  char text[96];
  std::snprintf(text, sizeof text, "Cannot raise the descriptor limit from %ld: ", limit);
  reason = String(text) + GetErrorStr(err);
  return 0;
}

void RestoreDescriptorLimit() {
  if (!g_noted) return;
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == g_starting_soft) return;
  r.rlim_cur = g_starting_soft;
  (void)setrlimit(RLIMIT_NOFILE, &r);
}
