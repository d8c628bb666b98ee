// SPDX-License-Identifier: Apache-2.0
// Address lists: single addresses and inclusive ranges separated by commas,
// such as "10.0.0.1-10.0.0.9,192.168.1.5". No shared state; thread-safe.
#ifndef OXA_NET_IPFILTER_H_
#define OXA_NET_IPFILTER_H_

#include "foundation/address_list.h"
#include "foundation/ostring.h"

// addr in network byte order. 1 when addr matches an item of list. msg gets
// an empty text or a message about the first fault found in the list.
int IPAllowed(unsigned addr, const String& list, String& msg);
// addr in dotted text; an unconvertible text gives 0 and leaves msg untouched.
int IPAllowed(const char* addr, const String& list, String& msg);
// Takes the next item off the front of rest; first/last in host byte order,
// 0 for none.
void getitem(String& rest, unsigned& first, unsigned& last, String& msg);

#endif  // OXA_NET_IPFILTER_H_
