// SPDX-License-Identifier: Apache-2.0
#include "net/ipfilter.h"

#include <arpa/inet.h>

#include <string>

void getitem(String& rest, unsigned& first, unsigned& last, String& msg) {
  int pos = 1;
  ReadAddressItem(rest, pos, first, last, msg);
  // The item and the byte that ended it.
  if (pos > 1) rest.Delete(1, pos - 1);
}

int IPAllowed(unsigned addr, const String& whole_list, String& msg) {
  msg = "";
  const unsigned host = ntohl(addr);
  const String list = WithoutIpv6Entries(whole_list);

  std::string kept;
  for (int i = 1; i <= list.Length(); ++i) {
    if (islistsetchar(list[i])) kept += list[i];
  }
  String rest;
  rest.CopyData(kept.data(), static_cast<int>(kept.size()));

  // Walked by position: taking items off the front one by one would make a
  // long list cost the square of its length.
  int pos = 1;
  int allowed = 0;
  while (!allowed) {
    unsigned first, last;
    ReadAddressItem(rest, pos, first, last, msg);
    if (first == 0) break;
    if (last == 0) {
      allowed = host == first;
    } else {
      const unsigned lo = first < last ? first : last;
      const unsigned hi = first < last ? last : first;
      allowed = host >= lo && host <= hi;
    }
  }

  if (msg.Length() == 0) {
    for (int i = 1; i <= list.Length(); ++i) {
      if (!islistsetchar(list[i])) {
        msg = String("Illegal character (") + list[i] + ") specified";
        break;
      }
    }
  }
  return allowed;
}

int IPAllowed(const char* addr, const String& list, String& msg) {
  unsigned a;
  if (addr == nullptr || !ReadListAddress(String(addr), a)) return 0;
  return IPAllowed(a, list, msg);
}

int IPAllowed(const IpAddress& addr, const String& list, String& msg) {
  msg = "";
  if (addr.family == IpAddress::kV4) return IPAllowed(addr.V4Address(), list, msg);
  return Ipv6EntryAdmits(addr, list, ',', msg);
}

int FilterAdmits(const String& admitted, const IpAddress& caller) {
  if (caller.family == IpAddress::kV6) {
    String ignored;
    return Ipv6EntryAdmits(caller, admitted, '\n', ignored);
  }
  if (caller.family != IpAddress::kV4) return 0;
  const String framed = String("\r\n") + caller.Text() + "\r\n";
  return admitted.Pos(framed) > 0 ? 1 : 0;
}
