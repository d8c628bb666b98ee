// SPDX-License-Identifier: Apache-2.0
#include "foundation/address_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/text.h"

namespace {

// Table-driven checks of how address lists are read: which entries no reader can take, which text
// counts as a plain dotted address, how one IPv6 entry yields a net and a prefix length, and what
// is left for the IPv4 reader once the IPv6 entries are cut out. The tests share no state, and
// each walks its own table under a trace that names the failing row. The helper here turns the
// library's strings into std::string, in the order given, so that gtest can compare and print
// whole vectors.
std::vector<std::string> Unreadable(const std::string& list) {
  std::vector<std::string> out;
  for (const String& entry : UnreadableAddressEntries(S(list))) out.push_back(Str(entry));
  return out;
}

TEST(AddressListTest, NamesTheEntriesTheReaderCannotTake) {
  struct Case {
    const char* list;
    std::vector<std::string> unreadable;
  };
  const Case cases[] = {
      {"", {}},
      {"127.0.0.1", {}},
      {"10.0.0.1-10.0.0.9,192.168.1.5", {}},
      {"10.1", {}},  // inet_addr's short form
      {" 10.0.0.1 , 10.0.0.2 -10.0.0.3\r\n", {}},
      {",,10.0.0.1,,", {}},
      {"1.1.1.1-1.1.1.5-2.2.2.2", {}},  // a second '-' ends the range like a ','
      {"300.1.1.1,10.0.0.5", {"300.1.1.1"}},
      {"255.255.255.255", {"255.255.255.255"}},
      {"0.0.0.0,10.0.0.5", {"0.0.0.0"}},  // reads as the end of the list
      {"10.0.0.1-300.0.0.1", {"10.0.0.1-300.0.0.1"}},
      {"127.0.0.1 10.0.0.5", {"127.0.0.1 10.0.0.5"}},  // joined once the blank goes
      {"host.invalid,10.0.0.1x, 10.0.0.0/8 ", {"host.invalid", "10.0.0.1x", "10.0.0.0/8"}},
      {"-", {"-"}},
      {"10.0.0.08", {"10.0.0.08"}},        // 08 is no octal number
      {"1.1.1.1-", {}},                    // a '-' ending the list is dropped
      {"1.1.1.1-,2.2.2.2", {"1.1.1.1-"}},  // but before a ',' it opens an empty range end
      {"::1, 2001:db8::/32,[fe80::1],10.0.0.1", {}},
      {"2001:db8::zz,::1/129,::ffff:10.0.0.1,10.0.0.1:80",
       {"2001:db8::zz", "::1/129", "::ffff:10.0.0.1", "10.0.0.1:80"}},
      {"fe80::1-fe80::9", {"fe80::1-fe80::9"}},  // IPv6 has prefixes, no ranges
  };
  for (const Case& c : cases) {
    // PrintToString quotes and escapes the list, so the empty row and the one ending in "\r\n" can
    // still be told apart in a failure message.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.list)));
    EXPECT_EQ(Unreadable(c.list), c.unreadable);
  }
}

TEST(AddressListTest, DottedAddressIsTheFormPeersAreWrittenIn) {
  struct Case {
    const char* text;
    int dotted;
  };
  const Case cases[] = {
      {"127.0.0.1", 1}, {"0.0.0.0", 1},  {"255.255.255.255", 1}, {"010.0.0.1", 0}, {"10.1", 0},
      {"256.1.1.1", 0}, {"1.2.3.4 ", 0}, {"1.2.3.4.5", 0},       {"", 0},          {"localhost", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsDottedAddress(String(c.text)), c.dotted);
  }
}

TEST(AddressListTest, ReadsIpv6AddressesAndPrefixes) {
  struct Case {
    const char* entry;
    const char* net;  // nullptr: refused
    // An address without a prefix counts as a full 128 bits. Refused rows hold 0, which is not
    // compared.
    int bits;
  };
  const Case cases[] = {
      {"::1", "::1", 128},
      {" [::1] ", "::1", 128},
      {"2001:DB8::/32", "2001:db8::", 32},
      {"[2001:db8::]/32", "2001:db8::", 32},
      {"::/0", "::", 0},
      {"fe80::1/128", "fe80::1", 128},
      {"fe80::1/010", "fe80::1", 10},
      {"::1/129", nullptr, 0},
      {"::1/", nullptr, 0},
      {"::1/1000", nullptr, 0},
      {"::1/-1", nullptr, 0},
      {"::1/ 8", nullptr, 0},
      {"[::1/8]", nullptr, 0},
      {"::ffff:10.0.0.1", nullptr, 0},
      {"::ffff:0:0/96", nullptr, 0},
      {"10.0.0.1", nullptr, 0},
      {"fe80::1%lo", nullptr, 0},
      {"::1::2", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    IpAddress net;
    // -1 is no valid prefix length, so a successful read that forgot to set bits would fail the
    // comparison below.
    int bits = -1;
    const int read = ReadIpv6Entry(String(c.entry), net, bits);
    EXPECT_EQ(read, c.net != nullptr ? 1 : 0);
    // A wrong verdict has been reported by now; this check keeps a null c.net out of the string
    // comparison.
    if (read && c.net != nullptr) {
      EXPECT_EQ(Str(net.Text()), c.net);
      EXPECT_EQ(bits, c.bits);
    }
  }
}

TEST(AddressListTest, TheIpv4ReaderSeesNoIpv6Entry) {
  struct Case {
    const char* list;
    const char* ipv4_part;
  };
  const Case cases[] = {
      {"10.0.0.1-10.0.0.9,192.168.1.5", "10.0.0.1-10.0.0.9,192.168.1.5"},
      {"::1", ""},
      {"10.0.0.1,2001:db8::/32, 10.0.0.2", "10.0.0.1,, 10.0.0.2"},
      {"10.0.0.1-,::1", "10.0.0.1-,"},  // the ',' still ends the open range
      {",::1,", ",,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(Str(WithoutIpv6Entries(String(c.list))), c.ipv4_part);
  }
}

}  // namespace
