// SPDX-License-Identifier: Apache-2.0
// Keeping the process's memory, which holds the password, out of core dumps
// and away from debuggers of the same user.
#ifndef OXA_FOUNDATION_DUMPABLE_H_
#define OXA_FOUNDATION_DUMPABLE_H_

#include "foundation/ostring.h"

// Marks the process as not dumpable where the system offers it (Linux); a
// no-op returning 1 elsewhere. The mark does not pass to programs the process
// executes, so every start sets it again. 1 on success; 0 with reason set.
[[nodiscard]] int MakeNonDumpable(String& reason);

#endif  // OXA_FOUNDATION_DUMPABLE_H_
