// SPDX-License-Identifier: Apache-2.0
#include "foundation/twofish.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/wipe.h"

namespace {

// Byte and word helpers. Blocks and keys are little-endian words.

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

inline uint32_t Bswap32(uint32_t x) {
  return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}

inline uint32_t Get32(const unsigned char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return kBigEndian ? Bswap32(w) : w;
}

inline void Put32(uint32_t w, unsigned char* p) {
  if (kBigEndian) w = Bswap32(w);
  std::memcpy(p, &w, 4);
}

inline uint32_t Rol32(uint32_t x, int n) {
  return (x << (n & 31)) | (x >> ((32 - n) & 31));
}
inline uint32_t Ror32(uint32_t x, int n) {
  return (x >> (n & 31)) | (x << ((32 - n) & 31));
}
inline unsigned SelectByte(uint32_t x, int n) {
  return (x >> (8 * n)) & 0xFFu;
}

// The fixed tables: the permutations q0 and q1, and the products of each
// byte with the columns of the MDS matrix.

struct QTables {
  unsigned char q[2][256];
};

constexpr unsigned char kQNibbles[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

constexpr unsigned Ror4(unsigned x) {
  return ((x >> 1) | (x << 3)) & 0xFu;
}

constexpr QTables MakeQTables() {
  QTables t{};
  for (int which = 0; which < 2; ++which) {
    const auto& n = kQNibbles[which];
    for (unsigned x = 0; x < 256; ++x) {
      unsigned a = x >> 4, b = x & 0xFu;
      unsigned a1 = a ^ b, b1 = (a ^ Ror4(b) ^ (8 * a)) & 0xFu;
      unsigned a2 = n[0][a1], b2 = n[1][b1];
      unsigned a3 = a2 ^ b2, b3 = (a2 ^ Ror4(b2) ^ (8 * a2)) & 0xFu;
      unsigned a4 = n[2][a3], b4 = n[3][b3];
      t.q[which][x] = static_cast<unsigned char>((b4 << 4) | a4);
    }
  }
  return t;
}

constexpr unsigned GfMul(unsigned a, unsigned b, unsigned poly) {
  unsigned r = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1u) r ^= a;
    a <<= 1;
    if (a & 0x100u) a ^= poly;
  }
  return r;
}

constexpr unsigned kMdsPoly = 0x169;  // x^8 + x^6 + x^5 + x^3 + 1
constexpr unsigned char kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B},
    {0x5B, 0xEF, 0xEF, 0x01},
    {0xEF, 0x5B, 0x01, 0xEF},
    {0xEF, 0x01, 0xEF, 0x5B},
};

constexpr unsigned kRsPoly = 0x14D;  // x^8 + x^6 + x^3 + x^2 + 1
constexpr unsigned char kRs[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03},
};

// t[col][v]: v times column col of a 4-row matrix over GF(2^8) mod poly, as
// a word, so that a product with the matrix is one lookup per input byte.
template <int Cols>
struct ColumnTables {
  uint32_t t[Cols][256];
};

template <int Cols>
constexpr ColumnTables<Cols> MakeColumnTables(const unsigned char (&matrix)[4][Cols],
                                              unsigned poly) {
  ColumnTables<Cols> tables{};
  for (int col = 0; col < Cols; ++col)
    for (unsigned v = 0; v < 256; ++v) {
      uint32_t w = 0;
      for (int row = 0; row < 4; ++row)
        w |= uint32_t{GfMul(matrix[row][col], v, poly)} << (8 * row);
      tables.t[col][v] = w;
    }
  return tables;
}

constexpr QTables kQ = MakeQTables();
constexpr ColumnTables<4> kMdsTab = MakeColumnTables(kMds, kMdsPoly);
constexpr ColumnTables<8> kRsTab = MakeColumnTables(kRs, kRsPoly);

// Which q permutation each byte position of h goes through at each stage,
// from the outermost key word (only for 256-bit keys) to the last.
constexpr int kQ4[4] = {1, 0, 0, 1};
constexpr int kQ3[4] = {1, 1, 0, 0};
constexpr int kQ2[4] = {0, 1, 0, 1};
constexpr int kQ1[4] = {0, 0, 1, 1};
constexpr int kQ0[4] = {1, 0, 1, 0};

// Byte pos of h(X, L) through column pos of the MDS matrix, for the input
// bytes x = first, first + step, ... (count of them) and the key words
// L[0..k-1]. The tables and key bytes of a position are looked up once: this
// is most of a key schedule, and every request prepares one key.
void HColumn(int pos, const uint32_t* L, int k, unsigned first, unsigned step, int count,
             uint32_t* out) {
  if (k < 2 || k > 4) Twofish_fatal("Twofish h(): Illegal argument");
  const auto& q = kQ.q;
  const unsigned char* q4 = q[kQ4[pos]];
  const unsigned char* q3 = q[kQ3[pos]];
  const unsigned char* q2 = q[kQ2[pos]];
  const unsigned char* q1 = q[kQ1[pos]];
  const unsigned char* q0 = q[kQ0[pos]];
  const unsigned l0 = SelectByte(L[0], pos);
  const unsigned l1 = SelectByte(L[1], pos);
  const unsigned l2 = k >= 3 ? SelectByte(L[2], pos) : 0;
  const unsigned l3 = k == 4 ? SelectByte(L[3], pos) : 0;
  const uint32_t* mds = kMdsTab.t[pos];
  for (int j = 0; j < count; ++j) {
    unsigned y = first + j * step;
    if (k == 4) y = q4[y] ^ l3;
    if (k >= 3) y = q3[y] ^ l2;
    y = q1[q2[y] ^ l1] ^ l0;
    out[j] = mds[q0[y]];
  }
}

// S lists the key's RS words in reverse order.
void FillKeyedSboxes(const uint32_t* S, int k, Twofish_key* xkey) {
  for (int pos = 0; pos < 4; ++pos) HColumn(pos, S, k, 0, 1, 256, xkey->s[pos]);
}

inline uint32_t G(const Twofish_key* xkey, uint32_t x) {
  // Paired, so that the two halves combine in parallel: the rounds are a
  // chain of these, and CFB-8 waits on each one.
  return (xkey->s[0][x & 0xFF] ^ xkey->s[1][(x >> 8) & 0xFF]) ^
         (xkey->s[2][(x >> 16) & 0xFF] ^ xkey->s[3][x >> 24]);
}

// G(Rol32(x, 8)).
inline uint32_t GRol8(const Twofish_key* xkey, uint32_t x) {
  return (xkey->s[0][x >> 24] ^ xkey->s[1][x & 0xFF]) ^
         (xkey->s[2][(x >> 8) & 0xFF] ^ xkey->s[3][(x >> 16) & 0xFF]);
}

// Prepares a key of exactly 16, 24 or 32 bytes.
void ExpandKey(const unsigned char* key, int len, Twofish_key* xkey) {
  const int k = len / 8;
  uint32_t even[4], odd[4], S[4];
  for (int i = 0; i < k; ++i) {
    even[i] = Get32(key + 8 * i);
    odd[i] = Get32(key + 8 * i + 4);
    uint32_t s = 0;
    for (int col = 0; col < 8; ++col) s ^= kRsTab.t[col][key[8 * i + col]];
    S[k - 1 - i] = s;
  }
  // Subkey pair i takes h of the bytes 2i and 2i + 1, repeated in each word.
  uint32_t A[20] = {0}, B[20] = {0}, column[20];
  for (int pos = 0; pos < 4; ++pos) {
    HColumn(pos, even, k, 0, 2, 20, column);
    for (int i = 0; i < 20; ++i) A[i] ^= column[i];
    HColumn(pos, odd, k, 1, 2, 20, column);
    for (int i = 0; i < 20; ++i) B[i] ^= column[i];
  }
  for (int i = 0; i < 20; ++i) {
    const uint32_t b = Rol32(B[i], 8);
    xkey->K[2 * i] = A[i] + b;
    xkey->K[2 * i + 1] = Rol32(A[i] + 2 * b, 9);
  }
  FillKeyedSboxes(S, k, xkey);
  Wipe(A, sizeof A);
  Wipe(B, sizeof B);
  Wipe(column, sizeof column);
  Wipe(even, sizeof even);
  Wipe(odd, sizeof odd);
  Wipe(S, sizeof S);
}

bool g_initialised = false;

// The self-test steps, in the order Twofish_initialise runs them.

void CheckPlatform() {
  const unsigned char bytes[5] = {0x00, 0x12, 0x34, 0x56, 0x78};
  if (Get32(bytes + 1) != 0x78563412u || Get32(bytes) != 0x56341200u)
    Twofish_fatal("Twofish code: GET32 not implemented properly");
  unsigned char out[5] = {0xAA, 0, 0, 0, 0};
  Put32(0x78563412u, out + 1);
  if (std::memcmp(out + 1, bytes + 1, 4) != 0 || out[0] != 0xAA)
    Twofish_fatal("Twofish code: PUT32 not implemented properly");
  if (Rol32(0x12345678u, 8) != 0x34567812u || Ror32(0x12345678u, 8) != 0x78123456u ||
      Rol32(0x80000001u, 1) != 0x00000003u || Ror32(0x80000001u, 1) != 0xC0000000u ||
      Rol32(0x12345678u, 9) != Ror32(0x12345678u, 23))
    Twofish_fatal("Twofish ROL or ROR not properly defined.");
  if (Bswap32(0x12345678u) != 0x78563412u) Twofish_fatal("BSWAP not properly defined.");
  if (SelectByte(0x12345678u, 0) != 0x78 || SelectByte(0x12345678u, 1) != 0x56 ||
      SelectByte(0x12345678u, 2) != 0x34 || SelectByte(0x12345678u, 3) != 0x12)
    Twofish_fatal("Twofish code: SELECT_BYTE not implemented properly");
}

struct KnownAnswer {
  int key_len;
  unsigned char key[32];
  unsigned char plain[16];
  unsigned char cipher[16];
};

// The test vectors published with the cipher (Schneier et al., "Twofish: A
// 128-Bit Block Cipher", 1998).
const KnownAnswer kKnownAnswers[] = {
    {16,
     {0},
     {0},
     {0x9F, 0x58, 0x9F, 0x5C, 0xF6, 0x12, 0x2C, 0x32, 0xB6, 0xBF, 0xEC, 0x2F, 0x2A, 0xE8, 0xC3,
      0x5A}},
    {24,
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
      0x76, 0x54, 0x32, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
     {0},
     {0xCF, 0xD1, 0xD2, 0xE5, 0xA9, 0xBE, 0x9C, 0xDF, 0x50, 0x1F, 0x13, 0xB8, 0x92, 0xBD, 0x22,
      0x48}},
    {32,
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA,
      0x98, 0x76, 0x54, 0x32, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
      0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
     {0},
     {0x37, 0x52, 0x7B, 0xE0, 0x05, 0x23, 0x34, 0xB8, 0x9F, 0x0C, 0xFC, 0xCA, 0xE8, 0x7C, 0xFA,
      0x20}},
};

// The final ciphertexts of the published iterated tables: 49 steps from an
// all-zero key and block, each step keyed by the previous plaintext followed
// by the start of the previous key, enciphering the previous ciphertext.
struct Sequence {
  int key_len;
  unsigned char final_cipher[16];
};
const Sequence kSequences[] = {
    {16,
     {0x5D, 0x9D, 0x4E, 0xEF, 0xFA, 0x91, 0x51, 0x57, 0x55, 0x24, 0xF1, 0x15, 0x81, 0x5A, 0x12,
      0xE0}},
    {24,
     {0xE7, 0x54, 0x49, 0x21, 0x2B, 0xEE, 0xF9, 0xF4, 0xA3, 0x90, 0xBD, 0x86, 0x0A, 0x64, 0x09,
      0x41}},
    {32,
     {0x37, 0xFE, 0x26, 0xFF, 0x1C, 0xF6, 0x61, 0x75, 0xF5, 0xDD, 0xF4, 0xC3, 0x3B, 0x97, 0xA2,
      0x05}},
};

void CheckKnownAnswers() {
  Twofish_key xkey;
  unsigned char key[32], in[16], out[16];
  for (const KnownAnswer& v : kKnownAnswers) {
    std::memcpy(key, v.key, sizeof key);
    Twofish_prepare_key(key, v.key_len, &xkey);
    for (int round = 0; round < 2; ++round) {
      std::memcpy(in, v.plain, 16);
      Twofish_encrypt(&xkey, in, out);
      if (std::memcmp(out, v.cipher, 16) != 0) Twofish_fatal("Twofish encryption failure");
      Twofish_decrypt(&xkey, out, in);
      if (std::memcmp(in, v.plain, 16) != 0) Twofish_fatal("Twofish decryption failure");
    }
  }
}

void CheckSequences() {
  Twofish_key xkey;
  unsigned char key[32], plain[16], cipher[16], back[16];
  for (const Sequence& seq : kSequences) {
    std::memset(key, 0, sizeof key);
    std::memset(plain, 0, sizeof plain);
    for (int step = 0; step < 49; ++step) {
      Twofish_prepare_key(key, seq.key_len, &xkey);
      Twofish_encrypt(&xkey, plain, cipher);
      Twofish_decrypt(&xkey, cipher, back);
      if (std::memcmp(back, plain, 16) != 0)
        Twofish_fatal("Twofish decryption failure in sequence");
      std::memmove(key + 16, key, seq.key_len - 16);
      std::memcpy(key, plain, 16);
      std::memcpy(plain, cipher, 16);
    }
    if (std::memcmp(cipher, seq.final_cipher, 16) != 0)
      Twofish_fatal("Twofish encryption failure in sequence");
  }
}

void CheckOddSizedKeys() {
  unsigned char key[32], padded[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(0xA5 ^ (i * 37));
  Twofish_key xkey, xpadded;
  for (int len = 0; len <= 32; ++len) {
    int full = len <= 16 ? 16 : len <= 24 ? 24 : 32;
    std::memset(padded, 0, sizeof padded);
    std::memcpy(padded, key, len);
    Twofish_prepare_key(key, len, &xkey);
    Twofish_prepare_key(padded, full, &xpadded);
    if (std::memcmp(&xkey, &xpadded, sizeof xkey) != 0)
      Twofish_fatal("Odd sized keys do not expand properly");
  }
}

}  // namespace

void Twofish_initialise() {
  // The fixed tables are built at compile time.
  g_initialised = true;
  CheckPlatform();
  CheckKnownAnswers();
  CheckSequences();
  CheckOddSizedKeys();
}

void Twofish_initialise_quick() {
  g_initialised = true;
  CheckPlatform();
  CheckKnownAnswers();
}

void Twofish_prepare_key(unsigned char* key, int len, Twofish_key* xkey) {
  if (!g_initialised) Twofish_fatal("Twofish implementation was not initialised.");
  if (len < 0 || len > 32) Twofish_fatal("Twofish_prepare_key: illegal key length");
  unsigned char padded[32] = {0};
  if (len > 0) std::memcpy(padded, key, len);
  int full = len <= 16 ? 16 : len <= 24 ? 24 : 32;
  ExpandKey(padded, full, xkey);
  Wipe(padded, sizeof padded);
}

namespace {

// One round: a and b, through G, change c and d. The second G takes b
// rotated left by 8 bits; its table choice does the rotation.
inline void EncryptRound(const Twofish_key* xkey, uint32_t a, uint32_t b, uint32_t& c, uint32_t& d,
                         const uint32_t* K) {
  const uint32_t t0 = G(xkey, a);
  const uint32_t t1 = GRol8(xkey, b);
  c = Ror32(c ^ (t0 + t1 + K[0]), 1);
  d = Rol32(d, 1) ^ (t0 + 2 * t1 + K[1]);
}

// The encryption rounds 0 to rounds - 1 (an even number) over the whitened
// block a, b, c, d.
inline void EncryptRounds(const Twofish_key* xkey, int rounds, uint32_t& a, uint32_t& b,
                          uint32_t& c, uint32_t& d) {
  const uint32_t* K = xkey->K + 8;
  for (int r = 0; r < rounds; r += 2) {
    EncryptRound(xkey, a, b, c, d, K + 2 * r);
    EncryptRound(xkey, c, d, a, b, K + 2 * r + 2);
  }
}

// The first byte of the enciphered block w0..w3 (its little-endian words).
// The first output word is c: the last round, which changes only a and b,
// and the other words' whitening are left out.
inline unsigned FirstByte(const Twofish_key* xkey, uint32_t w0, uint32_t w1, uint32_t w2,
                          uint32_t w3) {
  const uint32_t* K = xkey->K;
  uint32_t a = w0 ^ K[0], b = w1 ^ K[1], c = w2 ^ K[2], d = w3 ^ K[3];
  EncryptRounds(xkey, 14, a, b, c, d);
  EncryptRound(xkey, a, b, c, d, K + 36);
  return (c ^ K[4]) & 0xFFu;
}

// out[j] = in[j] ^ the first byte of E(src + j) for j < W: W independent
// blocks, round by round, so that their chains fill the pipeline.
template <int W>
inline void DecryptGroup(const Twofish_key* xkey, const unsigned char* src, const unsigned char* in,
                         unsigned char* out) {
  const uint32_t* K = xkey->K;
  uint32_t a[W], b[W], c[W], d[W];
  for (int j = 0; j < W; ++j) {
    a[j] = Get32(src + j) ^ K[0];
    b[j] = Get32(src + j + 4) ^ K[1];
    c[j] = Get32(src + j + 8) ^ K[2];
    d[j] = Get32(src + j + 12) ^ K[3];
  }
  for (int r = 0; r < 14; r += 2) {
    for (int j = 0; j < W; ++j) EncryptRound(xkey, a[j], b[j], c[j], d[j], K + 8 + 2 * r);
    for (int j = 0; j < W; ++j) EncryptRound(xkey, c[j], d[j], a[j], b[j], K + 10 + 2 * r);
  }
  for (int j = 0; j < W; ++j) {
    EncryptRound(xkey, a[j], b[j], c[j], d[j], K + 36);
    out[j] = static_cast<unsigned char>(in[j] ^ ((c[j] ^ K[4]) & 0xFFu));
  }
}

// out[j] = in[j] ^ the first byte of E(src + j) for j < n. Eight chains at
// a time measured fastest here; the rest goes in fours, twos and ones.
void DecryptRun(const Twofish_key* xkey, const unsigned char* src, const unsigned char* in,
                unsigned char* out, size_t n) {
  size_t j = 0;
  for (; j + 8 <= n; j += 8) DecryptGroup<8>(xkey, src + j, in + j, out + j);
  if (n - j >= 4) {
    DecryptGroup<4>(xkey, src + j, in + j, out + j);
    j += 4;
  }
  if (n - j >= 2) {
    DecryptGroup<2>(xkey, src + j, in + j, out + j);
    j += 2;
  }
  if (n - j >= 1) DecryptGroup<1>(xkey, src + j, in + j, out + j);
}

}  // namespace

void Twofish_encrypt(Twofish_key* xkey, unsigned char* in, unsigned char* out) {
  const uint32_t* K = xkey->K;
  uint32_t a = Get32(in) ^ K[0];
  uint32_t b = Get32(in + 4) ^ K[1];
  uint32_t c = Get32(in + 8) ^ K[2];
  uint32_t d = Get32(in + 12) ^ K[3];
  EncryptRounds(xkey, 16, a, b, c, d);
  // The last round's swap is undone: the halves leave crossed.
  Put32(c ^ K[4], out);
  Put32(d ^ K[5], out + 4);
  Put32(a ^ K[6], out + 8);
  Put32(b ^ K[7], out + 12);
}

unsigned char Twofish_encrypt_first_byte(const Twofish_key* xkey, const unsigned char* in) {
  return static_cast<unsigned char>(
      FirstByte(xkey, Get32(in), Get32(in + 4), Get32(in + 8), Get32(in + 12)));
}

void Twofish_cfb8_encrypt(const Twofish_key* xkey, unsigned char reg[16], const unsigned char* in,
                          unsigned char* out, size_t n) {
  // The register stays in words: storing each cipher byte and loading it
  // back inside a word would stall on every byte.
  uint32_t w0 = Get32(reg), w1 = Get32(reg + 4), w2 = Get32(reg + 8), w3 = Get32(reg + 12);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t y = (in[i] ^ FirstByte(xkey, w0, w1, w2, w3)) & 0xFFu;
    out[i] = static_cast<unsigned char>(y);
    w0 = (w0 >> 8) | (w1 << 24);
    w1 = (w1 >> 8) | (w2 << 24);
    w2 = (w2 >> 8) | (w3 << 24);
    w3 = (w3 >> 8) | (y << 24);
  }
  Put32(w0, reg);
  Put32(w1, reg + 4);
  Put32(w2, reg + 8);
  Put32(w3, reg + 12);
}

// Block j's input is the 16 bytes before cipher byte j: the register's tail
// and the cipher's head for the first 16, the cipher text alone after them.
void Twofish_cfb8_decrypt(const Twofish_key* xkey, unsigned char reg[16], const unsigned char* in,
                          unsigned char* out, size_t n) {
  if (n == 0) return;
  unsigned char head[32];
  const size_t lead = n < 16 ? n : 16;
  std::memcpy(head, reg, 16);
  std::memcpy(head + 16, in, lead);
  DecryptRun(xkey, head, in, out, lead);
  if (n > 16) DecryptRun(xkey, in, in + 16, out + 16, n - 16);
  std::memcpy(reg, head + lead, 16);
  if (n > 16) std::memcpy(reg, in + n - 16, 16);
  Wipe(head, sizeof head);
}

void Twofish_decrypt(Twofish_key* xkey, unsigned char* in, unsigned char* out) {
  const uint32_t* K = xkey->K;
  uint32_t c = Get32(in) ^ K[4];
  uint32_t d = Get32(in + 4) ^ K[5];
  uint32_t a = Get32(in + 8) ^ K[6];
  uint32_t b = Get32(in + 12) ^ K[7];
  for (int r = 14; r >= 0; r -= 2) {
    uint32_t t0 = G(xkey, c);
    uint32_t t1 = GRol8(xkey, d);
    a = Rol32(a, 1) ^ (t0 + t1 + K[2 * r + 10]);
    b = Ror32(b ^ (t0 + 2 * t1 + K[2 * r + 11]), 1);
    t0 = G(xkey, a);
    t1 = GRol8(xkey, b);
    c = Rol32(c, 1) ^ (t0 + t1 + K[2 * r + 8]);
    d = Ror32(d ^ (t0 + 2 * t1 + K[2 * r + 9]), 1);
  }
  Put32(a ^ K[0], out);
  Put32(b ^ K[1], out + 4);
  Put32(c ^ K[2], out + 8);
  Put32(d ^ K[3], out + 12);
}

void Twofish_fatal(const char* message) {
  // What start-up has printed goes out first; no destructors run, since other
  // threads might still depend on the objects they would destroy.
  std::fflush(nullptr);
  std::fprintf(stderr, "\nTwofish fatal error: %s\nProcess terminated\n", message);
  _exit(3);
}
