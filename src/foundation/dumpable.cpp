// SPDX-License-Identifier: Apache-2.0
#include "foundation/dumpable.h"

#if defined(__linux__)
#include <sys/prctl.h>

#include <cerrno>

#include "foundation/syserr.h"

// Asks the kernel through prctl to clear the dumpable flag on Linux; errno is saved first because
// building the text may overwrite it.
int MakeNonDumpable(String& reason) {
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    const int err = errno;
    reason = String("Cannot keep the process out of core dumps: ") + GetErrorStr(err);
    return 0;
  }
  return 1;
}

#else

int MakeNonDumpable(String&) {
  return 1;
}

#endif
