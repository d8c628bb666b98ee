#include "net/ipfilter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Network-order address of a dotted text as inet_addr reads it (short forms,
// octal parts); 0 when it cannot be read, 255.255.255.255 included.
int ConvertAddress(String text, in_addr_t& out) {
  const in_addr_t a = inet_addr(text.SetZero().Data());
  if (a == INADDR_NONE) return 0;
  out = a;
  return 1;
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

}  // namespace

int islistsetchar(char c) {
  return IsDigit(c) || c == ',' || c == '-' || c == '.' ? 1 : 0;
}

namespace {

// getitem on the text of s from position pos on; pos moves past the item and
// the byte that ended it, and stays where it was when no item was taken.
void ItemAt(const String& s, int& pos, unsigned& first, unsigned& last, String& msg) {
  first = 0;
  last = 0;
  int start = pos;
  while (start <= s.Length() && !IsDigit(s[start])) ++start;
  if (start > s.Length()) return;

  int end = EndOfAddress(s, start);
  const String first_text = s.Copy(start, end - start);
  in_addr_t a;
  if (!ConvertAddress(first_text, a)) {
    msg = InvalidAddress(first_text);
    return;
  }
  first = ntohl(a);

  if (end < s.Length() && s[end] == '-') {
    const int range_end = EndOfAddress(s, end + 1);
    const String last_text = s.Copy(end + 1, range_end - end - 1);
    if (ConvertAddress(last_text, a)) {
      last = ntohl(a);
    } else {
      msg = InvalidAddress(last_text);
    }
    end = range_end;
  }
  pos = end + 1;
}

}  // namespace

void getitem(String& rest, unsigned& first, unsigned& last, String& msg) {
  int pos = 1;
  ItemAt(rest, pos, first, last, msg);
  // The item and the byte that ended it.
  if (pos > 1) rest.Delete(1, pos - 1);
}

int IPAllowed(unsigned addr, const String& list, String& msg) {
  msg = "";
  const unsigned host = ntohl(addr);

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
    ItemAt(rest, pos, first, last, msg);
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
  in_addr_t a;
  if (addr == nullptr || !ConvertAddress(String(addr), a)) return 0;
  return IPAllowed(static_cast<unsigned>(a), list, msg);
}
