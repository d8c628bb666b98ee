// Clearing memory that held key material, in a way the optimiser keeps:
// plain stores to an object about to die may be dropped.
#ifndef OXA_FOUNDATION_WIPE_H_
#define OXA_FOUNDATION_WIPE_H_

#include <cstddef>

inline void Wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

#endif  // OXA_FOUNDATION_WIPE_H_
