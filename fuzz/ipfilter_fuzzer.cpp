// SPDX-License-Identifier: Apache-2.0
// A hostile address list for IPAllowed: any list, any caller. The numeric
// and the dotted forms must agree, an address always admits itself, and the
// answer is the one the list's IPv4 items give when taken off one by one. A
// list in which the configuration check finds nothing never trips the reader.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/ostring.h"
#include "fuzz/check.h"
#include "net/ipfilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 8192) return 0;
  uint32_t addr;
  std::memcpy(&addr, data, sizeof addr);
  String list;
  list.AddData(reinterpret_cast<const char*>(data + 4), static_cast<int>(size - 4));

  String msg;
  const int numeric = IPAllowed(addr, list, msg);
  Check(numeric == 0 || numeric == 1, "IPAllowed is not 0 or 1");
  if (UnreadableAddressEntries(list).empty()) {
    Check(msg.Pos("Invalid IP address") != 1, "the check missed an entry the reader refuses");
  }

  in_addr a;
  a.s_addr = addr;
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  String msg2;
  // inet_addr cannot tell 255.255.255.255 from a failure.
  if (addr != 0xFFFFFFFFu) {
    Check(IPAllowed(dotted, list, msg2) == numeric, "dotted and numeric forms disagree");
  }
  if (addr != 0 && addr != 0xFFFFFFFFu) {
    Check(IPAllowed(addr, String(dotted), msg2) == 1, "an address does not admit itself");
    Check(IPAllowed(addr, String(dotted) + "," + list, msg2) == 1, "a first item is skipped");
  }

  // IPAllowed must be what taking items off the list one by one gives, once
  // the entries holding a ':' (IPv6 ones, never read as IPv4) are gone.
  String ipv4_part;
  bool ipv6_entry = false;
  int entry_start = 1;
  for (int i = 1; i <= list.Length() + 1; ++i) {
    if (i <= list.Length() && list[i] != ',') {
      ipv6_entry = ipv6_entry || list[i] == ':';
      continue;
    }
    if (!ipv6_entry) ipv4_part += list.Copy(entry_start, i - entry_start);
    if (i <= list.Length()) ipv4_part += ',';
    entry_start = i + 1;
    ipv6_entry = false;
  }
  String rest;
  for (int i = 1; i <= ipv4_part.Length(); ++i) {
    if (islistsetchar(ipv4_part[i])) rest += ipv4_part[i];
  }
  const unsigned host = ntohl(addr);
  int byItems = 0;
  for (int guard = 0; guard <= ipv4_part.Length() && !byItems; ++guard) {
    unsigned first, last;
    const int before = rest.Length();
    getitem(rest, first, last, msg2);
    if (first == 0) break;
    Check(rest.Length() < before, "getitem took nothing off the list");
    const unsigned lo = last == 0 || first < last ? first : last;
    const unsigned hi = last == 0 ? first : (first < last ? last : first);
    byItems = host >= lo && host <= hi;
  }
  Check(byItems == numeric, "IPAllowed differs from its items");
  return 0;
}
