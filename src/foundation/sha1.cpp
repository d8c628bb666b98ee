// SPDX-License-Identifier: Apache-2.0
#include "foundation/sha1.h"

#include <cassert>
#include <cstring>

#include "foundation/wipe.h"

namespace {

inline uint32_t Rol(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

inline uint32_t LoadBE32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBE32(uint32_t w, unsigned char* p) {
  p[0] = static_cast<unsigned char>(w >> 24);
  p[1] = static_cast<unsigned char>(w >> 16);
  p[2] = static_cast<unsigned char>(w >> 8);
  p[3] = static_cast<unsigned char>(w);
}

inline uint32_t Choose(uint32_t x, uint32_t y, uint32_t z) {
  return z ^ (x & (y ^ z));
}
inline uint32_t Parity(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t Majority(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (z & (x | y));
}

// Schedule word t, expanded as the steps reach it: expanding the whole
// schedule up front invites vectorised loads that overlap the stores before
// them, which stalls store forwarding.
inline uint32_t Schedule(uint32_t* w, int t) {
  if (t >= 16) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  return w[t];
}

// One step, with the round function, constant and schedule word in `mix`:
// the word that plays E takes the new value and B is rotated in place.
inline void Step(uint32_t a, uint32_t& b, uint32_t& e, uint32_t mix) {
  e += Rol(a, 5) + mix;
  b = Rol(b, 30);
}

}  // namespace

THash_SHA::THash_SHA() : digest_size_(20) {
  std::memset(digest_, 0, sizeof digest_);
  Init();
}

THash_SHA::~THash_SHA() {
  Burn();
  Wipe(digest_, sizeof digest_);
}

void THash_SHA::Init() {
  Burn();
  state_[0] = 0x67452301u;
  state_[1] = 0xEFCDAB89u;
  state_[2] = 0x98BADCFEu;
  state_[3] = 0x10325476u;
  state_[4] = 0xC3D2E1F0u;
  fInitialized = 1;
}

void THash_SHA::Burn() {
  Wipe(state_, sizeof state_);
  Wipe(block_, sizeof block_);
  bit_count_ = 0;
  fill_ = 0;
  fInitialized = 0;
}

void THash_SHA::Update(const char* data, long len) {
  if (!fInitialized) Init();
  if (data == nullptr || len <= 0) return;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  size_t n = static_cast<size_t>(len);
  bit_count_ += static_cast<uint64_t>(n) << 3;
  if (fill_ > 0) {
    size_t take = 64 - static_cast<size_t>(fill_);
    if (take > n) take = n;
    std::memcpy(block_ + fill_, p, take);
    fill_ += static_cast<int>(take);
    p += take;
    n -= take;
    if (fill_ < 64) return;
    Compress(block_);
    fill_ = 0;
  }
  for (; n >= 64; p += 64, n -= 64) Compress(p);
  std::memcpy(block_, p, n);
  fill_ = static_cast<int>(n);
}

void THash_SHA::Final() {
  assert(fInitialized);
  uint64_t bits = bit_count_;
  block_[fill_++] = 0x80;
  if (fill_ > 56) {
    std::memset(block_ + fill_, 0, 64 - fill_);
    Compress(block_);
    fill_ = 0;
  }
  std::memset(block_ + fill_, 0, 56 - fill_);
  StoreBE32(static_cast<uint32_t>(bits >> 32), block_ + 56);
  StoreBE32(static_cast<uint32_t>(bits), block_ + 60);
  Compress(block_);
  for (int i = 0; i < 5; ++i) StoreBE32(state_[i], digest_ + 4 * i);
  Burn();
}

const unsigned char* THash_SHA::GetHash(const char* data, long len) {
  if (data != nullptr) {
    Init();
    Update(data, len);
    Final();
  }
  assert(!fInitialized);
  return digest_;
}

void THash_SHA::Compress(const unsigned char* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = LoadBE32(block + 4 * t);

  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  // Five steps per pass rename the working words instead of moving them.
  for (int t = 0; t < 20; t += 5) {
    Step(a, b, e, Choose(b, c, d) + 0x5A827999u + Schedule(w, t));
    Step(e, a, d, Choose(a, b, c) + 0x5A827999u + Schedule(w, t + 1));
    Step(d, e, c, Choose(e, a, b) + 0x5A827999u + Schedule(w, t + 2));
    Step(c, d, b, Choose(d, e, a) + 0x5A827999u + Schedule(w, t + 3));
    Step(b, c, a, Choose(c, d, e) + 0x5A827999u + Schedule(w, t + 4));
  }
  for (int t = 20; t < 40; t += 5) {
    Step(a, b, e, Parity(b, c, d) + 0x6ED9EBA1u + Schedule(w, t));
    Step(e, a, d, Parity(a, b, c) + 0x6ED9EBA1u + Schedule(w, t + 1));
    Step(d, e, c, Parity(e, a, b) + 0x6ED9EBA1u + Schedule(w, t + 2));
    Step(c, d, b, Parity(d, e, a) + 0x6ED9EBA1u + Schedule(w, t + 3));
    Step(b, c, a, Parity(c, d, e) + 0x6ED9EBA1u + Schedule(w, t + 4));
  }
  for (int t = 40; t < 60; t += 5) {
    Step(a, b, e, Majority(b, c, d) + 0x8F1BBCDCu + Schedule(w, t));
    Step(e, a, d, Majority(a, b, c) + 0x8F1BBCDCu + Schedule(w, t + 1));
    Step(d, e, c, Majority(e, a, b) + 0x8F1BBCDCu + Schedule(w, t + 2));
    Step(c, d, b, Majority(d, e, a) + 0x8F1BBCDCu + Schedule(w, t + 3));
    Step(b, c, a, Majority(c, d, e) + 0x8F1BBCDCu + Schedule(w, t + 4));
  }
  for (int t = 60; t < 80; t += 5) {
    Step(a, b, e, Parity(b, c, d) + 0xCA62C1D6u + Schedule(w, t));
    Step(e, a, d, Parity(a, b, c) + 0xCA62C1D6u + Schedule(w, t + 1));
    Step(d, e, c, Parity(e, a, b) + 0xCA62C1D6u + Schedule(w, t + 2));
    Step(c, d, b, Parity(d, e, a) + 0xCA62C1D6u + Schedule(w, t + 3));
    Step(b, c, a, Parity(c, d, e) + 0xCA62C1D6u + Schedule(w, t + 4));
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}
