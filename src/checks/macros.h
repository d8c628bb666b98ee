// SPDX-License-Identifier: Apache-2.0
// File-name macros: "%newestfile%", "%oldestfile%", "%newestfolder%" and
// "%oldestfolder%", in any case, stand for the newest or oldest file or
// sub-folder of the folder that precedes them in a path.
#ifndef OXA_CHECKS_MACROS_H_
#define OXA_CHECKS_MACROS_H_

#include "foundation/ostring.h"
#include "protocol/request.h"

// path with every macro replaced, from left to right, by the name of the
// entry it picks in the folder named by everything resolved before it (the
// working directory when that is empty); no delimiter is inserted. When any
// macro cannot be resolved (missing or unreadable folder, no entry of the
// wanted kind) path comes back unchanged. Ties keep the entry met first in
// directory order; symbolic links are never picked, hidden entries may be.
// Thread-safe.
String GetFileUsingSpecialMacros(String path);

// Parameter `index` of params, trimmed, with its macros expanded when
// parameter `flagIndex` is "1"; a flagIndex of 0 expands nothing.
String GetPathParam(const QVRequest& params, int index, int flagIndex);

#endif  // OXA_CHECKS_MACROS_H_
