// SPDX-License-Identifier: Apache-2.0
// THash_SHA: SHA-1 of FIPS 180-1 (20-byte digest). One object, one caller.
#ifndef OXA_FOUNDATION_SHA1_H_
#define OXA_FOUNDATION_SHA1_H_

#include <cstdint>

class THash_SHA {
 public:
  THash_SHA();
  ~THash_SHA();
  void Init();
  void Burn();
  // Calls Init first when no digest is in progress.
  void Update(const char* data, long len);
  // REQUIRES: a digest in progress (asserts "fInitialized").
  void Final();
  // With data: the digest of exactly those bytes. With null: the digest of
  // the last Final (asserts "!fInitialized"). Valid until reset or destroyed.
  const unsigned char* GetHash(const char* data, long len);
  int GetHashSize() const { return digest_size_; }

 private:
  void Compress(const unsigned char* block);

  int digest_size_;
  uint64_t bit_count_;
  int fill_;
  uint32_t state_[5];
  unsigned char block_[64];
  unsigned char digest_[20];
  int fInitialized;
};

#endif  // OXA_FOUNDATION_SHA1_H_
