// SPDX-License-Identifier: Apache-2.0
// Address lists: single addresses and inclusive ranges separated by commas,
// such as "10.0.0.1-10.0.0.9,192.168.1.5", and IPv6 addresses and prefixes
// ("2001:db8::/32"). An entry of one family never matches a caller of the
// other. No shared state; thread-safe.
#ifndef OXA_NET_IPFILTER_H_
#define OXA_NET_IPFILTER_H_

#include "foundation/address_list.h"
#include "foundation/ostring.h"

// addr in network byte order. 1 when addr matches an IPv4 item of list. msg
// gets an empty text or a message about the first fault found in the list's
// IPv4 part.
int IPAllowed(unsigned addr, const String& list, String& msg);
// IPv4 callers as above; IPv6 callers against the IPv6 entries, msg naming
// the first of those that cannot be read. None matches nothing.
int IPAllowed(const IpAddress& addr, const String& list, String& msg);
// Whether the connection filter's admitted-address text ("\r\n" + entries,
// each followed by "\r\n") admits caller: an IPv4 caller equal to an entry
// byte for byte, an IPv6 caller within an IPv6 entry.
int FilterAdmits(const String& admitted, const IpAddress& caller);
// addr in dotted text; an unconvertible text gives 0 and leaves msg untouched.
int IPAllowed(const char* addr, const String& list, String& msg);
// Takes the next item off the front of rest; first/last in host byte order,
// 0 for none.
void getitem(String& rest, unsigned& first, unsigned& last, String& msg);

#endif  // OXA_NET_IPFILTER_H_
