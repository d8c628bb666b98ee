// SPDX-License-Identifier: Apache-2.0
#include "foundation/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "tests/support/text.h"

namespace {

// Checks the incremental MD5 code against the RFC 1321 messages and against OpenSSL. Md5 runs the
// open, digest and close calls over input cut into pieces, while this helper hashes the same bytes
// in one call as the reference; both return hex text. Other tests read the context itself, for its
// wiping on close and the carry in its bit counter, or pass empty input.
std::string OpenSslMd5(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr), 1);
  return Hex(md, n);
}

// Feeds data in pieces of at most `piece` bytes.
std::string Md5(const std::string& data, size_t piece) {
  MD5 ctx;
  MD5Open(&ctx);
  for (size_t at = 0; at < data.size(); at += piece) {
    size_t n = std::min(piece, data.size() - at);
    MD5Digest(&ctx, data.data() + at, static_cast<unsigned>(n));
  }
  unsigned char digest[16];
  MD5Close(&ctx, digest);
  return Hex(digest, 16);
}

TEST(Md5, Rfc1321TestSuite) {
  // RFC 1321, Appendix A.5.
  struct Case {
    const char* message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    // MD5 works on 64-byte blocks: 1 and 7 leave partial blocks between calls, 64 fills one
    // exactly, and 1000 exceeds the longest message, so that one goes in a single call.
    for (size_t piece : {1, 7, 64, 1000}) {
      SCOPED_TRACE(std::string(c.message) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(Md5(c.message, piece), c.digest);
    }
  }
}

// Lengths around each padding boundary, fed in random pieces.
TEST(Md5, MatchesOpenSsl) {
  // A fixed seed, so a failing length fails again with the same bytes.
  std::mt19937 rng(2);
  for (size_t len = 0; len <= 300; ++len) {
    std::string data(len, '\0');
    for (char& ch : data) ch = static_cast<char>(rng());
    SCOPED_TRACE(len);
    // 1 + rng() % 70 lies between 1 and 70. A piece of 0 would keep Md5's loop from advancing.
    EXPECT_EQ(Md5(data, 1 + rng() % 70), OpenSslMd5(data));
  }
  std::string big(1 << 20, '\0');
  for (char& ch : big) ch = static_cast<char>(rng());
  EXPECT_EQ(Md5(big, big.size()), OpenSslMd5(big));
}

TEST(Md5, CloseZeroesTheRecord) {
  MD5 ctx;
  MD5Open(&ctx);
  MD5Digest(&ctx, "secret", 6);
  unsigned char digest[16];
  MD5Close(&ctx, digest);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&ctx);
  // Reads the whole record as bytes, so the block buffer and any padding count too.
  for (size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(Md5, BitCountCarriesIntoHighWord) {
  MD5 ctx;
  MD5Open(&ctx);
  ctx.count[0] = 0xFFFFFFF0u;  // two bytes short of the low word's end
  // Four bytes add 32 bits: 0xFFFFFFF0 + 0x20 = 0x100000010, which leaves 0x10 in the low word and
  // carries 1 into the high one.
  MD5Digest(&ctx, "abcd", 4);
  EXPECT_EQ(ctx.count[0], 0x10u);
  EXPECT_EQ(ctx.count[1], 1u);
}

TEST(Md5, EmptyInputChangesNothing) {
  MD5 ctx;
  MD5Open(&ctx);
  // Null with a nonzero length and a pointer with length 0 are both ignored, so the digest is that
  // of the empty message.
  MD5Digest(&ctx, nullptr, 5);
  MD5Digest(&ctx, "abc", 0);
  unsigned char digest[16];
  MD5Close(&ctx, digest);
  EXPECT_EQ(Hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
