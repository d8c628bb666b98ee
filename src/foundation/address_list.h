// SPDX-License-Identifier: Apache-2.0
// Reading the addresses of the settings: address lists of single addresses
// and inclusive ranges separated by commas ("10.0.0.1-10.0.0.9,192.168.1.5"),
// as manageaddr and updateaddr hold them, and the whole dotted addresses of
// the connection filter. Beside them, any entry that holds a ':' is an IPv6
// address or prefix ("2001:db8::/32", "[fe80::1]"), read on its own and
// never by the IPv4 reader. Pure functions over text; thread-safe.
#ifndef OXA_FOUNDATION_ADDRESS_LIST_H_
#define OXA_FOUNDATION_ADDRESS_LIST_H_

#include <vector>

#include "foundation/ip_address.h"
#include "foundation/ostring.h"

// 1 for a byte an address list is made of: a digit, ',', '-' or '.'.
int islistsetchar(char c);

// Converts dotted text as inet_addr does (short forms, octal parts) into out,
// in network byte order. 0 when it cannot, 255.255.255.255 included.
[[nodiscard]] int ReadListAddress(const String& text, unsigned& out);

// Reads the item of s that starts at the first digit at or after 1-based pos.
// first and last receive its addresses in host byte order, last 0 for a
// single address; first is 0 when no digit is left or the first address is
// invalid. An invalid address sets msg. pos moves past the item and the byte
// that ended it, and stays where it was when no item was taken.
void ReadAddressItem(const String& s, int& pos, unsigned& first, unsigned& last, String& msg);

// The comma-separated entries of list, without their surrounding blanks, that
// the readers cannot take as written: an address the IPv4 reader cannot
// convert (0.0.0.0 included, which ends a list), bytes that are no list
// characters and would be dropped before reading, or an IPv6 entry that
// ReadIpv6Entry refuses. Empty entries are not faults.
std::vector<String> UnreadableAddressEntries(const String& list);

// 1 when text is an IPv4 address exactly as a connection's peer is written:
// four decimal parts without leading zeros.
int IsDottedAddress(const String& text);

// 1 when an entry of a list is an IPv6 one: it holds a ':'.
int IsIpv6Entry(const String& entry);

// Reads an IPv6 entry: an address, bare or in brackets, optionally followed
// by "/" and a prefix length of 0 to 128 in decimal; blanks around it are
// ignored. 1 with net and bits set (128 without a length), else 0. An
// IPv4-mapped address (::ffff:a.b.c.d) is refused: callers of that form are
// seen as IPv4, so the entry could match nobody.
[[nodiscard]] int ReadIpv6Entry(const String& entry, IpAddress& net, int& bits);

// list with every IPv6 entry between its commas emptied, the commas kept:
// the part of the list that the IPv4 reader reads.
String WithoutIpv6Entries(const String& list);

// 1 when an IPv6 entry of list, whose entries are separated by separator,
// admits addr (an IPv6 caller; 0 for any other). An entry that cannot be
// read admits nobody; the first such sets msg when msg is empty.
int Ipv6EntryAdmits(const IpAddress& addr, const String& list, char separator, String& msg);

#endif  // OXA_FOUNDATION_ADDRESS_LIST_H_
