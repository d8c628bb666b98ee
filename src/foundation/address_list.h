// SPDX-License-Identifier: Apache-2.0
// Reading the addresses of the settings: address lists of single addresses
// and inclusive ranges separated by commas ("10.0.0.1-10.0.0.9,192.168.1.5"),
// as manageaddr and updateaddr hold them, and the whole dotted addresses of
// the connection filter. Pure functions over text; thread-safe.
#ifndef OXA_FOUNDATION_ADDRESS_LIST_H_
#define OXA_FOUNDATION_ADDRESS_LIST_H_

#include <vector>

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
// the reader above cannot take as written: an address it cannot convert
// (0.0.0.0 included, which ends a list), or bytes that are no list characters
// and would be dropped before reading. Empty entries are not faults.
std::vector<String> UnreadableAddressEntries(const String& list);

// 1 when text is an IPv4 address exactly as a connection's peer is written:
// four decimal parts without leading zeros.
int IsDottedAddress(const String& text);

#endif  // OXA_FOUNDATION_ADDRESS_LIST_H_
