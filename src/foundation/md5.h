// SPDX-License-Identifier: Apache-2.0
// MD5 of RFC 1321 (16-byte digest), as a plain record handled by free functions.
#ifndef OXA_FOUNDATION_MD5_H_
#define OXA_FOUNDATION_MD5_H_

#include <cstdint>

struct MD5 {
  uint32_t state[4];
  uint32_t count[2];  // message length in bits, low word first
  unsigned char buffer[64];
};

void MD5Open(MD5* ctx);
void MD5Digest(MD5* ctx, const void* data, unsigned len);
// Writes the digest and zeroes the whole record.
void MD5Close(MD5* ctx, unsigned char digest[16]);

#endif  // OXA_FOUNDATION_MD5_H_
