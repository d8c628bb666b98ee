// SPDX-License-Identifier: Apache-2.0
// TCRC32: CRC-32 with the reflected polynomial 0xEDB88320, register preset to
// 0xFFFFFFFF and no final inversion (CRC-32/JAMCRC: the bitwise complement of
// zlib's crc32). "123456789" gives 0x340BC6D9; no data gives 0xFFFFFFFF.
// One object belongs to one caller.
#ifndef OXA_FOUNDATION_CRC32_H_
#define OXA_FOUNDATION_CRC32_H_

#include <cstddef>
#include <cstdint>

class TCRC32 {
 public:
  TCRC32();
  void InitCRC() { crc_ = 0xFFFFFFFFu; }
  // Starts from the register value crc, as for a part of a longer stream.
  void SetCRC(uint32_t crc) { crc_ = crc; }
  uint32_t UpdateCRC(unsigned char b);
  // len -1: up to the terminating NUL. Null data or len <= 0 changes nothing.
  void UpdateCRC(const char* data, int len);
  // Same as UpdateCRC for buffers beyond 2 GiB.
  void UpdateCRC64(const void* data, size_t len);
  uint32_t GetBlockCRC(const char* data, int len);
  uint32_t GetCRC() const { return crc_; }

 private:
  uint32_t table_[256];
  uint32_t crc_;
};

// The 32-bit value with its four bytes in reverse order.
inline uint32_t REVERSE32(uint32_t x) {
  return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}

// The register after a then b, given after_a (the register after a) and
// b_from_zero (the register over b started at 0) and b's length: so that
// parts of one stream can be summed apart and joined.
uint32_t Crc32Combine(uint32_t after_a, uint32_t b_from_zero, uint64_t b_length);

// The register update over a whole buffer through each available method; all
// give the same value. Exposed for the cross-checks and the benchmark.
uint32_t Crc32UpdateBytewise(uint32_t crc, const unsigned char* p, size_t n);
uint32_t Crc32UpdateSlicing(uint32_t crc, const unsigned char* p, size_t n);
// Carry-less multiply folding; falls back to slicing where the processor lacks it.
uint32_t Crc32UpdateClmul(uint32_t crc, const unsigned char* p, size_t n);
bool Crc32HaveClmul();
// The same folding four 512-bit registers wide (VPCLMULQDQ with AVX-512);
// falls back to Crc32UpdateClmul where the processor or the build lacks it.
uint32_t Crc32UpdateVpclmul(uint32_t crc, const unsigned char* p, size_t n);
bool Crc32HaveVpclmul();

#endif  // OXA_FOUNDATION_CRC32_H_
