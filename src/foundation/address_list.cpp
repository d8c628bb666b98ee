// SPDX-License-Identifier: Apache-2.0
#include "foundation/address_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Handles address lists along two paths. IPv4 items are consumed by a cursor that ReadAddressItem
// moves through the text, while IPv6 entries are cut out whole at the separators and parsed one at
// a time. WithoutIpv6Entries prepares a mixed list for the first path, and Ipv6EntryAdmits
// searches it by the second. UnreadableAddressEntries tests each entry with the same readers.
// Positions are 1-based, and no state is kept between calls.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// 1-based position of the first ',' or '-' at or after from, or Length() + 1.
int EndOfAddress(const String& s, int from) {
  int i = from;
  while (i <= s.Length() && s[i] != ',' && s[i] != '-') ++i;
  return i;
}

String InvalidAddress(const String& text) {
  return String("Invalid IP address (") + text + ") specified";
}

// Whether the reader takes all of entry (list characters only) without a fault.
bool ReadsWhole(const String& entry) {
  int pos = 1;
  while (pos <= entry.Length()) {
    unsigned first, last;
    String msg;
    ReadAddressItem(entry, pos, first, last, msg);
    if (first == 0 || msg.Length() > 0) return false;
  }
  return true;
}

// Calls each(entry) for every separator-separated entry of list, blanks
// around it removed; stops when each returns false.
template <typename Each>
void ForEachEntry(const String& list, char separator, Each each) {
  int start = 1;
  // The bound is one past the end so that an empty entry after a last separator is seen too: "a,"
  // gives "a" and "".
  while (start <= list.Length() + 1) {
    int end = start;
    while (end <= list.Length() && list[end] != separator) ++end;
    int from = start;
    int to = end;
    while (from < to && IsBlank(list[from])) ++from;
    while (to > from && IsBlank(list[to - 1])) --to;
    if (!each(list.Copy(from, to - from), end <= list.Length())) return;
    start = end + 1;
  }
}

}  // namespace

int islistsetchar(char c) {
  return IsDigit(c) || c == ',' || c == '-' || c == '.' ? 1 : 0;
}

int ReadListAddress(const String& text, unsigned& out) {
  String z = text;
  const in_addr_t a = inet_addr(z.SetZero().Data());
  if (a == INADDR_NONE) return 0;
  out = a;
  return 1;
}

void ReadAddressItem(const String& s, int& pos, unsigned& first, unsigned& last, String& msg) {
  first = 0;
  last = 0;
  int start = pos;
  while (start <= s.Length() && !IsDigit(s[start])) ++start;
  if (start > s.Length()) return;

  int end = EndOfAddress(s, start);
  const String first_text = s.Copy(start, end - start);
  unsigned a;
  if (!ReadListAddress(first_text, a)) {
    msg = InvalidAddress(first_text);
    return;
  }
  first = ntohl(a);

  if (end < s.Length() && s[end] == '-') {
    const int range_end = EndOfAddress(s, end + 1);
    const String last_text = s.Copy(end + 1, range_end - end - 1);
    if (ReadListAddress(last_text, a)) {
      last = ntohl(a);
    } else {
      // first stays set and last stays 0, which looks like a single address, so a caller has to
      // check msg as well.
      msg = InvalidAddress(last_text);
    }
    end = range_end;
  }
  pos = end + 1;
}

std::vector<String> UnreadableAddressEntries(const String& list) {
  std::vector<String> faults;
  ForEachEntry(list, ',', [&faults](const String& entry, bool comma_follows) {
    if (entry.Length() == 0) return true;
    if (IsIpv6Entry(entry)) {
      IpAddress net;
      int bits;
      if (!ReadIpv6Entry(entry, net, bits)) faults.push_back(entry);
      return true;
    }
    // The reader drops every other byte of the whole list; blanks are the
    // only ones an administrator writes on purpose.
    String kept;
    bool foreign = false;
    for (int i = 1; i <= entry.Length(); ++i) {
      if (islistsetchar(entry[i])) {
        kept += entry[i];
      } else if (!IsBlank(entry[i])) {
        foreign = true;
      }
    }
    // The ',' that follows in the list matters: it makes a '-' at the end of
    // the entry a range without an end.
    if (comma_follows) kept += ',';
    if (foreign || !ReadsWhole(kept)) faults.push_back(entry);
    return true;
  });
  return faults;
}

int IsDottedAddress(const String& text) {
  String z = text;
  in_addr a;
  if (inet_pton(AF_INET, z.SetZero().Data(), &a) != 1) return 0;
  char back[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &a, back, sizeof back) == nullptr) return 0;
  // Comparing with the text written back accepts the canonical spelling alone.
  return text == back ? 1 : 0;
}

int IsIpv6Entry(const String& entry) {
  return entry.Pos(':') > 0 ? 1 : 0;
}

int ReadIpv6Entry(const String& entry, IpAddress& net, int& bits) {
  String text = entry;
  text.Trim();
  int length = 128;
  const int slash = text.Pos('/');
  if (slash > 0) {
    const String digits = text.Copy(slash + 1, text.Length() - slash);
    // At most three digits keep length below 1000, so the sum cannot overflow before the check
    // against 128.
    if (digits.Length() < 1 || digits.Length() > 3) return 0;
    length = 0;
    for (int i = 1; i <= digits.Length(); ++i) {
      if (!IsDigit(digits[i])) return 0;
      length = length * 10 + (digits[i] - '0');
    }
    if (length > 128) return 0;
    text = text.Copy(1, slash - 1);
  }
  IpAddress a;
  if (!ParseIpAddress(text, a) || a.family != IpAddress::kV6 || a.IsMappedIpv4()) return 0;
  net = a;
  bits = length;
  return 1;
}

String WithoutIpv6Entries(const String& list) {
  if (list.Pos(':') == 0) return list;
  String out;
  int start = 1;
  while (start <= list.Length()) {
    int end = start;
    while (end <= list.Length() && list[end] != ',') ++end;
    const String entry = list.Copy(start, end - start);
    if (!IsIpv6Entry(entry)) out += entry;
    if (end <= list.Length()) out += ',';
    start = end + 1;
  }
  return out;
}

int Ipv6EntryAdmits(const IpAddress& addr, const String& list, char separator, String& msg) {
  if (addr.family != IpAddress::kV6) return 0;
  int admitted = 0;
  ForEachEntry(list, separator, [&](const String& entry, bool) {
    if (!IsIpv6Entry(entry)) return true;
    IpAddress net;
    int bits;
    if (!ReadIpv6Entry(entry, net, bits)) {
      if (msg.Length() == 0) msg = InvalidAddress(entry);
      return true;
    }
    admitted = InPrefix(addr, net, bits);
    // Stops at the first match; entries after it are not read and cannot set msg.
    return !admitted;
  });
  return admitted;
}
