// SPDX-License-Identifier: Apache-2.0
// The vector scan behind TMultiFinder: finds where any of a few texts may
// start by comparing a few of their bytes at 16 or 32 places at once.
// Compiled for x86-64 only (SSE2, and AVX2 when the processor has it);
// elsewhere, and when OXA_PORTABLE is defined, VectorScanAvailable() is
// false and the caller searches with memchr instead.
#ifndef OXA_CHECKS_LINE_SEARCH_SIMD_H_
#define OXA_CHECKS_LINE_SEARCH_SIMD_H_

#include <vector>

constexpr int kMaxScanTexts = 8;
constexpr int kProbesPerText = 3;

// One byte of a text: the place s matches it when (s[offset] | fold) == byte.
// fold is 0x20 for a letter whose case is ignored (byte then lower case).
struct TScanProbe {
  int offset;
  unsigned char byte;
  unsigned char fold;
};

// The probes of one text; a text with fewer distinct bytes repeats one.
struct TScanText {
  TScanProbe probe[kProbesPerText];
};

bool VectorScanAvailable();

// The first s in [from, end) at which every probe of some text matches, each
// probe's byte lying before end; end when there is none.
// REQUIRES: VectorScanAvailable(), 1 <= count <= kMaxScanTexts.
const char* VectorScan(const TScanText* texts, int count, const char* from, const char* end);

// The bytes per step of the scans this processor can run, widest first;
// VectorScan uses the first. For comparing them: VectorScanWithWidth is
// VectorScan through the scan of the given width.
std::vector<int> VectorScanWidths();
const char* VectorScanWithWidth(int width, const TScanText* texts, int count, const char* from,
                                const char* end);

#endif  // OXA_CHECKS_LINE_SEARCH_SIMD_H_
