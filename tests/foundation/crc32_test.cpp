// SPDX-License-Identifier: Apache-2.0
#include "foundation/crc32.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The register update one bit at a time, straight from the polynomial.
uint32_t BitwiseUpdate(uint32_t crc, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The CRC is bit-reflected, so the next byte enters at the low end of the register.
    crc ^= p[i];
    // Each step shifts out the low bit and, if it was 1, folds in the reversed polynomial: a
    // register of 1 becomes 0xEDB88320, a register of 2 becomes 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
  }
  return crc;
}

// Ours is zlib's crc32 without its final inversion.
uint32_t ZlibJam(uint32_t crc, const unsigned char* p, size_t n) {
  // zlib inverts the value it is given and inverts again before returning. Passing ~crc makes its
  // inner register equal to crc, and the outer ~ undoes the last inversion. A preset of 0xFFFFFFFF
  // thus becomes zlib's usual start value 0.
  return ~static_cast<uint32_t>(crc32_z(~crc & 0xFFFFFFFFul, p, n));
}

std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
  // The seed is fixed and the standard defines the sequence of mt19937, so a failing length or
  // offset can be reproduced on the next run.
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

using UpdateFn = uint32_t (*)(uint32_t, const unsigned char*, size_t);
struct PathCase {
  const char* name;
  UpdateFn fn;
};
// The implementations share one signature, so an entry added here is covered by both the length
// and alignment sweep and the test with arbitrary registers.
const PathCase kPaths[] = {
    {"bytewise", Crc32UpdateBytewise},
    {"slicing", Crc32UpdateSlicing},
    {"clmul", Crc32UpdateClmul},
    {"vpclmul", Crc32UpdateVpclmul},
};

TEST(Crc32, KnownAnswers) {
  // Check values of CRC-32/JAMCRC from Greg Cook's "Catalogue of parametrised
  // CRC algorithms"; no data leaves the preset register.
  struct Case {
    const char* data;
    uint32_t crc;
  };
  const Case cases[] = {
      {"123456789", 0x340BC6D9u},
      {"", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    TCRC32 crc;
    EXPECT_EQ(crc.GetBlockCRC(c.data, static_cast<int>(std::strlen(c.data))), c.crc);
    // A length of -1 means up to the NUL. Using the same object again also shows that GetBlockCRC
    // starts from the preset and does not continue the sum before it.
    EXPECT_EQ(crc.GetBlockCRC(c.data, -1), c.crc);
  }
}

TEST(Crc32, HighBytesCountAsUnsigned) {
  std::vector<unsigned char> high;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // never end. It yields the 128 values from 0x80 to 0xFF, which a signed char would extend to
  // negative numbers.
  for (int b = 0x80; b <= 0xFF; ++b) high.push_back(static_cast<unsigned char>(b));
  uint32_t expected = BitwiseUpdate(0xFFFFFFFFu, high.data(), high.size());

  TCRC32 crc;
  EXPECT_EQ(crc.GetBlockCRC(reinterpret_cast<const char*>(high.data()), 128), expected);
  crc.InitCRC();
  uint32_t last = 0;
  // The bytewise overload returns the register after each byte, so its last result has to equal
  // both the block sum and GetCRC.
  for (unsigned char b : high) last = crc.UpdateCRC(b);
  EXPECT_EQ(last, expected);
  EXPECT_EQ(crc.GetCRC(), expected);
}

TEST(Crc32, LengthRules) {
  const char text[] = "ab\0cd";  // 5 bytes and a NUL
  struct Case {
    const char* name;
    const char* data;
    int len;
    size_t counted;  // bytes of text that must have been added
  };
  const Case cases[] = {
      {"null data", nullptr, 5, 0},     {"null data, len -1", nullptr, -1, 0},
      {"zero length", text, 0, 0},      {"negative length", text, -2, 0},
      {"-1 stops at NUL", text, -1, 2}, {"explicit length passes NUL", text, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCRC32 crc;
    // One byte moves the register off its preset. Without it, a row that must add nothing would
    // also pass if the call wrongly reset the register to 0xFFFFFFFF.
    crc.UpdateCRC(static_cast<unsigned char>('x'));
    uint32_t before = crc.GetCRC();
    crc.UpdateCRC(c.data, c.len);
    EXPECT_EQ(crc.GetCRC(),
              BitwiseUpdate(before, reinterpret_cast<const unsigned char*>(text), c.counted));
  }
  TCRC32 crc;
  crc.UpdateCRC64(nullptr, 100);
  EXPECT_EQ(crc.GetCRC(), 0xFFFFFFFFu);
}

TEST(Crc32, InitRestartsAndPiecesChain) {
  auto data = RandomBytes(1000, 7);
  const char* p = reinterpret_cast<const char*>(data.data());
  TCRC32 crc;
  uint32_t whole = crc.GetBlockCRC(p, 1000);
  // The splits include an empty first part (0), an empty second part (1000) and both sides of 64.
  // The two parts go through different overloads, which must share one register.
  for (int split : {0, 1, 63, 64, 65, 500, 999, 1000}) {
    SCOPED_TRACE(split);
    crc.UpdateCRC(p, 17);  // leftover state that InitCRC must discard
    crc.InitCRC();
    crc.UpdateCRC(p, split);
    crc.UpdateCRC64(p + split, 1000 - split);
    EXPECT_EQ(crc.GetCRC(), whole);
  }
}

TEST(Crc32, EveryPathMatchesZlibAtEveryLengthAndAlignment) {
  constexpr size_t kMaxLen = 4096;
  constexpr size_t kMaxOffset = 16;
  // The extra kMaxOffset bytes keep the furthest read inside the buffer: offset 15 plus length
  // 4096 ends at 4111 of 4112.
  auto data = RandomBytes(kMaxLen + kMaxOffset, 42);
  for (const PathCase& path : kPaths) {
    SCOPED_TRACE(path.name);
    for (size_t offset = 0; offset < kMaxOffset; ++offset) {
      for (size_t len = 0; len <= kMaxLen; ++len) {
        const unsigned char* p = data.data() + offset;
        uint32_t expected = ZlibJam(0xFFFFFFFFu, p, len);
        uint32_t got = path.fn(0xFFFFFFFFu, p, len);
        // A plain comparison with an early return, since a broken path could otherwise print a
        // failure for each of its 65552 combinations (16 offsets times 4097 lengths).
        if (got != expected) {
          ADD_FAILURE() << "offset " << offset << " length " << len << ": got " << std::hex << got
                        << ", zlib says " << expected;
          return;
        }
      }
    }
  }
}

TEST(Crc32, PathsContinueAnyRegister) {
  auto data = RandomBytes(3000, 99);
  std::mt19937 rng(5);
  for (const PathCase& path : kPaths) {
    SCOPED_TRACE(path.name);
    for (int round = 0; round < 200; ++round) {
      // A start other than the preset shows that a path carries on from whatever register it is
      // handed, which chained updates depend on.
      uint32_t start = static_cast<uint32_t>(rng());
      size_t len = rng() % data.size();
      EXPECT_EQ(path.fn(start, data.data(), len), ZlibJam(start, data.data(), len))
          << "register " << std::hex << start << " length " << std::dec << len;
    }
  }
}

// A stream summed in two parts and joined gives the sum of the whole, at
// every split; lengths past 4 GiB agree with zlib's combine, which joins
// by the same rule.
TEST(Crc32, PartsSummedApartJoinAsTheWhole) {
  auto data = RandomBytes(3000, 11);
  std::mt19937 rng(17);
  // The step grows with the split: 0 to 8 one by one, then 10, 12, 14, 16, 19 and so on, which is
  // dense where the first part is short.
  for (size_t split = 0; split <= data.size(); split += 1 + split / 8) {
    const uint32_t start = static_cast<uint32_t>(rng());
    const uint32_t a = ZlibJam(start, data.data(), split);
    // The second part starts from register 0, not from the preset: the start value is already
    // carried in a, and would count twice if it were in b as well.
    const uint32_t b = ZlibJam(0, data.data() + split, data.size() - split);
    ASSERT_EQ(Crc32Combine(a, b, data.size() - split), ZlibJam(start, data.data(), data.size()))
        << "split " << split;
  }
  // Joining is arithmetic on two registers and a length, so random values serve as well as real
  // sums, and huge lengths need no data. The shift by 1 to 63 keeps the length below 2^63 and
  // spreads it over all magnitudes.
  for (int round = 0; round < 200; ++round) {
    const uint32_t a = static_cast<uint32_t>(rng());
    const uint32_t b = static_cast<uint32_t>(rng());
    // zlib takes a signed length.
    const uint64_t len = (uint64_t{rng()} << 32 | rng()) >> (1 + rng() % 63);
    ASSERT_EQ(Crc32Combine(a, b, len), crc32_combine64(a, b, static_cast<z_off64_t>(len)))
        << std::hex << a << " " << b << std::dec << " length " << len;
  }
}

TEST(Crc32, LargeBufferThroughTheObject) {
  // The 13 bytes past 1 MiB leave a tail that is no multiple of 16.
  auto data = RandomBytes((1u << 20) + 13, 3);
  uint32_t expected = ZlibJam(0xFFFFFFFFu, data.data(), data.size());
  TCRC32 crc;
  EXPECT_EQ(
      crc.GetBlockCRC(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())),
      expected);
  crc.InitCRC();
  crc.UpdateCRC64(data.data(), data.size());
  EXPECT_EQ(crc.GetCRC(), expected);
}

TEST(Crc32, UpdateCRC64PastTwoGiB) {
  // Untouched anonymous pages read as zeros and cost no memory.
  const size_t len = (size_t{1} << 31) + 77;
  // The length, 2147483725, is more than an int can hold. MAP_NORESERVE asks the kernel not to set
  // swap aside for it; where the mapping is refused all the same, the test is skipped, not failed.
  void* map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "cannot map " << len << " bytes: " << strerror(errno);
  const auto* p = static_cast<const unsigned char*>(map);
  TCRC32 crc;
  crc.UpdateCRC64(p, len);
  EXPECT_EQ(crc.GetCRC(), ZlibJam(0xFFFFFFFFu, p, len));
  munmap(map, len);
}

TEST(Crc32, Reverse32) {
  struct Case {
    uint32_t in, out;
  };
  const Case cases[] = {
      {0x12345678u, 0x78563412u},
      {0xFF000000u, 0x000000FFu},
      {0x00FF0000u, 0x0000FF00u},
      {0u, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The order of the bytes is reversed, not that of the bits: 0x12345678 gives 0x78563412.
    EXPECT_EQ(REVERSE32(c.in), c.out);
  }
}

}  // namespace
