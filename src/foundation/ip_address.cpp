// SPDX-License-Identifier: Apache-2.0
#include "foundation/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

void FormatDotted(const uint8_t* b, char* buf, int len) {
  std::snprintf(buf, static_cast<size_t>(len), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

void FormatV6(const uint8_t* b, char* buf, int len) {
  if (std::memcmp(b, kMappedPrefix, sizeof kMappedPrefix) == 0) {
    char dotted[16];
    FormatDotted(b + 12, dotted, sizeof dotted);
    std::snprintf(buf, static_cast<size_t>(len), "::ffff:%s", dotted);
    return;
  }
  unsigned group[8];
  for (int i = 0; i < 8; ++i) group[i] = (static_cast<unsigned>(b[2 * i]) << 8) | b[2 * i + 1];
  // The first of the longest runs of zero groups, when it is at least two long.
  int best = -1;
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (group[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && group[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  char out[kIpAddressTextMax];
  int n = 0;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out[n++] = ':';
      out[n++] = ':';
      i += best_len - 1;
      continue;
    }
    if (i > 0 && i != best + best_len) out[n++] = ':';
    n += std::snprintf(out + n, sizeof out - static_cast<size_t>(n), "%x", group[i]);
  }
  out[n] = '\0';
  std::snprintf(buf, static_cast<size_t>(len), "%s", out);
}

}  // namespace

IpAddress IpAddress::V4(uint32_t addr) {
  IpAddress a;
  a.family = kV4;
  std::memcpy(a.bytes, &addr, sizeof addr);
  return a;
}

IpAddress IpAddress::V6(const uint8_t (&b)[16]) {
  IpAddress a;
  a.family = kV6;
  std::memcpy(a.bytes, b, sizeof a.bytes);
  return a;
}

bool IpAddress::IsMappedIpv4() const {
  return family == kV6 && std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0;
}

uint32_t IpAddress::V4Address() const {
  if (family != kV4) return 0;
  uint32_t addr;
  std::memcpy(&addr, bytes, sizeof addr);
  return addr;
}

String IpAddress::Text() const {
  char text[kIpAddressTextMax];
  return String(FormatIpAddress(*this, text, sizeof text));
}

size_t IpAddressHash::operator()(const IpAddress& a) const {
  // FNV-1a over the family and the bytes.
  uint64_t h = 1469598103934665603ull ^ a.family;
  for (uint8_t b : a.bytes) h = (h ^ b) * 1099511628211ull;
  return static_cast<size_t>(h);
}

IpAddress AddressOfSocket(const sockaddr* sa, socklen_t len) {
  if (sa == nullptr) return IpAddress();
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in sin;
    std::memcpy(&sin, sa, sizeof sin);
    return IpAddress::V4(sin.sin_addr.s_addr);
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, sa, sizeof sin6);
    const uint8_t* b = sin6.sin6_addr.s6_addr;
    if (std::memcmp(b, kMappedPrefix, sizeof kMappedPrefix) == 0) {
      uint32_t v4;
      std::memcpy(&v4, b + 12, sizeof v4);
      return IpAddress::V4(v4);
    }
    uint8_t copy[16];
    std::memcpy(copy, b, sizeof copy);
    return IpAddress::V6(copy);
  }
  return IpAddress();
}

char* FormatIpAddress(const IpAddress& addr, char* buf, int len) {
  if (buf == nullptr || len <= 0) return buf;
  buf[0] = '\0';
  if (addr.family == IpAddress::kV4) FormatDotted(addr.bytes, buf, len);
  if (addr.family == IpAddress::kV6) FormatV6(addr.bytes, buf, len);
  return buf;
}

int ParseIpAddress(const String& text, IpAddress& out) {
  const int n = text.Length();
  if (n == 0 || n >= kIpAddressTextMax + 2) return 0;
  const char* p = text.Data();
  int from = 0;
  int to = n;
  if (p[0] == '[') {
    if (n < 2 || p[n - 1] != ']') return 0;
    from = 1;
    to = n - 1;
  }
  char z[kIpAddressTextMax + 2];
  std::memcpy(z, p + from, static_cast<size_t>(to - from));
  z[to - from] = '\0';
  if (std::strlen(z) != static_cast<size_t>(to - from)) return 0;
  in_addr v4;
  if (from == 0 && inet_pton(AF_INET, z, &v4) == 1) {
    out = IpAddress::V4(v4.s_addr);
    return 1;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, z, &v6) == 1) {
    uint8_t b[16];
    std::memcpy(b, v6.s6_addr, sizeof b);
    out = IpAddress::V6(b);
    return 1;
  }
  return 0;
}

int InPrefix(const IpAddress& a, const IpAddress& net, int prefix_bits) {
  if (a.family != net.family || a.family == IpAddress::kNone) return 0;
  const int whole = prefix_bits / 8;
  if (std::memcmp(a.bytes, net.bytes, static_cast<size_t>(whole)) != 0) return 0;
  const int rest = prefix_bits % 8;
  if (rest == 0) return 1;
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a.bytes[whole] & mask) == (net.bytes[whole] & mask) ? 1 : 0;
}
