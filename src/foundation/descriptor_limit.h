// SPDX-License-Identifier: Apache-2.0
// The process's limit of open descriptors.
#ifndef OXA_FOUNDATION_DESCRIPTOR_LIMIT_H_
#define OXA_FOUNDATION_DESCRIPTOR_LIMIT_H_

#include "foundation/ostring.h"

// Raises the soft limit of open descriptors to the hard limit (to the most
// the system grants when the hard limit is unlimited). limit receives the
// soft limit in force afterwards. 1 on success, it being no error that the
// limit was already there; 0 with reason set when it could not be raised.
// The first call notes the soft limit it found, for RestoreDescriptorLimit.
// REQUIRES: called before other threads read the limit it notes.
[[nodiscard]] int RaiseDescriptorLimit(long& limit, String& reason);

// Puts back the soft limit that the first RaiseDescriptorLimit found, so that
// a program started from here (or this program's next image) gets the limit
// the agent itself was given. Does nothing when the limit was never raised.
// Async-signal-safe: for a child between fork and exec, and a fault handler.
void RestoreDescriptorLimit();

#endif  // OXA_FOUNDATION_DESCRIPTOR_LIMIT_H_
