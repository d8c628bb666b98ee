// SPDX-License-Identifier: Apache-2.0
#include "protocol/packet.h"

#include <gtest/gtest.h>
#include <nettle/cfb.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/twofish.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/sha1.h"
#include "foundation/twofish.h"
#include "tests/support/text.h"
#include "tests/support/twofish_env.h"

namespace {

// Every byte value turns up, NUL and 0x80..0xFF included, from the first byte on.
std::string Mixed(int n) {
  std::string s(n, '\0');
  // 151 is odd, so i * 151 modulo 256 takes 256 different values before it repeats: 0x00, 0x97,
  // 0x2E and so on.
  for (int i = 0; i < n; ++i) s[i] = static_cast<char>((i * 151) & 0xFF);
  return s;
}

// The payload cipher computed with an independent library: CFB-8 of NIST
// SP 800-38A over nettle's Twofish, key SHA-1(keyText) zero-padded to 24
// bytes, IV the enciphered all-ones block.
std::string ReferenceCfb8(const std::string& plain, const std::string& keyText) {
  // Zeroed because SHA-1 fills only 20 of the 24 bytes; the last four have to be zero for the
  // padding.
  uint8_t key[TWOFISH192_KEY_SIZE] = {0};
  sha1_ctx sha;
  sha1_init(&sha);
  sha1_update(&sha, keyText.size(), reinterpret_cast<const uint8_t*>(keyText.data()));
  sha1_digest(&sha, SHA1_DIGEST_SIZE, key);
  twofish_ctx tf;
  twofish_set_key(&tf, sizeof key, key);
  uint8_t iv[TWOFISH_BLOCK_SIZE];
  std::memset(iv, 0xFF, sizeof iv);
  // Enciphered in place. cfb8_encrypt then changes the IV as it goes, so it is made anew for each
  // call.
  twofish_encrypt(&tf, sizeof iv, iv, iv);
  std::string out(plain.size(), '\0');
  // CFB needs only the block cipher's forward direction. The cast is there because nettle's
  // generic function type takes an untyped context.
  cfb8_encrypt(&tf, reinterpret_cast<nettle_cipher_func*>(twofish_encrypt), TWOFISH_BLOCK_SIZE, iv,
               plain.size(), reinterpret_cast<uint8_t*>(&out[0]),
               reinterpret_cast<const uint8_t*>(plain.data()));
  return out;
}

TEST(LengthCodecTest, EncodeLength) {
  struct Case {
    int length;
    int digits;
    std::string expected;
  } const cases[] = {
      {300, 2, std::string("\x2C\x01", 2)},           {300, 1, std::string("\x2C", 1)},
      {300, 4, std::string("\x2C\x01\x00\x00", 4)},   {0, 4, std::string(4, '\0')},
      {70000, 2, std::string("\x70\x11", 2)},  // 0x11170 keeps its low bytes
      {70000, 4, std::string("\x70\x11\x01\x00", 4)}, {300, 0, std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << ", digits " << c.digits);
    // Only the text's length matters here, not its content. 300 is 0x012C, so two digits give 2C
    // 01 and one digit keeps just 2C.
    EXPECT_EQ(Str(EncodeLength(S(std::string(c.length, 'x')), c.digits)), c.expected);
  }
}

TEST(LengthCodecTest, DecodeLength) {
  struct Case {
    std::string bytes;
    int digits;
    int expected;
  } const cases[] = {
      {"\xFF\xFF", 2, 65535},
      {"\xFF\xFF\xFF\xFF", 4, -1},
      {"\x2C\x01", 2, 300},
      {"\x2C\x01", 1, 0x2C},
      {"\x80", 1, 128},
      {std::string("\x2C\x01\x00\x00", 4), 4, 300},
      {std::string("\x00\x00\x00\x80", 4), 4, INT_MIN},
      {"\xFF\xFF\xFF\x7F", 4, INT_MAX},
      {"\x01\x02\x03", 3, 0},
      {"\x01", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "digits " << c.digits << ", expected " << c.expected);
    // One and two bytes are read as unsigned, so FF FF is 65535, while four bytes fill the whole
    // int and FF FF FF FF becomes -1. A width of 3 gives 0 whatever the bytes hold.
    EXPECT_EQ(DecodeLength(c.bytes.data(), c.digits), c.expected);
  }
}

TEST(LengthCodecDeathTest, WidthsOutsideZeroToFourAreProgrammingErrors) {
  // Eight bytes, so that a width of 5 stays inside the array and the death can come only from the
  // check of `digits`.
  const char bytes[8] = {0};
  EXPECT_DEATH(EncodeLength(String("abc"), 5), "digits");
  EXPECT_DEATH(EncodeLength(String("abc"), -1), "digits");
  EXPECT_DEATH(DecodeLength(bytes, 5), "digits");
  EXPECT_DEATH(DecodeLength(bytes, -1), "digits");
}

TEST(PayloadCipherTest, MatchesReferenceAndRoundTrips) {
  const std::string keys[] = {"password", "", std::string("a\0b", 3), Mixed(40)};
  // The lengths lie on both sides of the 16-byte block, where an error in shifting the feedback
  // register would show.
  const int lengths[] = {1, 15, 16, 17, 1000};
  for (const std::string& key : keys) {
    for (int n : lengths) {
      SCOPED_TRACE(testing::Message() << "key of " << key.size() << " bytes, text of " << n);
      const std::string plain = Mixed(n);
      const String cipher = EncodeData(S(plain), S(key), 0);
      EXPECT_EQ(Str(cipher), ReferenceCfb8(plain, key));
      // DecodeData takes the bare cipher, which is why the text was encoded with 0 digits.
      EXPECT_EQ(Str(DecodeData(cipher, S(key))), plain);
    }
  }
}

// One prepared key serves message after message, each starting afresh.
TEST(PayloadCipherTest, PreparedKeyGivesWhatEachCallWouldGive) {
  const std::string keys[] = {"password", "", Mixed(40)};
  const int lengths[] = {1, 15, 16, 17, 31, 32, 33, 1000, 0};
  for (const std::string& key : keys) {
    const CipherKey prepared(S(key));
    // The second round starts with a key that has already served each length, so feedback left
    // over from an earlier message would spoil its first byte.
    for (int round = 0; round < 2; ++round) {
      for (int n : lengths) {
        SCOPED_TRACE(testing::Message() << "key of " << key.size() << " bytes, text of " << n);
        const std::string plain = Mixed(n);
        const String cipher = prepared.Encode(S(plain), 0);
        EXPECT_EQ(Str(cipher), ReferenceCfb8(plain, key));
        // With 4 digits the results must agree for the empty text as well, where neither form
        // writes a length field.
        EXPECT_EQ(Str(prepared.Encode(S(plain), 4)), Str(EncodeData(S(plain), S(key), 4)));
        EXPECT_EQ(Str(prepared.Decode(cipher)), plain);
      }
    }
  }
}

// A message deciphered in pieces gives the whole message's text, wherever
// it is cut: two pieces split at every point, and runs of equal pieces
// shorter and longer than the register.
TEST(PayloadCipherTest, DecodePieceGivesTheWholeWhereverCut) {
  struct Cut {
    const char* key;
    int longest;
  } const cuts[] = {{"", 40}, {"piece key", 300}};
  auto decode_in = [](const CipherKey& cipher, const std::string& text,
                      const std::vector<size_t>& ends) {
    std::string plain(text.size(), '\0');
    unsigned char reg[16];
    cipher.StartRegister(reg);
    size_t from = 0;
    for (size_t end : ends) {
      cipher.DecodePiece(reinterpret_cast<const unsigned char*>(text.data()) + from,
                         reinterpret_cast<unsigned char*>(&plain[0]) + from,
                         static_cast<int>(end - from), reg);
      from = end;
    }
    return plain;
  };
  for (const Cut& c : cuts) {
    const CipherKey cipher(S(c.key));
    for (int n = 0; n <= c.longest; ++n) {
      const std::string plain = Mixed(n);
      const std::string text = ReferenceCfb8(plain, c.key);
      for (size_t split = 0; split <= text.size(); ++split) {
        SCOPED_TRACE(testing::Message()
                     << "key '" << c.key << "', " << n << " bytes, cut at " << split);
        ASSERT_EQ(decode_in(cipher, text, {split, text.size()}), plain);
      }
    }
    const std::string plain = Mixed(c.longest);
    const std::string text = ReferenceCfb8(plain, c.key);
    for (size_t piece = 1; piece <= 20; ++piece) {
      SCOPED_TRACE(testing::Message() << "key '" << c.key << "', pieces of " << piece);
      std::vector<size_t> ends;
      for (size_t end = piece; end < text.size() + piece; end += piece)
        ends.push_back(std::min(end, text.size()));
      ASSERT_EQ(decode_in(cipher, text, ends), plain);
    }
  }
}

// CFB-8 takes its first key byte from the enciphered IV, and the IV is itself the enciphered
// all-ones block. Hence the two encryptions of the same block, one after the other.
TEST(PayloadCipherTest, FirstByteIsPlainXorTwiceEncipheredOnes) {
  const String key("session key");
  THash_SHA sha;
  unsigned char digest[20];
  std::memcpy(digest, sha.GetHash(key.Data(), key.Length()), sizeof digest);
  Twofish_key xkey;
  Twofish_prepare_key(digest, sizeof digest, &xkey);
  unsigned char block[16];
  std::memset(block, 0xFF, sizeof block);
  Twofish_encrypt(&xkey, block, block);
  Twofish_encrypt(&xkey, block, block);

  for (const char first : {'\0', 'A', '\x80', '\xFF'}) {
    SCOPED_TRACE(testing::Message() << "first byte " << (static_cast<int>(first) & 0xFF));
    const String cipher = EncodeData(S(std::string(1, first) + "tail"), key, 0);
    ASSERT_EQ(cipher.Length(), 5);
    // String counts its characters from 1, so cipher[1] is the first byte. Both sides are made
    // unsigned, or a high byte could compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(cipher[1]), static_cast<unsigned char>(first) ^ block[0]);
  }
}

TEST(PayloadCipherTest, LengthFieldGoesInFrontOfTheCipher) {
  const String key("k");
  const String plain = S(Mixed(300));
  const String cipher = EncodeData(plain, key, 0);
  for (int digits : {1, 2, 4}) {
    SCOPED_TRACE(testing::Message() << "digits " << digits);
    // The field holds the cipher's length in clear and is not enciphered with it. For 300 bytes a
    // single digit keeps only the low byte, 0x2C.
    EXPECT_EQ(Str(EncodeData(plain, key, digits)), Str(EncodeLength(cipher, digits)) + Str(cipher));
  }
}

TEST(PayloadCipherTest, EmptyDataGivesEmptyResultWithoutLengthField) {
  // Not even four zero bytes come out: callers that ask for a length field get none when there is
  // no data.
  EXPECT_EQ(EncodeData(String(), String("k"), 4).Length(), 0);
  EXPECT_EQ(EncodeData(String(), String("k"), 0).Length(), 0);
  EXPECT_EQ(DecodeData(String(), String("k")).Length(), 0);
}

TEST(PayloadCipherTest, EveryKeyByteCounts) {
  const String plain("The same text under near keys");
  // The keys differ only at or after a zero byte, apart from the first. Hashing them as C strings
  // would make all four equal to "a".
  const std::string keys[] = {"a", std::string("a\0", 2), std::string("a\0b", 3),
                              std::string("a\0c", 3)};
  for (const std::string& a : keys) {
    for (const std::string& b : keys) {
      if (a == b) continue;
      SCOPED_TRACE(testing::Message() << a.size() << "-byte key against " << b.size());
      EXPECT_NE(Str(EncodeData(plain, S(a), 0)), Str(EncodeData(plain, S(b), 0)));
    }
  }
}

// A second MD5 implementation to compare with. It goes by the string's size, so zero bytes are
// hashed like the others.
std::string NettleMd5(const std::string& s) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, s.size(), reinterpret_cast<const uint8_t*>(s.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

TEST(PasswordProofTest, IsTheRawMd5Digest) {
  // "abc" is the digest vector of RFC 1321, appendix A.5.
  EXPECT_EQ(Str(EncodePswd(String("abc"))),
            std::string("\x90\x01\x50\x98\x3c\xd2\x4f\xb0\xd6\x96\x3f\x7d\x28\xe1\x7f\x72", 16));
  // The length is given because the constructor would otherwise stop at the zero byte and leave
  // just "pass".
  const std::string with_nul("pass\0word\xFF", 10);
  EXPECT_EQ(Str(EncodePswd(S(with_nul))), NettleMd5(with_nul));
}

// MD5 of no input would still be 16 bytes. The proof is empty instead, which gives a packet
// without a password a proof size of 0.
TEST(PasswordProofTest, EmptyPasswordGivesEmptyProof) {
  EXPECT_EQ(EncodePswd(String()).Length(), 0);
}

TEST(SelfTest, BothRoundTripsPass) {
  EXPECT_EQ(BasicEncryptionSelfTest(), 1);
  EXPECT_EQ(PayloadEncryptionSelfTest(), 1);
}

}  // namespace
