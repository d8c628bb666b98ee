// SPDX-License-Identifier: Apache-2.0
#include "foundation/tempname.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/files.h"

#if defined(__linux__) && !defined(OXA_PORTABLE)
#include <sys/syscall.h>
#else
#include <atomic>
#endif

namespace {

constexpr int kMinCapacity = 16;
constexpr int kMaxCandidate = 1024;
constexpr int kCounterLimit = 1999;

// An id that differs between the live threads of this process.
uint32_t ThisThreadId() {
#if defined(__linux__) && !defined(OXA_PORTABLE)
  return static_cast<uint32_t>(syscall(SYS_gettid));
#else
  static std::atomic<uint32_t> next{1};
  thread_local const uint32_t id = next.fetch_add(1);
  return id;
#endif
}

int Fail(char* buf) {
  buf[0] = '\0';
  return 0;
}

}  // namespace

int GetUniqueThreadID() {
  // Unsigned, so that wrapping past 32 bits is defined.
  uint32_t id = static_cast<uint32_t>(getpid()) * 256u + ThisThreadId();
  return static_cast<int>(id);
}

int gettempfilename(char* buf, int size, const char* name) {
  if (buf == nullptr) return 0;
  if (size < kMinCapacity) {
    if (size > 0) buf[0] = '\0';
    return 0;
  }
  buf[0] = '\0';
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr) folder = std::getenv("TMP");
  int used =
      folder != nullptr ? std::snprintf(buf, size, "%s/", folder) : std::snprintf(buf, size, "./");
  if (used < 0 || used + kMinCapacity > size) return Fail(buf);

  if (name != nullptr) {
    int total = std::snprintf(buf + used, size - used, "%s", name);
    if (total < 0 || used + total >= size) return Fail(buf);
    return 1;
  }

  int prefix =
      std::snprintf(buf + used, size - used, "tmp-%ld-", static_cast<long>(GetUniqueThreadID()));
  if (prefix < 0 || used + prefix >= size) return Fail(buf);
  char candidate[kMaxCandidate];
  for (int counter = 0; counter < kCounterLimit; ++counter) {
    int len = std::snprintf(candidate, sizeof candidate, "%s%d", buf, counter);
    if (len < 0 || len >= kMaxCandidate || len >= size) return Fail(buf);
    if (!FileExists(candidate)) {
      std::memcpy(buf, candidate, static_cast<size_t>(len) + 1);
      return 1;
    }
  }
  return Fail(buf);
}
