// SPDX-License-Identifier: Apache-2.0
// The address of a caller or of a list entry, IPv4 or IPv6, as one small
// value: the family and 16 bytes. Pure functions; thread-safe.
#ifndef OXA_FOUNDATION_IP_ADDRESS_H_
#define OXA_FOUNDATION_IP_ADDRESS_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/ostring.h"

// Room for any text FormatIpAddress writes, the NUL included.
constexpr int kIpAddressTextMax = 48;

struct IpAddress {
  enum Family : uint8_t { kNone = 0, kV4 = 4, kV6 = 6 };

  uint8_t family = kNone;
  // IPv4: the first 4 bytes, network order, the rest 0. IPv6: all 16.
  uint8_t bytes[16] = {};

  // addr in network byte order.
  static IpAddress V4(uint32_t addr);
  static IpAddress V6(const uint8_t (&b)[16]);

  bool IsNone() const { return family == kNone; }
  // An IPv6 address of the form ::ffff:a.b.c.d, an IPv4 one in disguise.
  bool IsMappedIpv4() const;
  // The IPv4 address in network byte order; 0 for any other family.
  uint32_t V4Address() const;
  // The text FormatIpAddress gives.
  String Text() const;

  friend bool operator==(const IpAddress& a, const IpAddress& b) {
    return a.family == b.family && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
  }
  friend bool operator!=(const IpAddress& a, const IpAddress& b) { return !(a == b); }
};

struct IpAddressHash {
  size_t operator()(const IpAddress& a) const;
};

// The address of a socket address from accept or recvfrom. An IPv4 caller on
// a dual-stack socket (::ffff:a.b.c.d) is the IPv4 address it is. None for a
// family other than IPv4 and IPv6, or a length too short for its family.
IpAddress AddressOfSocket(const sockaddr* sa, socklen_t len);

// Writes addr into buf (at most len - 1 bytes and a NUL) and returns buf:
// dotted decimal for IPv4, the RFC 5952 form for IPv6 (lower case, no
// leading zeros, the longest run of two or more zero groups as "::", and
// ::ffff:a.b.c.d for a mapped address), "" for none.
char* FormatIpAddress(const IpAddress& addr, char* buf, int len);

// Reads text as an address: four decimal parts, or an IPv6 address,
// optionally in brackets ("[::1]"). No scope, no blanks, no short IPv4
// forms. 1 with out set, or 0 with out untouched.
[[nodiscard]] int ParseIpAddress(const String& text, IpAddress& out);

// 1 when the first prefix_bits bits of a and net agree and both are of the
// same family. REQUIRES: 0 <= prefix_bits <= 128 (32 for IPv4).
int InPrefix(const IpAddress& a, const IpAddress& net, int prefix_bits);

#endif  // OXA_FOUNDATION_IP_ADDRESS_H_
