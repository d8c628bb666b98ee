// SPDX-License-Identifier: Apache-2.0
// The carry-less multiply paths of the CRC register update: the buffer is
// folded 64 bytes at a time into four 128-bit lanes (PCLMULQDQ), or 256
// bytes at a time into four 512-bit registers (VPCLMULQDQ with AVX-512),
// which are folded into one and reduced to 32 bits with a Barrett step. The
// functions here carry their own target attributes and are entered only when
// the processor has the instructions, so the build needs no special flags.
// A portable build leaves them out.
#include "foundation/crc32.h"

#if defined(__x86_64__) && !defined(OXA_PORTABLE)

#include <immintrin.h>

namespace {

// All constants live in the bit-reflected domain of the register.
// x^n mod P, reflected and shifted left one bit (33 bits wide).
constexpr uint64_t XPowMod(int n) {
  uint32_t r = 0x80000000u;  // x^0
  for (int i = 0; i < n; ++i) r = (r >> 1) ^ ((r & 1u) ? 0xEDB88320u : 0u);
  return uint64_t{r} << 1;
}

// floor(x^64 / P), reflected over 33 bits.
constexpr uint64_t BarrettMu() {
  constexpr uint64_t kP = 0x104C11DB7ull;
  // The first step of the long division takes x^64 down to 64 bits.
  uint64_t q = uint64_t{1} << 32;
  uint64_t rem = (kP & 0xFFFFFFFFull) << 32;
  for (int b = 63; b >= 32; --b) {
    if (((rem >> b) & 1u) == 0) continue;
    q |= uint64_t{1} << (b - 32);
    rem ^= kP << (b - 32);
  }
  uint64_t reflected = 0;
  for (int i = 0; i < 33; ++i)
    if ((q >> i) & 1u) reflected |= uint64_t{1} << (32 - i);
  return reflected;
}

constexpr uint64_t kFold512Lo = XPowMod(4 * 128 + 32);
constexpr uint64_t kFold512Hi = XPowMod(4 * 128 - 32);
constexpr uint64_t kFold128Lo = XPowMod(128 + 32);
constexpr uint64_t kFold128Hi = XPowMod(128 - 32);
constexpr uint64_t kFold64 = XPowMod(64);
// Four 512-bit registers: 2048 bits apart in the loop, 512 when they merge.
constexpr uint64_t kFold2048Lo = XPowMod(4 * 512 + 32);
constexpr uint64_t kFold2048Hi = XPowMod(4 * 512 - 32);
constexpr uint64_t kPolyReflected = 0x1DB710641ull;
constexpr uint64_t kMu = BarrettMu();

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i acc, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the 16-byte blocks of p into x0, which holds the blocks before them,
// and reduces the result to the register. REQUIRES: n a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t FinishBlocks(__m128i x0, const unsigned char* p,
                                                               size_t n) {
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  while (n >= 16) {
    x0 = Fold(x0, k128, Load(p));
    p += 16;
    n -= 16;
  }
  // 128 -> 64 bits, then 64 -> 32 bits.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i t = _mm_clmulepi64_si128(x0, k128, 0x10);
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  t = _mm_srli_si128(x0, 4);
  x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, mask32), k64, 0x00), t);

  // Barrett reduction to the 32-bit register.
  const __m128i poly =
      _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kPolyReflected));
  t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  x0 = _mm_xor_si128(x0, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x0, 1));
}

// REQUIRES: n >= 16 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBlocks(uint32_t crc, const unsigned char* p,
                                                             size_t n) {
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  p += 16;
  n -= 16;
  if (n >= 48) {
    // Four lanes keep the multiplier busy; more gain nothing here.
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
    __m128i x1 = Load(p), x2 = Load(p + 16), x3 = Load(p + 32);
    p += 48;
    n -= 48;
    while (n >= 64) {
      x0 = Fold(x0, k512, Load(p));
      x1 = Fold(x1, k512, Load(p + 16));
      x2 = Fold(x2, k512, Load(p + 32));
      x3 = Fold(x3, k512, Load(p + 48));
      p += 64;
      n -= 64;
    }
    x0 = Fold(x0, k128, x1);
    x0 = Fold(x0, k128, x2);
    x0 = Fold(x0, k128, x3);
  }
  return FinishBlocks(x0, p, n);
}

#define OXA_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

OXA_WIDE_TARGET inline __m512i WideFold(__m512i acc, __m512i k, __m512i next) {
  const __m512i lo = _mm512_clmulepi64_epi128(acc, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(acc, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

OXA_WIDE_TARGET inline __m512i WideLoad(const unsigned char* p) {
  return _mm512_loadu_si512(p);
}

OXA_WIDE_TARGET inline __m512i Broadcast(uint64_t hi, uint64_t lo) {
  const auto h = static_cast<long long>(hi);
  const auto l = static_cast<long long>(lo);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// REQUIRES: n >= 256 and a multiple of 16.
OXA_WIDE_TARGET uint32_t WideFoldBlocks(uint32_t crc, const unsigned char* p, size_t n) {
  const __m512i k2048 = Broadcast(kFold2048Hi, kFold2048Lo);
  __m512i x0 = _mm512_xor_si512(WideLoad(p),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i x1 = WideLoad(p + 64), x2 = WideLoad(p + 128), x3 = WideLoad(p + 192);
  p += 256;
  n -= 256;
  while (n >= 256) {
    x0 = WideFold(x0, k2048, WideLoad(p));
    x1 = WideFold(x1, k2048, WideLoad(p + 64));
    x2 = WideFold(x2, k2048, WideLoad(p + 128));
    x3 = WideFold(x3, k2048, WideLoad(p + 192));
    p += 256;
    n -= 256;
  }
  const __m512i k512 = Broadcast(kFold512Hi, kFold512Lo);
  x0 = WideFold(x0, k512, x1);
  x0 = WideFold(x0, k512, x2);
  x0 = WideFold(x0, k512, x3);
  // The four 128-bit lanes of x0 are consecutive blocks; the rest goes
  // through the narrow path.
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  // Taken from the register itself: a stack copy would need an alignment
  // that a sanitizer's frames do not keep.
  __m128i y = _mm512_maskz_extracti32x4_epi32(0xF, x0, 0);
  y = Fold(y, k128, _mm512_maskz_extracti32x4_epi32(0xF, x0, 1));
  y = Fold(y, k128, _mm512_maskz_extracti32x4_epi32(0xF, x0, 2));
  y = Fold(y, k128, _mm512_maskz_extracti32x4_epi32(0xF, x0, 3));
  return FinishBlocks(y, p, n);
}

#undef OXA_WIDE_TARGET

}  // namespace

bool Crc32HaveClmul() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return have;
}

bool Crc32HaveVpclmul() {
  static const bool have = [] {
    __builtin_cpu_init();
    // The processor's AVX-512 bit is reported only where the system saves
    // the 512-bit registers.
    return Crc32HaveClmul() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("vpclmulqdq");
  }();
  return have;
}

uint32_t Crc32UpdateClmul(uint32_t crc, const unsigned char* p, size_t n) {
  if (n < 64 || !Crc32HaveClmul()) return Crc32UpdateSlicing(crc, p, n);
  size_t whole = n & ~size_t{15};
  crc = FoldBlocks(crc, p, whole);
  return Crc32UpdateSlicing(crc, p + whole, n - whole);
}

uint32_t Crc32UpdateVpclmul(uint32_t crc, const unsigned char* p, size_t n) {
  if (n < 256 || !Crc32HaveVpclmul()) return Crc32UpdateClmul(crc, p, n);
  size_t whole = n & ~size_t{15};
  crc = WideFoldBlocks(crc, p, whole);
  return Crc32UpdateSlicing(crc, p + whole, n - whole);
}

#else  // no carry-less multiply on this processor, or a portable build

bool Crc32HaveClmul() {
  return false;
}

bool Crc32HaveVpclmul() {
  return false;
}

uint32_t Crc32UpdateVpclmul(uint32_t crc, const unsigned char* p, size_t n) {
  return Crc32UpdateSlicing(crc, p, n);
}

uint32_t Crc32UpdateClmul(uint32_t crc, const unsigned char* p, size_t n) {
  return Crc32UpdateSlicing(crc, p, n);
}

#endif
