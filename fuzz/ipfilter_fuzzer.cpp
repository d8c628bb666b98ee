// A hostile address list for IPAllowed: any list, any caller. The numeric
// and the dotted forms must agree, and an address always admits itself.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/ostring.h"
#include "net/ipfilter.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 8192) return 0;
  uint32_t addr;
  std::memcpy(&addr, data, sizeof addr);
  String list;
  list.AddData(reinterpret_cast<const char*>(data + 4), static_cast<int>(size - 4));

  String msg;
  const int numeric = IPAllowed(addr, list, msg);
  Check(numeric == 0 || numeric == 1, "IPAllowed is not 0 or 1");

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

  unsigned first, last;
  String rest = list;
  for (int guard = 0; guard <= list.Length(); ++guard) {
    const int before = rest.Length();
    getitem(rest, first, last, msg2);
    if (first == 0) break;
    Check(rest.Length() < before, "getitem took nothing off the list");
  }
  return 0;
}
