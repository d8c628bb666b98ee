// Clearing memory that held key material, in a way the optimiser keeps:
// plain stores to an object about to die may be dropped.
#ifndef OXA_FOUNDATION_WIPE_H_
#define OXA_FOUNDATION_WIPE_H_

#include <cstddef>
#include <cstring>

inline void Wipe(void* p, size_t n) {
  std::memset(p, 0, n);
  // The compiler must assume that the cleared bytes are read here.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

#endif  // OXA_FOUNDATION_WIPE_H_
