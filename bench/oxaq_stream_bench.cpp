// SPDX-License-Identifier: Apache-2.0
// oxaq's peak memory against the size of the reply it prints: an endpoint
// on the loopback streams replies of 1 KiB to 256 MiB, and the peak resident
// size of each oxaq run is printed beside that of the smallest, measured in
// the same run. A reply held whole would need at least its own size.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/twofish.h"
#include "protocol/packet.h"

namespace {

// Accepts one connection, reads what comes for a moment, and sends a reply
// packet of `bytes` enciphered bytes: random bytes decipher to random text,
// cut into lines wherever a line feed falls, which is all oxaq needs.
void Serve(int listener, long bytes) {
  const int c = accept(listener, nullptr, nullptr);
  if (c < 0) return;
  char buf[65536];
  // The request is small; a short read takes it.
  if (read(c, buf, sizeof buf) <= 0) {
    close(c);
    return;
  }
  std::mt19937 rng(7);
  for (char& b : buf) b = static_cast<char>(rng());
  const uint32_t len = static_cast<uint32_t>(bytes);
  unsigned char head[4] = {static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
                           static_cast<unsigned char>(len >> 16),
                           static_cast<unsigned char>(len >> 24)};
  bool ok = write(c, head, 4) == 4;
  for (long sent = 0; ok && sent < bytes;) {
    const long n = bytes - sent < static_cast<long>(sizeof buf) ? bytes - sent : sizeof buf;
    const ssize_t w = write(c, buf, static_cast<size_t>(n));
    ok = w > 0;
    sent += w;
  }
  close(c);
}

struct Run {
  long peak_kib = -1;
  double seconds = 0;
  int status = -1;
};

Run RunOxaq(const char* binary, int port, long bytes, int listener) {
  std::thread endpoint(Serve, listener, bytes);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("OXA_PASSWORD", "bench", 1);
    const std::string p = std::to_string(port);
    execl(binary, binary, "-p", p.c_str(), "-t", "600", "GetInfo", static_cast<char*>(nullptr));
    _exit(127);
  }
  Run run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  endpoint.join();
  return run;
}

// Seconds to decipher bytes in one call, the reply held whole.
double DecipherWhole(long bytes) {
  String data;
  data.SetLength(static_cast<int>(bytes));
  std::memset(data.Data(), 'x', static_cast<size_t>(bytes));
  const CipherKey key(String("0123456789abcdef"));
  const auto start = std::chrono::steady_clock::now();
  const String plain = key.Decode(data);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return plain.Length() == bytes ? s : -1;
}

}  // namespace

// An argument names another oxaq to measure beside this build's, such as
// one that holds the reply whole.
int main(int argc, char** argv) {
  Twofish_initialise();
  const char* other = argc > 1 ? argv[1] : nullptr;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      listen(listener, 4) != 0) {
    std::perror("listen");
    return 1;
  }
  const int port = ntohs(a.sin_port);
  std::printf("%12s %14s %16s %10s %18s %6s %16s %10s\n", "reply", "peak RSS", "vs 1 KiB reply",
              "seconds", "decipher alone s", "exit", other ? "other's RSS" : "",
              other ? "other s" : "");
  long reference = -1;
  for (const long bytes : {1L << 10, 1L << 20, 16L << 20, 64L << 20, 256L << 20}) {
    const Run run = RunOxaq(OXAQ_BINARY, port, bytes, listener);
    if (reference < 0) reference = run.peak_kib;
    std::printf("%9ld KiB %10ld KiB %+12ld KiB %10.2f %18.2f %6d", bytes >> 10, run.peak_kib,
                run.peak_kib - reference, run.seconds, DecipherWhole(bytes), run.status);
    if (other != nullptr) {
      const Run theirs = RunOxaq(other, port, bytes, listener);
      std::printf(" %12ld KiB %10.2f", theirs.peak_kib, theirs.seconds);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  close(listener);
  return 0;
}
