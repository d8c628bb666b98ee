// SPDX-License-Identifier: Apache-2.0
// cipher_bench: the payload cipher's CFB-8 for the sizes of a "GetInfo"
// exchange and a long reply, and the whole cipher work of one request, each
// beside the one-block-a-byte loop as it stood before the interleaved and
// register-held forms (kept below as the yardstick). Best of alternating
// runs on one thread; every output is checked against the yardstick's.
//
//   cipher_bench
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/ostring.h"
#include "foundation/sha1.h"
#include "foundation/twofish.h"
#include "protocol/packet.h"

namespace {

// The yardstick: a byte's block enciphered from memory, one block at a
// time, as CipherKey did before.
uint32_t OldGet32(const unsigned char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
uint32_t OldRol(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}
uint32_t OldG(const Twofish_key* k, uint32_t x) {
  return (k->s[0][x & 0xFF] ^ k->s[1][(x >> 8) & 0xFF]) ^
         (k->s[2][(x >> 16) & 0xFF] ^ k->s[3][x >> 24]);
}
unsigned char OldFirstByte(const Twofish_key* xkey, const unsigned char* in) {
  const uint32_t* K = xkey->K;
  uint32_t a = OldGet32(in) ^ K[0], b = OldGet32(in + 4) ^ K[1];
  uint32_t c = OldGet32(in + 8) ^ K[2], d = OldGet32(in + 12) ^ K[3];
  for (int r = 0; r < 14; r += 2) {
    uint32_t t0 = OldG(xkey, a), t1 = OldG(xkey, OldRol(b, 8));
    c = OldRol(c ^ (t0 + t1 + K[2 * r + 8]), 31);
    d = OldRol(d, 1) ^ (t0 + 2 * t1 + K[2 * r + 9]);
    t0 = OldG(xkey, c);
    t1 = OldG(xkey, OldRol(d, 8));
    a = OldRol(a ^ (t0 + t1 + K[2 * r + 10]), 31);
    b = OldRol(b, 1) ^ (t0 + 2 * t1 + K[2 * r + 11]);
  }
  const uint32_t t0 = OldG(xkey, a), t1 = OldG(xkey, OldRol(b, 8));
  c = OldRol(c ^ (t0 + t1 + K[36]), 31);
  return static_cast<unsigned char>((c ^ K[4]) & 0xFF);
}
void OldCfb8(const Twofish_key* key, const unsigned char* start, const unsigned char* in,
             unsigned char* out, size_t n, bool decipher) {
  const unsigned char* cipher = decipher ? in : out;
  unsigned char head[32];
  std::memcpy(head, start, 16);
  const size_t lead = n < 16 ? n : 16;
  for (size_t i = 0; i < lead; ++i) {
    out[i] = in[i] ^ OldFirstByte(key, head + i);
    head[16 + i] = cipher[i];
  }
  for (size_t i = 16; i < n; ++i) out[i] = in[i] ^ OldFirstByte(key, cipher + i - 16);
}

using Cfb8Fn = void (*)(const Twofish_key*, unsigned char*, const unsigned char*, unsigned char*,
                        size_t);

long ThreadCpuNs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

// Nanoseconds per call of fn, the best of several rounds of enough calls.
double BestNs(const std::function<void()>& fn) {
  int calls = 1;
  for (;;) {
    const long start = ThreadCpuNs();
    for (int i = 0; i < calls; ++i) fn();
    if (ThreadCpuNs() - start > 2'000'000 || calls > (1 << 24)) break;
    calls *= 2;
  }
  double best = 1e300;
  for (int round = 0; round < 31; ++round) {
    const long start = ThreadCpuNs();
    for (int i = 0; i < calls; ++i) fn();
    best = std::min(best, static_cast<double>(ThreadCpuNs() - start) / calls);
  }
  return best;
}

int g_mismatches = 0;

void Row(const char* what, size_t n, double ours_ns, double old_ns, bool agree) {
  if (!agree) ++g_mismatches;
  std::printf("%-34s %6zu %10.2f %8.1f %10.2f %8.1f %7.2fx%s\n", what, n, ours_ns / 1e3,
              ours_ns / static_cast<double>(n), old_ns / 1e3, old_ns / static_cast<double>(n),
              old_ns / ours_ns, agree ? "" : "  RESULTS DIFFER");
}

}  // namespace

int main() {
  Twofish_initialise();
  const String key_text("bench session key 0123456789");
  unsigned char digest[20];
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<unsigned char>(i * 37 + 11);
  Twofish_key key;
  Twofish_prepare_key(digest, sizeof digest, &key);
  unsigned char start[16];
  std::memset(start, 0xFF, sizeof start);
  Twofish_encrypt(&key, start, start);

  struct Path {
    const char* name;
    Cfb8Fn fn;
    bool decipher;
  };
  const Path paths[] = {
      {"encipher", Twofish_cfb8_encrypt, false},
      {"decipher", Twofish_cfb8_decrypt, true},
  };
  const size_t sizes[] = {55, 702, 16384};

  std::printf("CFB-8 on one thread, best of 31 runs; us per call and ns per byte\n\n");
  std::printf("%-34s %6s %10s %8s %10s %8s %8s\n", "", "bytes", "ours us", "ns/B", "old us", "ns/B",
              "speedup");
  for (const Path& path : paths) {
    for (size_t n : sizes) {
      std::vector<unsigned char> in(n), ours(n), old(n);
      for (size_t i = 0; i < n; ++i) in[i] = static_cast<unsigned char>(i * 151 + 7);
      unsigned char reg[16];
      const double ours_ns = BestNs([&] {
        std::memcpy(reg, start, 16);
        path.fn(&key, reg, in.data(), ours.data(), n);
      });
      const double old_ns =
          BestNs([&] { OldCfb8(&key, start, in.data(), old.data(), n, path.decipher); });
      Row(path.name, n, ours_ns, old_ns, ours == old);
    }
  }

  // What the agent does for one "GetInfo": a key from the session key's
  // text, the request deciphered, the reply enciphered. The yardstick's key
  // setup is the same code, so it is timed once and added to its passes.
  const int request_bytes = 55, reply_bytes = 702;
  String request, reply;
  request.SetLength(request_bytes);
  reply.SetLength(reply_bytes);
  std::memset(request.Data(), 'q', request_bytes);
  std::memset(reply.Data(), 'r', reply_bytes);
  String ours_plain, ours_cipher;
  const double setup_ns = BestNs([&] { const CipherKey cipher(key_text); });
  const double ours_ns = BestNs([&] {
    const CipherKey cipher(key_text);
    ours_plain = cipher.Decode(request);
    ours_cipher = cipher.Encode(reply, 0);
  });
  THash_SHA sha;
  std::memcpy(digest, sha.GetHash(key_text.Data(), key_text.Length()), sizeof digest);
  Twofish_prepare_key(digest, sizeof digest, &key);
  std::memset(start, 0xFF, sizeof start);
  Twofish_encrypt(&key, start, start);
  std::vector<unsigned char> old_plain(request_bytes), old_cipher(reply_bytes);
  const double old_passes_ns = BestNs([&] {
    OldCfb8(&key, start, reinterpret_cast<const unsigned char*>(request.Data()), old_plain.data(),
            request_bytes, true);
    OldCfb8(&key, start, reinterpret_cast<const unsigned char*>(reply.Data()), old_cipher.data(),
            reply_bytes, false);
  });
  const bool agree = std::memcmp(ours_plain.Data(), old_plain.data(), request_bytes) == 0 &&
                     std::memcmp(ours_cipher.Data(), old_cipher.data(), reply_bytes) == 0;
  std::printf("\none request: key setup, %d bytes deciphered, %d enciphered\n", request_bytes,
              reply_bytes);
  std::printf("  key setup (SHA-1, schedule, start block) %8.2f us\n", setup_ns / 1e3);
  std::printf("  the whole cipher work   ours %8.2f us   old %8.2f us   %5.2fx%s\n", ours_ns / 1e3,
              (setup_ns + old_passes_ns) / 1e3, (setup_ns + old_passes_ns) / ours_ns,
              agree ? "" : "  RESULTS DIFFER");
  if (!agree) ++g_mismatches;
  return g_mismatches == 0 ? 0 : 1;
}
