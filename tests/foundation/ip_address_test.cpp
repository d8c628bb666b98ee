// SPDX-License-Identifier: Apache-2.0
#include "foundation/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <unordered_set>

#include "tests/support/text.h"

namespace {

// Covers the IP address type from end to end: reading text, writing the recommended text, taking
// the peer out of a socket structure, comparing and hashing, and matching prefixes. Most tests
// build their addresses with the helper here, which reports a failed parse along with its text and
// then lets the test go on. IPv4 and IPv6 values stay apart throughout, except that an IPv4 peer
// seen through an IPv6 socket is turned back into plain IPv4.
IpAddress Parsed(const char* text) {
  IpAddress a;
  EXPECT_EQ(ParseIpAddress(String(text), a), 1) << text;
  return a;
}

// Written forms and the RFC 5952 text (section 4 and its examples).
TEST(IpAddressTest, FormatsInTheRecommendedText) {
  struct Case {
    const char* written;
    const char* text;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::1", "::1"},
      {"::", "::"},
      {"[::1]", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:0db8::0001", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longer run
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"fe80::", "fe80::"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"0:0:0:0:0:0:0:8", "::8"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(Str(Parsed(c.written).Text()), c.text);
    // Round trip: the expected text is parsed again and must equal the address from the written
    // form, so shortening the zeros loses nothing.
    IpAddress back;
    ASSERT_EQ(ParseIpAddress(String(c.text), back), 1);
    EXPECT_TRUE(back == Parsed(c.written)) << "the text reads back as the same address";
  }
  // A default address belongs to no family and has empty text.
  EXPECT_EQ(Str(IpAddress().Text()), "");
}

TEST(IpAddressTest, RefusesWhatIsNoWholeAddress) {
  // Longer than the 45 characters an IPv6 address can take in text. It is a named string because
  // the table below keeps a pointer into it.
  const std::string too_long(60, '1');
  const char* refused[] = {
      "",          "10.1",      "010.0.0.1", "1.2.3.4 ",          " ::1", "[1.2.3.4]",
      "[::1",      "::1]",      "[]",        "1:2:3:4:5:6:7:8:9", "::g",  "fe80::1%lo",
      "localhost", "1.2.3.4/8", "::1/128",   too_long.c_str(),
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    IpAddress a = IpAddress::V4(htonl(0x01020304));
    EXPECT_EQ(ParseIpAddress(String(text), a), 0);
    EXPECT_EQ(a.V4Address(), htonl(0x01020304)) << "out is left alone";
  }
  String with_nul("::1");
  // The NUL is added by length and becomes part of the string. A parser that stopped at it would
  // see only "::1" and accept the text.
  with_nul.AddData("\0", 1);
  IpAddress a;
  EXPECT_EQ(ParseIpAddress(with_nul, a), 0);
}

TEST(IpAddressTest, APeerOnADualStackSocketIsTheIpv4AddressItIs) {
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
  const IpAddress caller =
      AddressOfSocket(reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped);
  EXPECT_EQ(caller.family, IpAddress::kV4);
  EXPECT_EQ(Str(caller.Text()), "127.0.0.1");
  EXPECT_TRUE(caller == Parsed("127.0.0.1"));

  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "::1", &six.sin6_addr), 1);
  EXPECT_EQ(Str(AddressOfSocket(reinterpret_cast<const sockaddr*>(&six), sizeof six).Text()),
            "::1");

  sockaddr_in four{};
  four.sin_family = AF_INET;
  four.sin_addr.s_addr = inet_addr("10.9.8.7");
  EXPECT_EQ(Str(AddressOfSocket(reinterpret_cast<const sockaddr*>(&four), sizeof four).Text()),
            "10.9.8.7");
  // The family says IPv6, but the length is that of sockaddr_in, 16 bytes, and the IPv6 address
  // runs from byte 8 to byte 24. The result has to be no address, not one read past the given
  // length.
  EXPECT_TRUE(AddressOfSocket(reinterpret_cast<const sockaddr*>(&six), sizeof four).IsNone())
      << "a length too short for the family";
  sockaddr_storage unix_family{};
  unix_family.ss_family = AF_UNIX;
  EXPECT_TRUE(AddressOfSocket(reinterpret_cast<const sockaddr*>(&unix_family), sizeof unix_family)
                  .IsNone());
}

TEST(IpAddressTest, FamiliesNeverMeet) {
  // 0.0.0.1 and ::1 share their first bytes' zeros; neither is the other.
  EXPECT_FALSE(Parsed("0.0.0.1") == Parsed("::1"));
  EXPECT_FALSE(Parsed("0.0.0.0") == Parsed("::"));
  // A prefix of 0 bits matches every address of its own family and none of the other.
  EXPECT_EQ(InPrefix(Parsed("10.0.0.1"), Parsed("::"), 0), 0);
  EXPECT_EQ(InPrefix(Parsed("::1"), Parsed("0.0.0.0"), 0), 0);
  // Addresses that differ only past the first four bytes are told apart.
  std::unordered_set<IpAddress, IpAddressHash> seen;
  seen.insert(Parsed("2001:db8::1"));
  seen.insert(Parsed("2001:db8::2"));
  seen.insert(Parsed("32.1.13.184"));  // 2001:0db8 as dotted
  EXPECT_EQ(seen.size(), 3u);
}

TEST(IpAddressTest, PrefixesMatchTheirLeadingBits) {
  struct Case {
    const char* addr;
    const char* net;
    int bits;
    int in;
  };
  // The /33 rows test a prefix ending inside a byte: four whole bytes, then the top bit of the
  // fifth. In 2001:db8:8000:: that bit is set, so it lies outside 2001:db8::/33, while
  // 2001:db8:7fff:: has it clear and lies inside.
  const Case cases[] = {
      {"2001:db8::1", "2001:db8::", 32, 1},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "2001:db8::", 32, 1},  // the last address
      {"2001:db9::", "2001:db8::", 32, 0},                              // the one after it
      {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", "2001:db8::", 32, 0},  // the one before
      {"2001:db8::1", "2001:db8::1", 128, 1},
      {"2001:db8::2", "2001:db8::1", 128, 0},
      {"ffff::", "::", 0, 1},
      {"::", "::", 0, 1},
      {"2001:db8:8000::1", "2001:db8:8000::", 33, 1},  // a bit inside a byte
      {"2001:db8::", "2001:db8:8000::", 33, 0},
      {"2001:db8:8000::", "2001:db8::", 33, 0},
      {"2001:db8:7fff::", "2001:db8::", 33, 1},
      {"2001:db8::1", "2001:db8::ff", 120, 1},  // the host bits of the entry do not count
      {"10.0.0.255", "10.0.0.0", 24, 1},
      {"10.0.1.0", "10.0.0.0", 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.addr) + " in " + c.net + "/" + std::to_string(c.bits));
    EXPECT_EQ(InPrefix(Parsed(c.addr), Parsed(c.net), c.bits), c.in);
  }
}

}  // namespace
