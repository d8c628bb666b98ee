// SPDX-License-Identifier: Apache-2.0
// Only the AVX2 and AVX-512 functions here are compiled for those, and each
// runs only when the processor has it; SSE2 is part of every x86-64 processor.
#include "checks/line_search_simd.h"

#if defined(__x86_64__) && !defined(OXA_PORTABLE)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

bool MatchesAt(const TScanText& t, const char* s, const char* end) {
  for (const TScanProbe& p : t.probe) {
    if (s + p.offset >= end) return false;
    if ((static_cast<unsigned char>(s[p.offset]) | p.fold) != p.byte) return false;
  }
  return true;
}

// The loops below test the places s <= last, whose every probe lies in the
// buffer. They return the first place that matches, or null with at moved to
// the first place they did not test.
using ScanFn = const char* (*)(const TScanText*, const char*&, const char*);

// One vector's worth of a repeated byte.
template <size_t Width>
struct Lanes {
  unsigned char b[Width];
};

// Each step first tests the two rarest probes of every text, which mostly
// fail, and all of them only where one text passes those: one byte alone
// is common in some logs (the F of INFO when case is ignored). Fold false:
// no probe folds case, so the bytes are compared as they are. The texts'
// loops are unrolled through index sequences so that the constants stay in
// registers.
template <int N, bool Fold, size_t... K>
const char* ScanSse2(const TScanText* texts, const char*& at, const char* last,
                     std::index_sequence<K...>) {
  __m128i byte[N][kProbesPerText], fold[N][kProbesPerText];
  int offset[N][kProbesPerText];
  for (int k = 0; k < N; ++k) {
    for (int j = 0; j < kProbesPerText; ++j) {
      const TScanProbe& p = texts[k].probe[j];
      byte[k][j] = _mm_set1_epi8(static_cast<char>(p.byte));
      fold[k][j] = _mm_set1_epi8(static_cast<char>(p.fold));
      offset[k][j] = p.offset;
    }
  }
  const auto probe = [&](const char* s, int k, int j) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + offset[k][j]));
    if (Fold) v = _mm_or_si128(v, fold[k][j]);
    return _mm_cmpeq_epi8(v, byte[k][j]);
  };
  const auto head = [&](const char* s, int k) {
    return _mm_and_si128(probe(s, k, 0), probe(s, k, 1));
  };
  const auto text = [&](const char* s, int k) {
    return _mm_and_si128(_mm_and_si128(probe(s, k, 0), probe(s, k, 1)), probe(s, k, 2));
  };
  const char* s = at;
  for (; s <= last; s += 16) {
    __m128i maybe = _mm_setzero_si128();
    ((maybe = _mm_or_si128(maybe, head(s, K))), ...);
    if (__builtin_expect(_mm_movemask_epi8(maybe) == 0, 1)) continue;
    __m128i any = _mm_setzero_si128();
    ((any = _mm_or_si128(any, text(s, K))), ...);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(any));
    if (mask != 0) return s + __builtin_ctz(mask);
  }
  at = s;
  return nullptr;
}

template <int N, bool Fold, size_t... K>
__attribute__((target("avx2"))) const char* ScanAvx2(const TScanText* texts, const char*& at,
                                                     const char* last, std::index_sequence<K...>) {
  Lanes<32> byte[N][kProbesPerText], fold[N][kProbesPerText];  // as for AVX-512
  int offset[N][kProbesPerText];
  for (int k = 0; k < N; ++k) {
    for (int j = 0; j < kProbesPerText; ++j) {
      const TScanProbe& p = texts[k].probe[j];
      std::memset(byte[k][j].b, p.byte, sizeof byte[k][j].b);
      std::memset(fold[k][j].b, p.fold, sizeof fold[k][j].b);
      offset[k][j] = p.offset;
    }
  }
  const auto probe = [&](const char* s, int k, int j) __attribute__((target("avx2"))) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + offset[k][j]));
    if (Fold)
      v = _mm256_or_si256(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fold[k][j].b)));
    return _mm256_cmpeq_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(byte[k][j].b)));
  };
  const auto head = [&](const char* s, int k) __attribute__((target("avx2"))) {
    return _mm256_and_si256(probe(s, k, 0), probe(s, k, 1));
  };
  const auto text = [&](const char* s, int k) __attribute__((target("avx2"))) {
    return _mm256_and_si256(_mm256_and_si256(probe(s, k, 0), probe(s, k, 1)), probe(s, k, 2));
  };
  const char* s = at;
  for (; s <= last; s += 32) {
    __m256i maybe = _mm256_setzero_si256();
    ((maybe = _mm256_or_si256(maybe, head(s, K))), ...);
    if (__builtin_expect(_mm256_movemask_epi8(maybe) == 0, 1)) continue;
    __m256i any = _mm256_setzero_si256();
    ((any = _mm256_or_si256(any, text(s, K))), ...);
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(any));
    if (mask != 0) return s + __builtin_ctz(mask);
  }
  at = s;
  return nullptr;
}

template <int N, bool Fold, size_t... K>
__attribute__((target("avx512f,avx512bw"))) const char* ScanAvx512(const TScanText* texts,
                                                                   const char*& at,
                                                                   const char* last,
                                                                   std::index_sequence<K...>) {
  // Kept as bytes, read with unaligned loads: a frame that does not keep
  // the vectors' alignment (a sanitizer's, for one) must not fault.
  Lanes<64> byte[N][kProbesPerText], fold[N][kProbesPerText];
  int offset[N][kProbesPerText];
  for (int k = 0; k < N; ++k) {
    for (int j = 0; j < kProbesPerText; ++j) {
      const TScanProbe& p = texts[k].probe[j];
      std::memset(byte[k][j].b, p.byte, sizeof byte[k][j].b);
      std::memset(fold[k][j].b, p.fold, sizeof fold[k][j].b);
      offset[k][j] = p.offset;
    }
  }
  const auto probe = [&](const char* s, int k, int j) __attribute__((target("avx512f,avx512bw"))) {
    __m512i v = _mm512_loadu_si512(s + offset[k][j]);
    if (Fold) v = _mm512_or_si512(v, _mm512_loadu_si512(fold[k][j].b));
    return _mm512_cmpeq_epi8_mask(v, _mm512_loadu_si512(byte[k][j].b));
  };
  const auto head = [&](const char* s, int k) __attribute__((target("avx512f,avx512bw"))) {
    return static_cast<__mmask64>(probe(s, k, 0) & probe(s, k, 1));
  };
  const auto text = [&](const char* s, int k) __attribute__((target("avx512f,avx512bw"))) {
    return static_cast<__mmask64>(probe(s, k, 0) & probe(s, k, 1) & probe(s, k, 2));
  };
  const char* s = at;
  for (; s <= last; s += 64) {
    __mmask64 maybe = 0;
    ((maybe |= head(s, K)), ...);
    if (__builtin_expect(maybe == 0, 1)) continue;
    __mmask64 any = 0;
    ((any |= text(s, K)), ...);
    if (any != 0) return s + __builtin_ctzll(any);
  }
  at = s;
  return nullptr;
}

// The kernels' entry points, one per count of texts.
struct Sse2 {
  static constexpr int kWidth = 16;
  template <int N, bool Fold>
  static const char* Scan(const TScanText* texts, const char*& at, const char* last) {
    return ScanSse2<N, Fold>(texts, at, last, std::make_index_sequence<N>());
  }
};
struct Avx2 {
  static constexpr int kWidth = 32;
  template <int N, bool Fold>
  static const char* Scan(const TScanText* texts, const char*& at, const char* last) {
    return ScanAvx2<N, Fold>(texts, at, last, std::make_index_sequence<N>());
  }
};
struct Avx512 {
  static constexpr int kWidth = 64;
  template <int N, bool Fold>
  static const char* Scan(const TScanText* texts, const char*& at, const char* last) {
    return ScanAvx512<N, Fold>(texts, at, last, std::make_index_sequence<N>());
  }
};

using ScanTable = std::array<ScanFn, kMaxScanTexts>;  // [count - 1]

struct Kernels {
  int width;
  ScanTable exact;
  ScanTable folding;
};

template <class Isa, bool Fold, size_t... I>
constexpr ScanTable TableOf(std::index_sequence<I...>) {
  return {{&Isa::template Scan<static_cast<int>(I) + 1, Fold>...}};
}

template <class Isa>
constexpr Kernels KernelsOf() {
  return {Isa::kWidth, TableOf<Isa, false>(std::make_index_sequence<kMaxScanTexts>()),
          TableOf<Isa, true>(std::make_index_sequence<kMaxScanTexts>())};
}

constexpr Kernels kSse2 = KernelsOf<Sse2>();
constexpr Kernels kAvx2 = KernelsOf<Avx2>();
constexpr Kernels kAvx512 = KernelsOf<Avx512>();

const std::vector<const Kernels*>& Usable() {
  static const std::vector<const Kernels*> usable = [] {
    __builtin_cpu_init();
    std::vector<const Kernels*> k;
    if (__builtin_cpu_supports("avx512bw")) k.push_back(&kAvx512);
    if (__builtin_cpu_supports("avx2")) k.push_back(&kAvx2);
    k.push_back(&kSse2);
    return k;
  }();
  return usable;
}

const char* Scan(const Kernels& kernels, const TScanText* texts, int count, const char* from,
                 const char* end) {
  int reach = 0;  // the farthest probe
  bool folds = false;
  for (int k = 0; k < count; ++k) {
    for (const TScanProbe& p : texts[k].probe) {
      reach = p.offset > reach ? p.offset : reach;
      folds = folds || p.fold != 0;
    }
  }
  const char* s = from;
  if (end - from > reach + kernels.width) {
    const char* const last = end - reach - kernels.width;
    const ScanFn scan = (folds ? kernels.folding : kernels.exact)[count - 1];
    const char* hit = scan(texts, s, last);
    if (hit != nullptr) return hit;
  }
  for (; s < end; ++s) {
    for (int k = 0; k < count; ++k) {
      if (MatchesAt(texts[k], s, end)) return s;
    }
  }
  return end;
}

}  // namespace

bool VectorScanAvailable() {
  return true;
}

const char* VectorScan(const TScanText* texts, int count, const char* from, const char* end) {
  return Scan(*Usable().front(), texts, count, from, end);
}

std::vector<int> VectorScanWidths() {
  std::vector<int> widths;
  for (const Kernels* k : Usable()) widths.push_back(k->width);
  return widths;
}

const char* VectorScanWithWidth(int width, const TScanText* texts, int count, const char* from,
                                const char* end) {
  for (const Kernels* k : Usable()) {
    if (k->width == width) return Scan(*k, texts, count, from, end);
  }
  return end;
}

#else  // no vector scan on this build

bool VectorScanAvailable() {
  return false;
}

const char* VectorScan(const TScanText*, int, const char*, const char* end) {
  return end;
}

std::vector<int> VectorScanWidths() {
  return {};
}

const char* VectorScanWithWidth(int, const TScanText*, int, const char*, const char* end) {
  return end;
}

#endif
