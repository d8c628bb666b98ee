// SPDX-License-Identifier: Apache-2.0
// Clearing memory that held key material, in a way the optimiser keeps:
// plain stores to an object about to die may be dropped.
#ifndef OXA_FOUNDATION_WIPE_H_
#define OXA_FOUNDATION_WIPE_H_

#include <cstddef>
#include <cstring>

#include "foundation/ostring.h"

inline void Wipe(void* p, size_t n) {
  std::memset(p, 0, n);
  // The compiler must assume that the cleared bytes are read here.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Clears the whole buffer of s, not only its text, and leaves s empty.
inline void Wipe(String& s) {
  if (s.Data() != nullptr) Wipe(s.Data(), static_cast<size_t>(s.Capacity()));
  s.CopyData(nullptr, 0);
}

#endif  // OXA_FOUNDATION_WIPE_H_
