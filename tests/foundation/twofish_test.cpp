// SPDX-License-Identifier: Apache-2.0
#include "foundation/twofish.h"

#include <gtest/gtest.h>
#include <nettle/twofish.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> FromHex(const char* hex) {
  std::vector<unsigned char> v;
  for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
    unsigned byte = 0;
    std::sscanf(hex + i, "%2x", &byte);
    v.push_back(static_cast<unsigned char>(byte));
  }
  return v;
}

std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  char byte[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(byte, sizeof byte, "%02X", p[i]);
    s += byte;
  }
  return s;
}

bool SameKey(const Twofish_key& a, const Twofish_key& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class TwofishTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Twofish_initialise(); }
};

TEST_F(TwofishTest, PublishedVectors) {
  // Schneier et al., "Twofish: A 128-Bit Block Cipher" (1998): the
  // intermediate-value examples and the first steps of ECB_TBL.TXT.
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000000",
       "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
      {"00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A",
       "D491DB16E7B1C39E86CB086B789F5419"},
      {"9F589F5CF6122C32B6BFEC2F2AE8C35A", "D491DB16E7B1C39E86CB086B789F5419",
       "019F9809DE1711858FAAC3A3BA20FBC3"},
      {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
       "EFA71F788965BD4453F860178FC19101"},
      {"0123456789ABCDEFFEDCBA98765432100011223344556677", "00000000000000000000000000000000",
       "CFD1D2E5A9BE9CDF501F13B892BD2248"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "00000000000000000000000000000000", "57FF739D4DC92C1BD7FC01700CC8216F"},
      {"0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF",
       "00000000000000000000000000000000", "37527BE0052334B89F0CFCCAE87CFA20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.plain);
    auto key = FromHex(c.key);
    auto plain = FromHex(c.plain);
    Twofish_key xkey;
    Twofish_prepare_key(key.data(), static_cast<int>(key.size()), &xkey);
    unsigned char out[16], back[16];
    Twofish_encrypt(&xkey, plain.data(), out);
    EXPECT_EQ(Hex(out, 16), c.cipher);
    Twofish_decrypt(&xkey, out, back);
    EXPECT_EQ(Hex(back, 16), c.plain);
  }
}

TEST_F(TwofishTest, MatchesNettle) {
  std::mt19937 rng(2024);
  for (int key_len : {16, 24, 32}) {
    SCOPED_TRACE(key_len);
    for (int round = 0; round < 300; ++round) {
      unsigned char key[32], block[16], ours[16], theirs[16];
      for (auto& b : key) b = static_cast<unsigned char>(rng());
      for (auto& b : block) b = static_cast<unsigned char>(rng());
      Twofish_key xkey;
      Twofish_prepare_key(key, key_len, &xkey);
      twofish_ctx ctx;
      twofish_set_key(&ctx, key_len, key);

      Twofish_encrypt(&xkey, block, ours);
      twofish_encrypt(&ctx, 16, theirs, block);
      ASSERT_EQ(Hex(ours, 16), Hex(theirs, 16)) << "encrypt, key " << Hex(key, key_len);
      ASSERT_EQ(Twofish_encrypt_first_byte(&xkey, block), theirs[0])
          << "first byte, key " << Hex(key, key_len) << ", block " << Hex(block, 16);
      Twofish_decrypt(&xkey, block, ours);
      twofish_decrypt(&ctx, 16, theirs, block);
      ASSERT_EQ(Hex(ours, 16), Hex(theirs, 16)) << "decrypt, key " << Hex(key, key_len);
    }
  }
}

TEST_F(TwofishTest, InPlace) {
  unsigned char key[24] = {1, 2, 3};
  Twofish_key xkey;
  Twofish_prepare_key(key, 24, &xkey);
  unsigned char plain[16], out[16], buf[16];
  for (int i = 0; i < 16; ++i) plain[i] = static_cast<unsigned char>(i * 17);
  Twofish_encrypt(&xkey, plain, out);
  std::memcpy(buf, plain, 16);
  Twofish_encrypt(&xkey, buf, buf);
  EXPECT_EQ(Hex(buf, 16), Hex(out, 16));
  Twofish_decrypt(&xkey, buf, buf);
  EXPECT_EQ(Hex(buf, 16), Hex(plain, 16));
}

TEST_F(TwofishTest, EveryKeyLengthIsZeroPadded) {
  unsigned char key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(0xC3 + 29 * i);
  const unsigned char block[16] = {0xDE, 0xAD, 0xBE, 0xEF};
  for (int len = 0; len <= 32; ++len) {
    SCOPED_TRACE(len);
    int full = len <= 16 ? 16 : len <= 24 ? 24 : 32;
    unsigned char padded[32] = {0};
    std::memcpy(padded, key, len);
    unsigned char before[32];
    std::memcpy(before, key, sizeof key);

    Twofish_key short_key, padded_key;
    Twofish_prepare_key(key, len, &short_key);
    Twofish_prepare_key(padded, full, &padded_key);
    EXPECT_TRUE(SameKey(short_key, padded_key));
    EXPECT_EQ(std::memcmp(key, before, sizeof key), 0) << "the caller's key was changed";

    twofish_ctx ctx;
    twofish_set_key(&ctx, full, padded);
    unsigned char ours[16], theirs[16];
    Twofish_encrypt(&short_key, const_cast<unsigned char*>(block), ours);
    twofish_encrypt(&ctx, 16, theirs, block);
    EXPECT_EQ(Hex(ours, 16), Hex(theirs, 16));
  }
}

// The agent's keys are 20-byte digests.
TEST_F(TwofishTest, TwentyByteKeyIsA192BitKeyEndingInZeros) {
  unsigned char key[24];
  for (int i = 0; i < 20; ++i) key[i] = static_cast<unsigned char>(0x5A ^ i);
  std::memset(key + 20, 0, 4);
  Twofish_key twenty, twenty_four;
  Twofish_prepare_key(key, 20, &twenty);
  Twofish_prepare_key(key, 24, &twenty_four);
  EXPECT_TRUE(SameKey(twenty, twenty_four));
}

// CFB-8 the plainest way: the whole block enciphered for every byte, the
// register shifted a byte at a time. reg ends as the register after the text.
std::vector<unsigned char> OneBlockAtATime(Twofish_key* xkey, unsigned char reg[16],
                                           const std::vector<unsigned char>& in, bool decipher) {
  std::vector<unsigned char> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char block[16];
    Twofish_encrypt(xkey, reg, block);
    out[i] = in[i] ^ block[0];
    std::memmove(reg, reg + 1, 15);
    reg[15] = decipher ? in[i] : out[i];
  }
  return out;
}

// Every length up to 300 reaches each group width of the decipher, the
// register's head and the tail after it, under keys of every size.
TEST_F(TwofishTest, Cfb8MatchesOneBlockAtATime) {
  struct Case {
    const char* name;
    void (*run)(const Twofish_key*, unsigned char*, const unsigned char*, unsigned char*, size_t);
    bool decipher;
  } const cases[] = {
      {"encrypt", Twofish_cfb8_encrypt, false},
      {"decrypt", Twofish_cfb8_decrypt, true},
  };
  std::mt19937 rng(23);
  for (const Case& c : cases) {
    for (int key_len : {16, 20, 24, 32}) {
      unsigned char key[32];
      for (auto& b : key) b = static_cast<unsigned char>(rng());
      Twofish_key xkey;
      Twofish_prepare_key(key, key_len, &xkey);
      for (size_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", key of " << key_len << ", " << n << " bytes");
        std::vector<unsigned char> in(n);
        for (auto& b : in) b = static_cast<unsigned char>(rng());
        unsigned char start[16], ours_reg[16], plain_reg[16];
        for (auto& b : start) b = static_cast<unsigned char>(rng());
        std::memcpy(ours_reg, start, 16);
        std::memcpy(plain_reg, start, 16);
        std::vector<unsigned char> ours(n + 1, 0xA5);  // one byte past the end stays
        c.run(&xkey, ours_reg, in.data(), ours.data(), n);
        const std::vector<unsigned char> plain = OneBlockAtATime(&xkey, plain_reg, in, c.decipher);
        ASSERT_EQ(Hex(ours.data(), n), Hex(plain.data(), n));
        ASSERT_EQ(ours[n], 0xA5) << "wrote past the end";
        ASSERT_EQ(Hex(ours_reg, 16), Hex(plain_reg, 16)) << "register after the text";
      }
    }
  }
}

TEST_F(TwofishTest, Cfb8EncryptInPlace) {
  unsigned char key[20] = {7, 8, 9};
  Twofish_key xkey;
  Twofish_prepare_key(key, 20, &xkey);
  std::vector<unsigned char> text(100);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<unsigned char>(i * 31);
  unsigned char reg[16] = {0}, same_reg[16] = {0};
  std::vector<unsigned char> apart(text.size());
  Twofish_cfb8_encrypt(&xkey, reg, text.data(), apart.data(), text.size());
  Twofish_cfb8_encrypt(&xkey, same_reg, text.data(), text.data(), text.size());
  EXPECT_EQ(Hex(text.data(), text.size()), Hex(apart.data(), apart.size()));
}

using TwofishDeathTest = TwofishTest;

TEST_F(TwofishDeathTest, FatalMessageAndExitCode) {
  EXPECT_EXIT(Twofish_fatal("something broke"), ::testing::ExitedWithCode(3),
              "^\nTwofish fatal error: something broke\nProcess terminated\n$");
}

TEST_F(TwofishDeathTest, IllegalKeyLengths) {
  unsigned char key[40] = {0};
  for (int len : {33, 40, -1}) {
    SCOPED_TRACE(len);
    Twofish_key xkey;
    EXPECT_EXIT(Twofish_prepare_key(key, len, &xkey), ::testing::ExitedWithCode(3),
                "Twofish fatal error: Twofish_prepare_key: illegal key length\n");
  }
}

// Start-up lines already written to a buffered standard output must not be
// lost when the self-test ends the process, and come before the message.
TEST_F(TwofishDeathTest, FatalFlushesStandardOutputFirst) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    std::printf("start-up line\n");  // a pipe: fully buffered
    Twofish_fatal("test");
  }
  close(fds[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(got, "start-up line\n\nTwofish fatal error: test\nProcess terminated\n");
}

// No fixture: this suite never initialises, and the threadsafe style runs the
// death statement in a freshly started copy of the test program.
TEST(TwofishUninitialisedDeathTest, PrepareKeyBeforeInitialise) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  unsigned char key[16] = {0};
  Twofish_key xkey;
  EXPECT_EXIT(Twofish_prepare_key(key, 16, &xkey), ::testing::ExitedWithCode(3),
              "Twofish fatal error: Twofish implementation was not initialised\\.\n");
}

}  // namespace
