// SPDX-License-Identifier: Apache-2.0
#include "foundation/md5.h"

#include <cstring>

#include "foundation/wipe.h"

namespace {

// Computes a digest piece by piece: MD5Open sets the starting state, MD5Digest takes input of any
// length, and MD5Close pads, writes the result and clears the record. Whole 64-byte blocks go from
// the input straight to Compress, while a shorter remainder waits in the record's buffer for the
// next call. The bit count serves both as the length appended at the end and as the fill level of
// that buffer. A closed record must be opened again before reuse.
inline uint32_t Rol(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Assembling the word byte by byte works at any alignment and on any host byte order: 01 02 00 00
// gives 0x0201.
inline uint32_t LoadLE32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void StoreLE32(uint32_t w, unsigned char* p) {
  p[0] = static_cast<unsigned char>(w);
  p[1] = static_cast<unsigned char>(w >> 8);
  p[2] = static_cast<unsigned char>(w >> 16);
  p[3] = static_cast<unsigned char>(w >> 24);
}

// The sine-derived additive constants, one per step.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Takes the bit of y where x is 1 and the bit of z where x is 0.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
  return z ^ (x & (y ^ z));
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
  return y ^ (z & (x ^ y));
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
  return y ^ (x | ~z);
}

// One step; the caller renames the working words from step to step.
inline void Step(uint32_t& a, uint32_t b, uint32_t f, uint32_t word_plus_t, int s) {
  // Sums wrap modulo 2^32. s must stay within 1 to 31, since Rol would otherwise shift by 32; the
  // rounds use 4 to 23.
  a = b + Rol(a + f + word_plus_t, s);
}

void Compress(uint32_t state[4], const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 16; i += 4) {
    Step(a, b, F(b, c, d), x[i] + kT[i], 7);
    Step(d, a, F(a, b, c), x[i + 1] + kT[i + 1], 12);
    Step(c, d, F(d, a, b), x[i + 2] + kT[i + 2], 17);
    Step(b, c, F(c, d, a), x[i + 3] + kT[i + 3], 22);
  }
  // Later rounds take the message words in the orders 5i+1, 3i+5 and 7i.
  for (int i = 16; i < 32; i += 4) {
    // For i = 16 the four indices are 81, 86, 91 and 96, which the mask reduces to 1, 6, 11 and 0.
    Step(a, b, G(b, c, d), x[(5 * i + 1) & 15] + kT[i], 5);
    Step(d, a, G(a, b, c), x[(5 * i + 6) & 15] + kT[i + 1], 9);
    Step(c, d, G(d, a, b), x[(5 * i + 11) & 15] + kT[i + 2], 14);
    Step(b, c, G(c, d, a), x[(5 * i + 16) & 15] + kT[i + 3], 20);
  }
  for (int i = 32; i < 48; i += 4) {
    Step(a, b, H(b, c, d), x[(3 * i + 5) & 15] + kT[i], 4);
    Step(d, a, H(a, b, c), x[(3 * i + 8) & 15] + kT[i + 1], 11);
    Step(c, d, H(d, a, b), x[(3 * i + 11) & 15] + kT[i + 2], 16);
    Step(b, c, H(c, d, a), x[(3 * i + 14) & 15] + kT[i + 3], 23);
  }
  for (int i = 48; i < 64; i += 4) {
    Step(a, b, I(b, c, d), x[(7 * i) & 15] + kT[i], 6);
    Step(d, a, I(a, b, c), x[(7 * i + 7) & 15] + kT[i + 1], 10);
    Step(c, d, I(d, a, b), x[(7 * i + 14) & 15] + kT[i + 2], 15);
    Step(b, c, I(c, d, a), x[(7 * i + 21) & 15] + kT[i + 3], 21);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Open(MD5* ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
  ctx->count[0] = 0;
  ctx->count[1] = 0;
}

void MD5Digest(MD5* ctx, const void* data, unsigned len) {
  if (data == nullptr || len == 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  unsigned fill = (ctx->count[0] >> 3) & 63u;
  uint32_t low = ctx->count[0] + (static_cast<uint32_t>(len) << 3);
  // A sum smaller than before means the low word wrapped. The next line adds the bits that the
  // shift by 3 pushed out: 0x20000000 bytes add 0 to the low word and 1 to the high one.
  if (low < ctx->count[0]) ++ctx->count[1];
  ctx->count[1] += static_cast<uint32_t>(len) >> 29;
  ctx->count[0] = low;

  if (fill > 0) {
    unsigned take = 64 - fill;
    if (take > len) take = len;
    std::memcpy(ctx->buffer + fill, p, take);
    p += take;
    len -= take;
    if (fill + take < 64) return;
    Compress(ctx->state, ctx->buffer);
  }
  for (; len >= 64; p += 64, len -= 64) Compress(ctx->state, p);
  std::memcpy(ctx->buffer, p, len);
}

void MD5Close(MD5* ctx, unsigned char digest[16]) {
  unsigned char length[8];
  // The length is saved before padding, because the padding also passes through MD5Digest and
  // raises the count.
  StoreLE32(ctx->count[0], length);
  StoreLE32(ctx->count[1], length + 4);
  static const unsigned char kPadding[64] = {0x80};
  unsigned fill = (ctx->count[0] >> 3) & 63u;
  // Pads to 56 bytes modulo 64, leaving room for the length: fill 3 takes 53 bytes, fill 60 takes
  // 60 and spills into another block.
  MD5Digest(ctx, kPadding, fill < 56 ? 56 - fill : 120 - fill);
  MD5Digest(ctx, length, 8);
  for (int i = 0; i < 4; ++i) StoreLE32(ctx->state[i], digest + 4 * i);
  Wipe(ctx, sizeof *ctx);
}
