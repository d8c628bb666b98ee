// SPDX-License-Identifier: Apache-2.0
// crypto_bench: throughput of our CRC paths and digests on one 256 MiB
// buffer, beside zlib's crc32 and libcrypto's SHA-1 and MD5, as one table.
// Each figure is the best of a few alternating runs; every result is checked against the
// reference so that a fast wrong path cannot pass unnoticed.
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "foundation/md5.h"
#include "foundation/sha1.h"
#include "tests/support/text.h"

namespace {

constexpr size_t kBufferSize = size_t{256} << 20;
constexpr int kRuns = 5;

using Run = std::function<std::string(const unsigned char*, size_t)>;

struct Row {
  const char* algorithm;
  const char* ours_name;
  Run ours;
  const char* reference_name;
  Run reference;
};

std::string Word(uint32_t w) {
  return Hex(reinterpret_cast<const unsigned char*>(&w), 4);
}

double Seconds(const Run& run, const std::vector<unsigned char>& buf, std::string& result) {
  auto start = std::chrono::steady_clock::now();
  result = run(buf.data(), buf.size());
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

Run CrcPath(uint32_t (*fn)(uint32_t, const unsigned char*, size_t)) {
  return [fn](const unsigned char* p, size_t n) { return Word(fn(0xFFFFFFFFu, p, n)); };
}

std::string ZlibCrc(const unsigned char* p, size_t n) {
  return Word(~static_cast<uint32_t>(crc32_z(0, p, n)));
}

std::string OurCrcObject(const unsigned char* p, size_t n) {
  TCRC32 crc;
  crc.UpdateCRC64(p, n);
  return Word(crc.GetCRC());
}

std::string OurSha1(const unsigned char* p, size_t n) {
  THash_SHA sha;
  sha.Update(reinterpret_cast<const char*>(p), static_cast<long>(n));
  sha.Final();
  return Hex(sha.GetHash(nullptr, 0), 20);
}

std::string OurMd5(const unsigned char* p, size_t n) {
  MD5 ctx;
  MD5Open(&ctx);
  MD5Digest(&ctx, p, static_cast<unsigned>(n));
  unsigned char digest[16];
  MD5Close(&ctx, digest);
  return Hex(digest, 16);
}

Run Libcrypto(const EVP_MD* (*md)()) {
  return [md](const unsigned char* p, size_t n) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(p, n, out, &len, md(), nullptr) != 1) return std::string("failed");
    return Hex(out, len);
  };
}

}  // namespace

int main() {
  std::vector<unsigned char> buf(kBufferSize);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < buf.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&buf[i], &x, 8);
  }

  const Row rows[] = {
      {"CRC-32", "bytewise", CrcPath(Crc32UpdateBytewise), "zlib crc32", ZlibCrc},
      {"CRC-32", "slicing-by-16", CrcPath(Crc32UpdateSlicing), "zlib crc32", ZlibCrc},
      {"CRC-32", Crc32HaveClmul() ? "clmul" : "clmul (absent: slicing)", CrcPath(Crc32UpdateClmul),
       "zlib crc32", ZlibCrc},
      {"CRC-32", Crc32HaveVpclmul() ? "vpclmul" : "vpclmul (absent: clmul)",
       CrcPath(Crc32UpdateVpclmul), "zlib crc32", ZlibCrc},
      {"CRC-32", "TCRC32::UpdateCRC64", OurCrcObject, "zlib crc32", ZlibCrc},
      {"SHA-1", "THash_SHA", OurSha1, "libcrypto", Libcrypto(EVP_sha1)},
      {"MD5", "MD5Digest", OurMd5, "libcrypto", Libcrypto(EVP_md5)},
  };

  std::printf("%zu MiB buffer, best of %d runs, GiB/s\n\n", kBufferSize >> 20, kRuns);
  std::printf("%-8s %-24s %8s   %-12s %8s %7s\n", "", "ours", "GiB/s", "reference", "GiB/s",
              "ratio");
  int mismatches = 0;
  for (const Row& row : rows) {
    std::string ours_result, reference_result;
    // Alternating runs share whatever load the machine has at the time.
    double ours_best = 1e300, reference_best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
      ours_best = std::min(ours_best, Seconds(row.ours, buf, ours_result));
      reference_best = std::min(reference_best, Seconds(row.reference, buf, reference_result));
    }
    const double gib = static_cast<double>(buf.size()) / (1 << 30);
    double ours = gib / ours_best, reference = gib / reference_best;
    bool agree = ours_result == reference_result;
    if (!agree) ++mismatches;
    std::printf("%-8s %-24s %8.2f   %-12s %8.2f %6.2fx%s\n", row.algorithm, row.ours_name, ours,
                row.reference_name, reference, ours / reference, agree ? "" : "  RESULTS DIFFER");
  }
  return mismatches == 0 ? 0 : 1;
}
