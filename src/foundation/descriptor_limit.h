// SPDX-License-Identifier: Apache-2.0
// The process's limit of open descriptors.
#ifndef OXA_FOUNDATION_DESCRIPTOR_LIMIT_H_
#define OXA_FOUNDATION_DESCRIPTOR_LIMIT_H_

#include "foundation/ostring.h"

// Raises the soft limit of open descriptors to the hard limit (to the most
// the system grants when the hard limit is unlimited). limit receives the
// soft limit in force afterwards. 1 on success, it being no error that the
// limit was already there; 0 with reason set when it could not be raised.
[[nodiscard]] int RaiseDescriptorLimit(long& limit, String& reason);

#endif  // OXA_FOUNDATION_DESCRIPTOR_LIMIT_H_
