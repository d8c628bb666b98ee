// SPDX-License-Identifier: Apache-2.0
// Cost of the replay memory per request, and the memory it holds, beside
// the same work done with the standard library's hash set and a queue.
//
// Each round admits fresh 16-byte session keys, as the server sends them,
// into a memory of 16 MiB, past the point where it is full and forgets the
// oldest; then repeats them, as a replay would. The reference keeps the
// same digests, and forgets them in the same order, in an
// std::unordered_set and an std::deque. Resident memory is read from
// /proc/self/statm before and after each is filled. Last, the memory keeping
// its file as the agent does, beside the same memory without one.
//
//   replay_bench [keys]
#include <unistd.h>

#include <ctime>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "agent/admission.h"
#include "foundation/private_file.h"
#include "foundation/sha1.h"
#include "protocol/replay_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMemory = size_t{16} << 20;

long ResidentKb() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<String> Keys(size_t n, unsigned seed) {
  std::vector<String> keys(n);
  unsigned x = seed;
  for (String& k : keys) {
    for (int i = 0; i < 16; ++i) {
      x = x * 1103515245u + 12345u;
      k += static_cast<char>(x >> 24);
    }
  }
  return keys;
}

double NsPer(Clock::duration d, size_t n) {
  return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n);
}

// The reference: the same salted digest, kept in a hash set, forgotten in
// order through a queue once `capacity` are held.
class StdMemory {
 public:
  explicit StdMemory(size_t capacity) : capacity_(capacity) {}
  int Admit(const String& key) {
    THash_SHA sha;
    sha.Init();
    sha.Update("0123456789abcdef", 16);
    sha.Update(key.Data(), key.Length());
    sha.Final();
    std::string d(reinterpret_cast<const char*>(sha.GetHash(nullptr, 0)), 16);
    if (set_.count(d) != 0) return 0;
    if (order_.size() == capacity_) {
      set_.erase(order_.front());
      order_.pop_front();
    }
    set_.insert(d);
    order_.push_back(std::move(d));
    return 1;
  }

 private:
  size_t capacity_;
  std::unordered_set<std::string> set_;
  std::deque<std::string> order_;
};

struct Figures {
  double fresh_ns, repeat_ns, threaded_ns;
  long resident_kb;
  int wrong;
};

template <class Memory>
Figures Measure(Memory& memory, const std::vector<String>& keys, size_t held,
                const std::function<int(Memory&, const String&)>& admit) {
  Figures f{};
  const long before = ResidentKb();
  auto start = Clock::now();
  for (const String& k : keys) f.wrong += admit(memory, k) != 1;
  f.fresh_ns = NsPer(Clock::now() - start, keys.size());
  f.resident_kb = ResidentKb() - before;
  // Only the last `held` keys are still remembered.
  start = Clock::now();
  for (size_t i = keys.size() - held; i < keys.size(); ++i) f.wrong += admit(memory, keys[i]) != 0;
  f.repeat_ns = NsPer(Clock::now() - start, held);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  ReplayGuard guard(kMemory, 24 * 3600);
  const size_t held = n < guard.Capacity() ? n : guard.Capacity();
  std::printf("replay memory: %zu keys admitted, %zu remembered (capacity %zu in %zu bytes)\n", n,
              held, guard.Capacity(), guard.ReservedBytes());

  const std::vector<String> keys = Keys(n, 1);
  const Figures ours = Measure<ReplayGuard>(
      guard, keys, held, [](ReplayGuard& g, const String& k) { return g.Admit(k, 1); });
  StdMemory reference(guard.Capacity());
  const Figures std_ref = Measure<StdMemory>(
      reference, keys, held, [](StdMemory& m, const String& k) { return m.Admit(k); });

  // The digest alone: the part of the cost that no table can save.
  unsigned char sink = 0;
  auto begin = Clock::now();
  for (const String& k : keys) {
    THash_SHA sha;
    sha.Init();
    sha.Update("0123456789abcdef", 16);
    sha.Update(k.Data(), k.Length());
    sha.Final();
    sink ^= sha.GetHash(nullptr, 0)[0];
  }
  const double digest_ns = NsPer(Clock::now() - begin, keys.size());

  // Eight threads sharing one memory, to show what its lock costs.
  ReplayGuard shared(kMemory, 24 * 3600);
  const std::vector<String> more = Keys(n, 2);
  std::atomic<size_t> next{0};
  std::atomic<int> wrong{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < more.size();) wrong += shared.Admit(more[i], 1) != 1;
    });
  }
  for (std::thread& t : threads) t.join();
  const double threaded = NsPer(Clock::now() - start, more.size());

  // The same memory keeping its file, as the agent does, beside one without.
  char dir[] = "/tmp/oxa-replay-bench-XXXXXX";
  double filed_ns = 0, unfiled_ns = 0;
  if (mkdtemp(dir) != nullptr) {
    const std::string path = std::string(dir) + "/oxa.replay";
    const std::vector<String> third = Keys(n, 3);
    for (int round = 0; round < 2; ++round) {
      ReplayGuard filed(kMemory, 24 * 3600), unfiled(kMemory, 24 * 3600);
      TPrivateFile file;
      unlink(path.c_str());
      RestoreReplayMemory(filed, file, path.c_str(), 1, time(nullptr));
      auto begin_filed = Clock::now();
      for (const String& k : third) (void)filed.Admit(k, 1);
      const double f = NsPer(Clock::now() - begin_filed, third.size());
      auto begin_unfiled = Clock::now();
      for (const String& k : third) (void)unfiled.Admit(k, 1);
      const double u = NsPer(Clock::now() - begin_unfiled, third.size());
      if (round == 0 || f < filed_ns) filed_ns = f;
      if (round == 0 || u < unfiled_ns) unfiled_ns = u;
    }
    unlink(path.c_str());
    rmdir(dir);
  }

  std::printf("%-34s %14s %14s\n", "", "ReplayGuard", "unordered_set");
  std::printf("%-34s %11.0f ns %11.0f ns\n", "fresh key, admitted", ours.fresh_ns,
              std_ref.fresh_ns);
  std::printf("%-34s %11.0f ns %11.0f ns\n", "repeated key, refused", ours.repeat_ns,
              std_ref.repeat_ns);
  std::printf("%-34s %11.0f ns %14s\n", "fresh key, 8 threads, per key", threaded, "-");
  std::printf("%-34s %11.0f ns %11.0f ns\n", "the salted digest alone", digest_ns, digest_ns);
  std::printf("%-34s %11ld kB %11ld kB\n", "resident memory when full", ours.resident_kb,
              std_ref.resident_kb);
  std::printf("%-34s %11.0f ns %11.0f ns   (the second: the same memory without its file)\n",
              "fresh key, kept in the file", filed_ns, unfiled_ns);
  const int faults = ours.wrong + std_ref.wrong + wrong.load();
  if (faults != 0) std::printf("%d wrong answers\n", faults);
  if (sink == 0xFF) std::printf(" \n");  // keeps the digests from being optimised away
  return faults == 0 ? 0 : 1;
}
