#include "net/ipfilter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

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

void getitem(String& rest, unsigned& first, unsigned& last, String& msg) {
  first = 0;
  last = 0;
  int start = 1;
  while (start <= rest.Length() && !IsDigit(rest[start])) ++start;
  if (start > rest.Length()) return;

  int end = EndOfAddress(rest, start);
  const String first_text = rest.Copy(start, end - start);
  in_addr_t a;
  if (!ConvertAddress(first_text, a)) {
    msg = InvalidAddress(first_text);
    return;
  }
  first = ntohl(a);

  if (end < rest.Length() && rest[end] == '-') {
    const int range_end = EndOfAddress(rest, end + 1);
    const String last_text = rest.Copy(end + 1, range_end - end - 1);
    if (ConvertAddress(last_text, a)) {
      last = ntohl(a);
    } else {
      msg = InvalidAddress(last_text);
    }
    end = range_end;
  }
  // The item and the byte that ended it.
  rest.Delete(1, end);
}

int IPAllowed(unsigned addr, const String& list, String& msg) {
  msg = "";
  const unsigned host = ntohl(addr);

  String rest;
  for (int i = 1; i <= list.Length(); ++i) {
    if (islistsetchar(list[i])) rest += list[i];
  }

  int allowed = 0;
  while (!allowed) {
    unsigned first, last;
    getitem(rest, first, last, msg);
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
