// SPDX-License-Identifier: Apache-2.0
#include "foundation/crc32.h"

#include <cstring>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// kSlices.t[k][b]: the register update for byte b followed by k zero bytes,
// so that sixteen bytes fold into the register with sixteen lookups.
struct SliceTables {
  uint32_t t[16][256];
};

constexpr SliceTables MakeSliceTables() {
  SliceTables s{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = b;
    for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1u) ? kPolynomial : 0u);
    s.t[0][b] = r;
  }
  for (int k = 1; k < 16; ++k) {
    for (int b = 0; b < 256; ++b) {
      uint32_t prev = s.t[k - 1][b];
      s.t[k][b] = (prev >> 8) ^ s.t[0][prev & 0xFFu];
    }
  }
  return s;
}

constexpr SliceTables kSlices = MakeSliceTables();

inline uint32_t LoadLE32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Below these sizes the set-up of a folding path costs more than it saves.
constexpr size_t kClmulThreshold = 64;
constexpr size_t kVpclmulThreshold = 512;

uint32_t UpdateBest(uint32_t crc, const unsigned char* p, size_t n) {
  if (n >= kVpclmulThreshold && Crc32HaveVpclmul()) return Crc32UpdateVpclmul(crc, p, n);
  if (n >= kClmulThreshold && Crc32HaveClmul()) return Crc32UpdateClmul(crc, p, n);
  return Crc32UpdateSlicing(crc, p, n);
}

// a times b modulo the polynomial, both reflected (x^0 is the top bit).
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 0x80000000u; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b >> 1) ^ ((b & 1u) ? kPolynomial : 0u);
  }
  return product;
}

// t[k]: x^(2^k) modulo the polynomial, reflected. x^(2^32) is x again, as
// zlib's combine relies on, so 32 entries serve every exponent.
struct Squares {
  uint32_t t[32];
};

constexpr Squares MakeSquares() {
  Squares s{};
  uint32_t x = 0x40000000u;  // x^1
  for (int k = 0; k < 32; ++k) {
    s.t[k] = x;
    x = MultiplyModP(x, x);
  }
  return s;
}

constexpr Squares kSquares = MakeSquares();

}  // namespace

TCRC32::TCRC32() : crc_(0xFFFFFFFFu) {
  std::memcpy(table_, kSlices.t[0], sizeof table_);
}

uint32_t TCRC32::UpdateCRC(unsigned char b) {
  crc_ = (crc_ >> 8) ^ table_[(crc_ ^ b) & 0xFFu];
  return crc_;
}

void TCRC32::UpdateCRC(const char* data, int len) {
  if (data == nullptr) return;
  size_t n = len == -1 ? std::strlen(data) : len > 0 ? static_cast<size_t>(len) : 0;
  crc_ = UpdateBest(crc_, reinterpret_cast<const unsigned char*>(data), n);
}

void TCRC32::UpdateCRC64(const void* data, size_t len) {
  if (data == nullptr) return;
  crc_ = UpdateBest(crc_, static_cast<const unsigned char*>(data), len);
}

uint32_t TCRC32::GetBlockCRC(const char* data, int len) {
  InitCRC();
  UpdateCRC(data, len);
  return GetCRC();
}

uint32_t Crc32Combine(uint32_t after_a, uint32_t b_from_zero, uint64_t b_length) {
  // n zero bytes multiply the register by x^(8n): one square per bit of n.
  uint32_t shift = 0x80000000u;  // x^0
  for (int k = 3; b_length != 0; ++k, b_length >>= 1) {
    if (b_length & 1u) shift = MultiplyModP(kSquares.t[k & 31], shift);
  }
  return MultiplyModP(shift, after_a) ^ b_from_zero;
}

uint32_t Crc32UpdateBytewise(uint32_t crc, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ kSlices.t[0][(crc ^ p[i]) & 0xFFu];
  return crc;
}

uint32_t Crc32UpdateSlicing(uint32_t crc, const unsigned char* p, size_t n) {
  const auto& t = kSlices.t;
  while (n >= 16) {
    uint32_t w0 = LoadLE32(p) ^ crc;
    uint32_t w1 = LoadLE32(p + 4);
    uint32_t w2 = LoadLE32(p + 8);
    uint32_t w3 = LoadLE32(p + 12);
    // Four partial sums keep the lookups independent of each other; only
    // the first word waits for the previous register.
    uint32_t s3 =
        t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    uint32_t s2 =
        t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24];
    uint32_t s1 =
        t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24];
    uint32_t s0 =
        t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24];
    crc = (s0 ^ s1) ^ (s2 ^ s3);
    p += 16;
    n -= 16;
  }
  return Crc32UpdateBytewise(crc, p, n);
}
