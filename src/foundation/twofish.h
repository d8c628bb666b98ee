// SPDX-License-Identifier: Apache-2.0
// Twofish, the 128-bit block cipher as published by its authors.
//
// Twofish_initialise() must run once, on the main thread, before any key is
// prepared; afterwards the fixed tables are only read and every function is
// thread-safe. Misuse and self-test failures end the process (exit code 3).
#ifndef OXA_FOUNDATION_TWOFISH_H_
#define OXA_FOUNDATION_TWOFISH_H_

#include <cstddef>
#include <cstdint>

struct Twofish_key {
  uint32_t s[4][256];  // key-dependent S-boxes combined with the MDS matrix
  uint32_t K[40];      // subkeys
};

// Builds the tables, then runs the whole self-test.
void Twofish_initialise();
// The same with the known answers alone, for a client that lives for one
// exchange: the iterated sequences and odd-sized keys take some 600 key
// schedules, most of such a run. The agent runs the whole self-test.
void Twofish_initialise_quick();
// len 0..32; the key is zero-padded to 16, 24 or 32 bytes.
void Twofish_prepare_key(unsigned char* key, int len, Twofish_key* xkey);
// One 16-byte block; in and out may be the same buffer.
void Twofish_encrypt(Twofish_key* xkey, unsigned char* in, unsigned char* out);
void Twofish_decrypt(Twofish_key* xkey, unsigned char* in, unsigned char* out);
// The first byte of Twofish_encrypt's output, which is all that CFB-8 uses;
// it skips the work that only the other bytes need.
unsigned char Twofish_encrypt_first_byte(const Twofish_key* xkey, const unsigned char* in);
// CFB-8 over a stream that may come in pieces: reg holds the 16 cipher bytes
// before in[0] (at the start, the initial register) and ends holding the 16
// before the next piece. Encrypt allows in == out; decrypt REQUIRES that in
// and out do not overlap. Both give what one Twofish_encrypt_first_byte a
// byte would give.
void Twofish_cfb8_encrypt(const Twofish_key* xkey, unsigned char reg[16], const unsigned char* in,
                          unsigned char* out, size_t n);
void Twofish_cfb8_decrypt(const Twofish_key* xkey, unsigned char reg[16], const unsigned char* in,
                          unsigned char* out, size_t n);
// Writes "\nTwofish fatal error: MSG\nProcess terminated\n" to stderr, exit 3.
[[noreturn]] void Twofish_fatal(const char* message);

#endif  // OXA_FOUNDATION_TWOFISH_H_
