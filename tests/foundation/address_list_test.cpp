// SPDX-License-Identifier: Apache-2.0
#include "foundation/address_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/text.h"

namespace {

std::vector<std::string> Unreadable(const std::string& list) {
  std::vector<std::string> out;
  for (const String& entry : UnreadableAddressEntries(S(list))) out.push_back(Str(entry));
  return out;
}

TEST(AddressListTest, NamesTheEntriesTheReaderCannotTake) {
  struct Case {
    const char* list;
    std::vector<std::string> unreadable;
  };
  const Case cases[] = {
      {"", {}},
      {"127.0.0.1", {}},
      {"10.0.0.1-10.0.0.9,192.168.1.5", {}},
      {"10.1", {}},  // inet_addr's short form
      {" 10.0.0.1 , 10.0.0.2 -10.0.0.3\r\n", {}},
      {",,10.0.0.1,,", {}},
      {"1.1.1.1-1.1.1.5-2.2.2.2", {}},  // a second '-' ends the range like a ','
      {"300.1.1.1,10.0.0.5", {"300.1.1.1"}},
      {"255.255.255.255", {"255.255.255.255"}},
      {"0.0.0.0,10.0.0.5", {"0.0.0.0"}},  // reads as the end of the list
      {"10.0.0.1-300.0.0.1", {"10.0.0.1-300.0.0.1"}},
      {"127.0.0.1 10.0.0.5", {"127.0.0.1 10.0.0.5"}},  // joined once the blank goes
      {"host.invalid,10.0.0.1x, 10.0.0.0/8 ", {"host.invalid", "10.0.0.1x", "10.0.0.0/8"}},
      {"-", {"-"}},
      {"10.0.0.08", {"10.0.0.08"}},        // 08 is no octal number
      {"1.1.1.1-", {}},                    // a '-' ending the list is dropped
      {"1.1.1.1-,2.2.2.2", {"1.1.1.1-"}},  // but before a ',' it opens an empty range end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.list)));
    EXPECT_EQ(Unreadable(c.list), c.unreadable);
  }
}

TEST(AddressListTest, DottedAddressIsTheFormPeersAreWrittenIn) {
  struct Case {
    const char* text;
    int dotted;
  };
  const Case cases[] = {
      {"127.0.0.1", 1}, {"0.0.0.0", 1},  {"255.255.255.255", 1}, {"010.0.0.1", 0}, {"10.1", 0},
      {"256.1.1.1", 0}, {"1.2.3.4 ", 0}, {"1.2.3.4.5", 0},       {"", 0},          {"localhost", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsDottedAddress(String(c.text)), c.dotted);
  }
}

}  // namespace
