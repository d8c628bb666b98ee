// SPDX-License-Identifier: Apache-2.0
#include "net/ipfilter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/text.h"

namespace {

// Table-driven tests check IP allow lists at three levels: the character filter islistsetchar,
// getitem, which takes one address or range off the front of a list, and IPAllowed, which decides
// whether a caller's address is on the list. Rows of the IPAllowed table go through both its text
// and its numeric form, which must agree on result and message. Addresses are compared in host
// byte order, so Host converts inet_addr's network-order value before it is compared with what
// getitem returns.
unsigned Host(const char* dotted) {
  return ntohl(inet_addr(dotted));
}

struct AllowCase {
  const char* list;
  const char* addr;
  int allowed;
  const char* msg;
};

void CheckAllowed(const AllowCase& c) {
  SCOPED_TRACE(testing::Message() << "list '" << c.list << "', address " << c.addr);
  // Starting from "stale" lets the rows with an empty msg prove that IPAllowed clears the text
  // when it has nothing to report.
  String msg("stale");
  EXPECT_EQ(IPAllowed(c.addr, String(c.list), msg), c.allowed);
  EXPECT_EQ(Str(msg), c.msg);
  // The same through the socket layer's form.
  String msg2("stale");
  // inet_addr's value goes in unconverted, in network byte order; Host's result would have its
  // octets swapped on a little-endian machine.
  EXPECT_EQ(IPAllowed(static_cast<unsigned>(inet_addr(c.addr)), String(c.list), msg2), c.allowed);
  EXPECT_EQ(Str(msg2), c.msg);
}

TEST(IPAllowedTest, ListsOfAddressesAndRanges) {
  const AllowCase cases[] = {
      {"127.0.0.1", "127.0.0.1", 1, ""},
      {"127.0.0.1", "127.0.0.2", 0, ""},
      {"127.0.0.1", "10.0.0.1", 0, ""},
      {"10.0.0.1-10.0.0.9,192.168.1.5", "10.0.0.5", 1, ""},
      {"10.0.0.1-10.0.0.9,192.168.1.5", "192.168.1.5", 1, ""},
      {"10.0.0.1-10.0.0.9,192.168.1.5", "10.0.0.10", 0, ""},
      {"10.0.0.1-10.0.0.9,192.168.1.5", "10.0.0.1", 1, ""},
      {"10.0.0.1-10.0.0.9,192.168.1.5", "10.0.0.9", 1, ""},
      {"10.0.0.1-10.0.0.9,192.168.1.5", "10.0.0.0", 0, ""},
      {"10.0.0.9-10.0.0.1", "10.0.0.5", 1, ""},
      {"10.0.0.9-10.0.0.1", "10.0.0.10", 0, ""},
      // Compared as host-order numbers, so a range may span octets.
      {"10.0.0.250-10.0.1.5", "10.0.1.2", 1, ""},
      {"127.0.0.1, 10.0.0.5", "127.0.0.1", 1, "Illegal character ( ) specified"},
      {"127.0.0.1, 10.0.0.5", "10.0.0.5", 1, "Illegal character ( ) specified"},
      {"127.0.0.1 10.0.0.5", "127.0.0.1", 0, "Invalid IP address (127.0.0.110.0.0.5) specified"},
      {"127.0.0.1 10.0.0.5", "10.0.0.5", 0, "Invalid IP address (127.0.0.110.0.0.5) specified"},
      {"300.1.1.1,10.0.0.5", "10.0.0.5", 0, "Invalid IP address (300.1.1.1) specified"},
      {"10.0.0.5,300.1.1.1", "10.0.0.5", 1, ""},
      {"10.1", "10.0.0.1", 1, ""},
      {"10.1.2", "10.1.0.2", 1, ""},
      {"167772161", "10.0.0.1", 1, ""},
      {"010.0.0.1", "8.0.0.1", 1, ""},
      {"010.0.0.1", "10.0.0.1", 0, ""},
      {"", "10.0.0.1", 0, ""},
      {"none", "10.0.0.1", 0, "Illegal character (n) specified"},
      {"0.0.0.0,10.0.0.5", "10.0.0.5", 0, ""},
      {"255.255.255.255", "10.0.0.5", 0, "Invalid IP address (255.255.255.255) specified"},
      {"1.1.1.1-1.1.1.5-2.2.2.2", "1.1.1.3", 1, ""},
      {"1.1.1.1-1.1.1.5-2.2.2.2", "2.2.2.2", 1, ""},
      {"1.1.1.1-1.1.1.5-2.2.2.2", "2.2.2.1", 0, ""},
      {"10.0.0.1-", "10.0.0.1", 1, ""},
      {"10.0.0.1-", "10.0.0.2", 0, ""},
      {"10.0.0.1-300.0.0.1,10.0.0.7", "10.0.0.1", 1, "Invalid IP address (300.0.0.1) specified"},
      {"10.0.0.1-300.0.0.1,10.0.0.7", "10.0.0.5", 0, "Invalid IP address (300.0.0.1) specified"},
      {"10.0.0.1-300.0.0.1,10.0.0.7", "10.0.0.7", 1, "Invalid IP address (300.0.0.1) specified"},
      {"10.0.0.1-,10.0.0.7", "10.0.0.7", 1, "Invalid IP address () specified"},
      {",,10.0.0.7,,", "10.0.0.7", 1, ""},
      {"10.0.0.1\r\n10.0.0.7", "10.0.0.7", 0, "Invalid IP address (10.0.0.110.0.0.7) specified"},
  };
  for (const AllowCase& c : cases) CheckAllowed(c);
}

TEST(IPAllowedTest, UnreadableCallerAddressLeavesMessageAlone) {
  for (const char* addr : {"abc", "255.255.255.255", "1.2.3.4.5", ""}) {
    SCOPED_TRACE(addr);
    String msg("untouched");
    // The list holds "abc", which would raise a message if it were read; the untouched text shows
    // that the caller's address is checked first.
    EXPECT_EQ(IPAllowed(addr, String("1.2.3.4,abc"), msg), 0);
    EXPECT_EQ(Str(msg), "untouched");
  }
  String msg("untouched");
  EXPECT_EQ(IPAllowed(static_cast<const char*>(nullptr), String("1.2.3.4"), msg), 0);
  EXPECT_EQ(Str(msg), "untouched");
}

TEST(IPAllowedTest, IllegalCharacterMayBeAnyByte) {
  String list("10.0.0.7");
  list += '\0';
  String msg;
  EXPECT_EQ(IPAllowed("10.0.0.7", list, msg), 1);
  // The length is explicit because the text holds a NUL: 19 bytes before it, the NUL itself and 11
  // after it make 31.
  EXPECT_EQ(Str(msg), std::string("Illegal character (\0) specified", 31));
}

TEST(GetItemTest, TakesOneItemOffTheFront) {
  struct Case {
    const char* rest;
    unsigned first;
    unsigned last;
    // When no first address can be read the list comes back unchanged, so a caller that loops must
    // stop on a first of 0.
    const char* after;
    const char* msg;
  } const cases[] = {
      {"1.2.3.4,5.6.7.8", Host("1.2.3.4"), 0, "5.6.7.8", ""},
      {"1.2.3.4-1.2.3.9,5.6.7.8", Host("1.2.3.4"), Host("1.2.3.9"), "5.6.7.8", ""},
      {"1.2.3.4-1.2.3.9-5.6.7.8", Host("1.2.3.4"), Host("1.2.3.9"), "5.6.7.8", ""},
      {"1.2.3.4", Host("1.2.3.4"), 0, "", ""},
      {"1.2.3.4-", Host("1.2.3.4"), 0, "", ""},
      {",-.1.2.3.4,x", Host("1.2.3.4"), 0, "x", ""},
      {"1.2.3.4-9.9.9.999,5.6.7.8", Host("1.2.3.4"), 0, "5.6.7.8",
       "Invalid IP address (9.9.9.999) specified"},
      {"9.9.9.999,5.6.7.8", 0, 0, "9.9.9.999,5.6.7.8", "Invalid IP address (9.9.9.999) specified"},
      {",,-", 0, 0, ",,-", ""},
      {"", 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    String rest(c.rest);
    // 77 is in no row, so it shows that getitem sets both numbers even when it takes nothing.
    unsigned first = 77, last = 77;
    String msg;
    getitem(rest, first, last, msg);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(Str(rest), c.after);
    EXPECT_EQ(Str(msg), c.msg);
  }
}

TEST(ListCharTest, DigitsDotCommaAndDash) {
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const bool expected = (c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-';
    EXPECT_EQ(islistsetchar(static_cast<char>(c)), expected ? 1 : 0);
  }
}

}  // namespace
