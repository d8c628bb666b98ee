// SPDX-License-Identifier: Apache-2.0
// A hostile address list for the IPv6 forms: any list, any IPv6 caller, any
// prefix length. IPv4 entries never change an IPv6 caller's answer, nor IPv6
// entries an IPv4 caller's; a caller is inside every prefix of its own
// address, however written, and the address just past the prefix is not;
// the connection filter's reader agrees with the lists' reader; an entry
// read back from its own text is the same entry; a list the configuration
// check passes names no unreadable IPv6 entry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/address_list.h"
#include "foundation/ip_address.h"
#include "foundation/ostring.h"
#include "fuzz/check.h"
#include "net/ipfilter.h"

namespace {

String Of(const std::string& s) {
  String out;
  out.AddData(s.data(), static_cast<int>(s.size()));
  return out;
}

std::string Std(const String& s) {
  return s.Length() > 0 ? std::string(s.Data(), static_cast<size_t>(s.Length())) : std::string();
}

// The entries of list between its commas that do (or do not) hold a ':'.
std::string EntriesOf(const std::string& list, bool ipv6) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(',', start);
    const std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
    if ((entry.find(':') != std::string::npos) == ipv6) out += entry + ",";
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// addr with bit (0 = the highest) flipped.
IpAddress Flipped(const IpAddress& addr, int bit) {
  IpAddress out = addr;
  out.bytes[bit / 8] = static_cast<uint8_t>(out.bytes[bit / 8] ^ (0x80 >> (bit % 8)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17 || size > 8192) return 0;
  uint8_t bytes[16];
  std::memcpy(bytes, data, sizeof bytes);
  const IpAddress caller = IpAddress::V6(bytes);
  const int bits = data[16] % 129;
  const std::string list(reinterpret_cast<const char*>(data + 17), size - 17);

  String msg;
  const int allowed = IPAllowed(caller, Of(list), msg);
  Check(allowed == 0 || allowed == 1, "IPAllowed is not 0 or 1");
  String ignored;
  Check(IPAllowed(caller, Of(EntriesOf(list, true)), ignored) == allowed,
        "an IPv4 entry changed an IPv6 caller's answer");
  uint32_t v4;
  std::memcpy(&v4, bytes, sizeof v4);
  const IpAddress v4_caller = IpAddress::V4(v4);
  Check(IPAllowed(v4_caller, Of(list), ignored) ==
            IPAllowed(v4_caller, Of(EntriesOf(list, false)), ignored),
        "an IPv6 entry changed an IPv4 caller's answer");
  if (UnreadableAddressEntries(Of(list)).empty()) {
    Check(msg.Length() == 0, "the check missed an IPv6 entry the reader refuses");
  }

  // The list as the connection filter's admitted text holds it.
  if (list.find_first_of("\r\n") == std::string::npos) {
    std::string admitted = "\r\n";
    for (char c : list) admitted += c == ',' ? std::string("\r\n") : std::string(1, c);
    admitted += "\r\n";
    Check(FilterAdmits(Of(admitted), caller) == allowed, "the filter and the lists disagree");
  }

  const std::string text = Std(caller.Text());
  const bool mapped = text.compare(0, 7, "::ffff:") == 0 && text.find('.') != std::string::npos;
  if (!mapped) {
    for (const std::string& own :
         {text, "[" + text + "]", text + "/128", text + "/" + std::to_string(bits)}) {
      Check(IPAllowed(caller, Of(own + "," + list), ignored) == 1, "a caller is outside its own");
      Check(IPAllowed(caller, Of(list + "," + own), ignored) == 1, "a last entry is skipped");
    }
    if (bits < 128) {
      const IpAddress past = Flipped(caller, bits);
      String no_msg;
      Check(IPAllowed(past, Of(text + "/" + std::to_string(bits + 1)), no_msg) == 0,
            "an address past the prefix is inside it");
      Check(IPAllowed(past, Of(text + "/" + std::to_string(bits)), no_msg) == 1,
            "an address inside the prefix is outside it");
    }
  }

  // Every entry that reads reads back the same from its own text.
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(',', start);
    const std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
    IpAddress net;
    int len = -1;
    if (ReadIpv6Entry(Of(entry), net, len)) {
      Check(len >= 0 && len <= 128 && net.family == IpAddress::kV6, "an entry out of range");
      IpAddress again;
      int len_again = -1;
      Check(ReadIpv6Entry(Of(Std(net.Text()) + "/" + std::to_string(len)), again, len_again) &&
                again == net && len_again == len,
            "an entry does not read back from its own text");
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}
