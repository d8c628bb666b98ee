// SPDX-License-Identifier: Apache-2.0
#include "foundation/strlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/text.h"

namespace {

// Exercises TStrList from an empty list through growth, deletion and clearing, down to the
// assertions that stop bad indexes. Each test builds its own lists, so none depends on another
// having run. Contents copies a list into a vector of std::string, which lets a test compare
// order, bytes and count in one expectation.
std::vector<std::string> Contents(const TStrList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(Str(list[i]));
  return out;
}

TEST(StrListTest, StartsEmpty) {
  TStrList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(StrListTest, AddKeepsOrderAndBytes) {
  TStrList list;
  // The explicit length 3 keeps the byte after the NUL; built from the bare literal, the string
  // would end at "n".
  const std::vector<std::string> items = {"alpha", "", std::string("n\0l", 3), "beta"};
  for (const std::string& item : items) list.Add(S(item));
  EXPECT_EQ(Contents(list), items);
  const String empty = list[1];
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_EQ(empty.Data(), nullptr);
}

TEST(StrListTest, EntriesAreIndependentCopies) {
  TStrList list;
  String source("abc");
  list.Add(source).Add(source);
  // Source and read copy are both changed after the Add calls, so a buffer shared in either
  // direction would show as a wrong byte.
  source.Data()[0] = 'X';
  source += "def";
  String read = list[0];
  read.Data()[1] = 'Y';
  EXPECT_EQ(Str(list[0]), "abc");
  EXPECT_EQ(Str(list[1]), "abc");
}

TEST(StrListTest, GrowsIn128SlotSteps) {
  struct Row {
    int count;
    int capacity;
  };
  // Counts must ascend, because one list is carried from row to row and only grows. Capacity is
  // the count rounded up to a multiple of 128: 128 entries fit in one step, 129 need 256.
  const Row rows[] = {{1, 128}, {127, 128}, {128, 128}, {129, 256}, {256, 256}, {257, 384}};
  TStrList list;
  for (const Row& row : rows) {
    SCOPED_TRACE("count " + std::to_string(row.count));
    while (list.Count() < row.count) list.Add(S(std::to_string(list.Count())));
    EXPECT_EQ(list.Capacity(), row.capacity);
  }
  // Entries written before each reallocation survive it.
  for (int i = 0; i < list.Count(); ++i) ASSERT_EQ(Str(list[i]), std::to_string(i)) << i;
}

TEST(StrListTest, Delete) {
  struct Row {
    const char* name;
    int index;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"first", 0, {"b", "", "d"}},
      {"middle", 1, {"a", "", "d"}},
      {"empty entry", 2, {"a", "b", "d"}},
      {"last", 3, {"a", "b", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TStrList list;
    list.Add("a").Add("b").Add("").Add("d");
    list.Delete(row.index);
    EXPECT_EQ(Contents(list), row.want);
    EXPECT_EQ(list.Capacity(), 128);
  }
}

TEST(StrListTest, DeleteLastAndClear) {
  TStrList list;
  list.Add("a").Add("b");
  list.DeleteLast();
  EXPECT_EQ(Contents(list), std::vector<std::string>{"a"});
  list.DeleteLast();
  EXPECT_EQ(list.Count(), 0);
  // 200 entries need two growth steps, so Clear has to give up more than the first 128 slots.
  for (int i = 0; i < 200; ++i) list.Add("x");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
  list.Add("again");  // usable after Clear
  EXPECT_EQ(Contents(list), std::vector<std::string>{"again"});
}

TEST(StrListDeathTest, IndexOutOfRangeFailsAnAssertion) {
  TStrList list;
  list.Add("a").Add("b");
  EXPECT_DEATH(list[-1], "Assertion .0. failed");
  // Index 2 equals the count, the first position past the end.
  EXPECT_DEATH(list[2], "Assertion .0. failed");
  EXPECT_DEATH(list.Delete(2), "Assertion .0. failed");
  EXPECT_DEATH(list.Delete(-1), "Assertion .0. failed");
  TStrList empty;
  EXPECT_DEATH(empty[0], "Assertion .0. failed");
  EXPECT_DEATH(empty.DeleteLast(), "Assertion .0. failed");
}

}  // namespace
