// SPDX-License-Identifier: Apache-2.0
#include "foundation/sha1.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/text.h"

namespace {

// Checks THash_SHA against published digests, against OpenSSL and for its rules of use. Data goes
// in either through one GetHash call or through Update pieces closed by Final, after which GetHash
// with null and 0 returns the stored digest. The order matters: Final needs a digest in progress,
// and the stored digest can be read only once none is. The death tests at the end pin those two
// assertions down.
std::string OpenSslSha1(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &n, EVP_sha1(), nullptr), 1);
  return Hex(md, n);
}

std::string DigestOf(THash_SHA& sha, const std::string& data) {
  return Hex(sha.GetHash(data.data(), static_cast<long>(data.size())), 20);
}

struct KnownAnswer {
  const char* source;
  std::string message;
  const char* digest;
};

std::vector<KnownAnswer> KnownAnswers() {
  return {
      {"NIST CAVP SHA1ShortMsg, Len = 0", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"FIPS 180-1 Appendix A", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"FIPS 180-1 Appendix B", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"FIPS 180-1 Appendix C", std::string(1000000, 'a'),
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
}

TEST(Sha1, KnownAnswersInOneCall) {
  THash_SHA sha;
  EXPECT_EQ(sha.GetHashSize(), 20);
  for (const KnownAnswer& c : KnownAnswers()) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(DigestOf(sha, c.message), c.digest);
    // Null with length 0 asks for the result of the previous call and does not hash an empty
    // message, which would give the da39... digest each time.
    EXPECT_EQ(Hex(sha.GetHash(nullptr, 0), 20), c.digest) << "the stored digest";
  }
}

TEST(Sha1, KnownAnswersInPieces) {
  for (const KnownAnswer& c : KnownAnswers()) {
    // Padding adds at least 9 bytes, so 55 is the most that still fits one 64-byte block with it.
    // 64 fills a block exactly, 1 builds blocks byte by byte, and 1000 spans several with a rest.
    for (size_t piece : {1, 55, 64, 1000}) {
      SCOPED_TRACE(std::string(c.source) + ", pieces of " + std::to_string(piece));
      THash_SHA sha;
      // For the empty message the loop does not run, so Final works on a newly built object
      // without any Update.
      for (size_t at = 0; at < c.message.size(); at += piece) {
        size_t n = std::min(piece, c.message.size() - at);
        sha.Update(c.message.data() + at, static_cast<long>(n));
      }
      sha.Final();
      EXPECT_EQ(Hex(sha.GetHash(nullptr, 0), 20), c.digest);
    }
  }
}

// Lengths around each padding boundary, fed in random pieces.
TEST(Sha1, MatchesOpenSsl) {
  // The fixed seed repeats the same data and piece sizes on each run, so a failing length can be
  // reproduced.
  std::mt19937 rng(1);
  for (size_t len = 0; len <= 300; ++len) {
    std::string data(len, '\0');
    for (char& ch : data) ch = static_cast<char>(rng());
    SCOPED_TRACE(len);
    THash_SHA sha;
    size_t at = 0;
    while (at < len) {
      // The size may come out as 0, which mixes empty updates in between real ones.
      size_t n = std::min<size_t>(rng() % 70, len - at);
      sha.Update(data.data() + at, static_cast<long>(n));
      at += n;
    }
    sha.Final();
    EXPECT_EQ(Hex(sha.GetHash(nullptr, 0), 20), OpenSslSha1(data));
  }
}

TEST(Sha1, StartsAfreshAfterFinalAndBurn) {
  const std::string abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
  THash_SHA sha;
  sha.Update("junk", 4);
  sha.Final();
  sha.Update("abc", 3);  // no Init in between: Update begins a new digest
  sha.Final();
  EXPECT_EQ(Hex(sha.GetHash(nullptr, 0), 20), abc);

  sha.Update("junk", 4);
  // Burn drops the pending "junk"; if any of it stayed, the digest of "abc" below would differ.
  sha.Burn();
  sha.Update("abc", 3);
  sha.Final();
  EXPECT_EQ(Hex(sha.GetHash(nullptr, 0), 20), abc);

  sha.Update("junk", 4);  // GetHash with data discards a digest in progress
  EXPECT_EQ(DigestOf(sha, "abc"), abc);
}

TEST(Sha1, IgnoresEmptyInput) {
  THash_SHA sha;
  // A null pointer is skipped even with a positive length, as are zero and negative lengths, so
  // the result is the digest of the empty message.
  sha.Update(nullptr, 10);
  sha.Update("abc", 0);
  sha.Update("abc", -1);
  sha.Final();
  EXPECT_EQ(Hex(sha.GetHash(nullptr, 0), 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1DeathTest, Assertions) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    void (*misuse)();
    const char* message;
  };
  const Case cases[] = {
      {"Final twice",
       [] {
         THash_SHA sha;
         sha.Final();
         sha.Final();
       },
       "`fInitialized'"},
      {"Final after Burn",
       [] {
         THash_SHA sha;
         sha.Burn();
         sha.Final();
       },
       "`fInitialized'"},
      {"stored digest while in progress",
       [] {
         THash_SHA sha;
         sha.Update("abc", 3);
         sha.GetHash(nullptr, 0);
       },
       "`!fInitialized'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The misuse runs in a child process, which must die with the asserted expression in its error
    // output; the test process itself survives to try the next case.
    EXPECT_DEATH(c.misuse(), c.message);
  }
}

}  // namespace
