// SPDX-License-Identifier: Apache-2.0
#include "foundation/ostring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/text.h"

namespace {

// Test-side bridges: tables hold std::string so that rows may carry NUL bytes
// and print readably on failure.
bool AllZero(const char* p, int n) {
  for (int i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// However an empty string is made, it has no buffer and Data() is null. The cast on nullptr
// selects the text constructor, while a literal 0 selects the one that takes a size.
TEST(StringAllocTest, EmptyFormsHaveNoBuffer) {
  const String forms[] = {String(), String(0), String(""),
                          String(static_cast<const char*>(nullptr)), String(String(""))};
  for (const String& s : forms) {
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Capacity(), 0);
    EXPECT_EQ(s.Data(), nullptr);
    EXPECT_FALSE(s.IsFixed());
  }
}

// The capacity is (size / 128 + 1) * 128: 127 gives 128, but 128 gives 256. Copying, appending to
// an empty string and constructing from text must agree on it.
TEST(StringAllocTest, CapacityIsNextMultipleOf128StrictlyAbove) {
  struct Row {
    int size;
    int capacity;
  };
  const Row rows[] = {{1, 128},   {127, 128}, {128, 256}, {129, 256},
                      {255, 256}, {256, 384}, {300, 384}};
  for (const Row& row : rows) {
    SCOPED_TRACE("size " + std::to_string(row.size));
    const std::string bytes(row.size, 'x');
    String copied;
    copied.CopyData(bytes.data(), row.size);
    EXPECT_EQ(copied.Capacity(), row.capacity);
    String added;
    added.AddData(bytes.data(), row.size);
    EXPECT_EQ(added.Capacity(), row.capacity);
    String constructed(bytes.c_str());
    EXPECT_EQ(constructed.Capacity(), row.capacity);
    EXPECT_FALSE(constructed.IsFixed());
  }
}

// The rule above applies when a buffer is allocated, not to each append: a 128-byte buffer is
// filled to its last byte before it grows. Operator [] counts from 1, so s[128] is the last 'a'
// and s[129] the new byte.
TEST(StringAllocTest, AppendingByteByByteUsesTheWholeSlack) {
  String s;
  s.AddChar('a');
  EXPECT_EQ(s.Capacity(), 128);
  while (s.Length() < 128) s += 'a';
  EXPECT_EQ(s.Capacity(), 128);
  s += 'b';
  EXPECT_EQ(s.Length(), 129);
  EXPECT_EQ(s.Capacity(), 256);
  EXPECT_EQ(s[128], 'a');
  EXPECT_EQ(s[129], 'b');
}

TEST(StringAllocTest, GrownBytesAreZero) {
  String s("abc");
  // Growing from 3 to 200 takes a buffer of 256, and the 253 bytes behind "abc" must be zero, also
  // those beyond the new length.
  s.SetLength(200);
  ASSERT_EQ(s.Capacity(), 256);
  EXPECT_EQ(std::string(s.Data(), 3), "abc");
  EXPECT_TRUE(AllZero(s.Data() + 3, s.Capacity() - 3));
}

// Shorter content and deletion keep the buffer, so Capacity() says nothing about the current
// length. Assigning an empty text is the exception: it gives the buffer up.
TEST(StringAllocTest, CapacityNeverShrinksOnShorterContent) {
  String s(std::string(300, 'x').c_str());
  ASSERT_EQ(s.Capacity(), 384);
  s = "short";
  EXPECT_EQ(s.Capacity(), 384);
  s.Delete(1, 3);
  EXPECT_EQ(s.Capacity(), 384);
  s = "";
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Data(), nullptr);
}

// SetLength sizes the buffer for the new length even when that is smaller: 300 to 5 drops from 384
// to 128, where an assignment would keep 384. The row 128 to 128 ends at 256 because the multiple
// must lie strictly above, and a length of 0 releases the buffer.
TEST(StringAllocTest, SetLengthReallocatesByTheRule) {
  struct Row {
    int from;
    int to;
    int capacity;
  };
  const Row rows[] = {{0, 10, 128}, {300, 5, 128}, {5, 300, 384}, {128, 128, 256}, {300, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.from) + " -> " + std::to_string(row.to));
    std::string bytes(row.from, 'q');
    String s = S(bytes);
    s.SetLength(row.to);
    EXPECT_EQ(s.Length(), row.to);
    EXPECT_EQ(s.Capacity(), row.capacity);
    // The shorter of the two lengths survives; bytes past it are not checked here.
    const int kept = row.from < row.to ? row.from : row.to;
    if (kept > 0) {
      EXPECT_EQ(std::string(s.Data(), kept), std::string(kept, 'q'));
    }
    if (row.to == 0) {
      EXPECT_EQ(s.Data(), nullptr);
    }
  }
}

TEST(StringAllocTest, SetZeroOnEmptyGives256ZeroBytes) {
  String s;
  // The capacity follows from the rule applied to the length plus 128: 0 + 128 gives 256.
  s.SetZero();
  ASSERT_NE(s.Data(), nullptr);
  EXPECT_EQ(s.Length(), 0);
  EXPECT_EQ(s.Capacity(), 256);
  EXPECT_TRUE(AllZero(s.Data(), 256));
}

// A full buffer has no byte left for a terminator. SetZero must make room behind the content, or
// strlen would read past the end.
TEST(StringAllocTest, SetZeroGrowsAFullBuffer) {
  String s;
  while (s.Length() < 128) s += 'z';
  ASSERT_EQ(s.Capacity(), 128);
  s.SetZero();
  EXPECT_EQ(s.Capacity(), 384);  // the rule applied to 128 + 128
  EXPECT_EQ(std::strlen(s.Data()), 128u);
}

TEST(StringAllocTest, SetZeroClearsStaleBytesAfterTheContent) {
  String s("abcdef");
  // Positions count from 1 and the count is cut at the end, so this leaves "ab". The deletion may
  // leave old bytes behind the new end, and SetZero must clear them for Data() to read as "ab".
  s.Delete(3, 100);
  EXPECT_STREQ(s.SetZero().Data(), "ab");
  EXPECT_EQ(s.Capacity(), 128);
}

// A size given to the constructor makes a fixed string: the capacity is exactly that size, not a
// multiple of 128. A negative size gives an ordinary empty string.
TEST(StringFixedTest, SizedConstructorAllocatesExactly) {
  String s(10);
  EXPECT_TRUE(s.IsFixed());
  EXPECT_EQ(s.Length(), 0);
  EXPECT_EQ(s.Capacity(), 10);
  ASSERT_NE(s.Data(), nullptr);
  EXPECT_TRUE(AllZero(s.Data(), 10));
  EXPECT_FALSE(String(-5).IsFixed());
  EXPECT_EQ(String(-5).Data(), nullptr);
}

// A fixed string drops what does not fit instead of growing. With capacity 5, "ab" plus "cdefgh"
// keeps "abcde", and adding to a full string changes nothing. The flag and the capacity survive
// each of these operations.
TEST(StringFixedTest, OperationsTruncateToTheCapacity) {
  enum class Op { kCopy, kAdd, kAddChar };
  struct Row {
    const char* name;
    std::string start;
    Op op;
    std::string operand;
    std::string want;
  };
  const Row rows[] = {
      {"copy fits", "", Op::kCopy, "abc", "abc"},
      {"copy exact", "", Op::kCopy, "abcde", "abcde"},
      {"copy cut", "xy", Op::kCopy, "abcdefgh", "abcde"},
      {"add fits", "ab", Op::kAdd, "cd", "abcd"},
      {"add cut", "ab", Op::kAdd, "cdefgh", "abcde"},
      {"add to full", "abcde", Op::kAdd, "f", "abcde"},
      {"char fits", "abcd", Op::kAddChar, "e", "abcde"},
      {"char to full", "abcde", Op::kAddChar, "f", "abcde"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    String s(5);
    s.AddData(row.start.data(), static_cast<int>(row.start.size()));
    switch (row.op) {
      case Op::kCopy:
        s.CopyData(row.operand.data(), static_cast<int>(row.operand.size()));
        break;
      case Op::kAdd:
        s.AddData(row.operand.data(), static_cast<int>(row.operand.size()));
        break;
      case Op::kAddChar:
        s.AddChar(row.operand[0]);
        break;
    }
    EXPECT_EQ(Str(s), row.want);
    EXPECT_EQ(s.Capacity(), 5);
    EXPECT_TRUE(s.IsFixed());
  }
}

TEST(StringFixedTest, AssigningEmptyClearsTheFlag) {
  String s(5);
  s = "abc";
  // Assigning an empty text releases the buffer and the limit with it, so the 16 bytes assigned
  // next are kept whole.
  s = "";
  EXPECT_FALSE(s.IsFixed());
  EXPECT_EQ(s.Data(), nullptr);
  s = "longer than five";
  EXPECT_EQ(Str(s), "longer than five");
}

// The limit belongs to one object, not to its content. The copy of a 5-byte fixed string gets the
// usual 128, and the sum of 3 and 5 bytes keeps all 8.
TEST(StringFixedTest, CopiesAndConcatenationsAreNeverFixed) {
  String fixed(5);
  fixed = "abc";
  String copy(fixed);
  EXPECT_FALSE(copy.IsFixed());
  EXPECT_EQ(copy.Capacity(), 128);
  String longer = fixed + "defgh";
  EXPECT_FALSE(longer.IsFixed());
  EXPECT_EQ(Str(longer), "abcdefgh");
  longer += "ij";  // grows: the flag is gone
  EXPECT_EQ(Str(longer), "abcdefghij");
}

// Sums get a buffer of exactly their length and do not follow the rule of 128: "abc" + "de" has
// capacity 5. There is no spare byte within that capacity for a terminator, so read a sum by its
// length.
TEST(StringConcatTest, ResultHasExactlyTheCombinedLength) {
  struct Row {
    std::string left;
    std::string right;
  };
  const Row rows[] = {{"abc", "de"}, {"", "x"}, {"x", ""}, {std::string(200, 'a'), "b"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.left + "|" + row.right);
    const String left = S(row.left);
    const String right = S(row.right);
    const int leftCapacity = left.Capacity();
    const String sum = left + right;
    EXPECT_EQ(Str(sum), row.left + row.right);
    EXPECT_EQ(sum.Capacity(), sum.Length());
    EXPECT_FALSE(sum.IsFixed());
    const String sumText = left + row.right.c_str();
    EXPECT_EQ(Str(sumText), row.left + row.right);
    EXPECT_EQ(sumText.Capacity(), sumText.Length());
    EXPECT_EQ(Str(left), row.left);
    // The left operand must not grow or change, since + builds a new string.
    EXPECT_EQ(left.Capacity(), leftCapacity);
  }
}

// A null text counts as empty on the right of both + and +=. The sum of two empty strings has no
// buffer.
TEST(StringConcatTest, CharAndNullOperands) {
  const String s("ab");
  const String withChar = s + 'c';
  EXPECT_EQ(Str(withChar), "abc");
  EXPECT_EQ(withChar.Capacity(), 3);
  EXPECT_EQ(Str(s + static_cast<const char*>(nullptr)), "ab");
  EXPECT_EQ((String() + String()).Data(), nullptr);
  String t("ab");
  t += static_cast<const char*>(nullptr);
  t += String();
  EXPECT_EQ(Str(t), "ab");
}

TEST(StringCopyTest, CopiesOwnTheirBytes) {
  String a("hello");
  String b(a);
  String c;
  c = a;
  EXPECT_NE(a.Data(), b.Data());
  EXPECT_NE(a.Data(), c.Data());
  // One copy is changed through its raw bytes and the other by appending; the original must show
  // neither change. Data() is indexed from 0, unlike operator [].
  b.Data()[0] = 'j';
  c += " world";
  EXPECT_EQ(Str(a), "hello");
  EXPECT_EQ(Str(b), "jello");
  EXPECT_EQ(Str(c), "hello world");
}

// Moving from a string, by construction or assignment, leaves it with no buffer, no length and no
// fixed flag, so the source can be used again as an ordinary empty string.
TEST(StringCopyTest, MovesLeaveTheSourceEmpty) {
  String fixed(8);
  fixed = "abc";
  String moved(std::move(fixed));
  EXPECT_EQ(Str(moved), "abc");
  EXPECT_EQ(fixed.Data(), nullptr);  // NOLINT: checking the moved-from state
  EXPECT_EQ(fixed.Length(), 0);
  EXPECT_EQ(fixed.Capacity(), 0);
  EXPECT_FALSE(fixed.IsFixed());
  String target("old");
  target = std::move(moved);
  EXPECT_EQ(Str(target), "abc");
  EXPECT_EQ(moved.Data(), nullptr);  // NOLINT
  EXPECT_FALSE(moved.IsFixed());
  String& alias = target;
  // Source and target are the same object here. A move that first released the target would lose
  // the text, so the content must survive.
  target = std::move(alias);
  EXPECT_EQ(Str(target), "abc");
}

// Eight threads copy one shared constant string without a lock and change their copies. A buffer
// shared between copies would let one thread's bytes appear in another's string or in the source.
TEST(StringCopyTest, CopiesInOtherThreadsAreIndependent) {
  const String shared(std::string(1000, 's').c_str());
  std::vector<std::thread> threads;
  // A vector of int gives each thread a separate element to write; vector<bool> packs several
  // flags together, and writes to it from different threads could collide.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared, &ok, t] {
      int good = 1;
      for (int i = 0; i < 200; ++i) {
        String mine(shared);
        // Data()[i] counts from 0, so the check below reads the same byte as other[i + 1]. The
        // appended 'e' brings the length to 1001.
        mine.Data()[i] = 'm';
        mine += 'e';
        String other;
        other = mine;
        good &= other.Length() == 1001 && other[i + 1] == 'm';
      }
      ok[t] = good;
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 1) << "thread " << t;
  EXPECT_EQ(Str(shared), std::string(1000, 's'));
}

TEST(StringAliasTest, SelfAssignmentAndSelfAppend) {
  String s("abc");
  String& alias = s;
  // The reference names the same object, so an assignment that cleared its target first would have
  // nothing left to copy.
  s = alias;
  EXPECT_EQ(Str(s), "abc");
  // The source grows while it is being appended. Three bytes must be added, the length before the
  // call, to give "abcabc".
  s += alias;
  EXPECT_EQ(Str(s), "abcabc");
  String big(std::string(128, 'x').c_str());
  big += big;  // needs a reallocation while reading its own bytes
  EXPECT_EQ(Str(big), std::string(256, 'x'));
}

TEST(StringAliasTest, CopyDataFromOwnBuffer) {
  String s("abcdef");
  // CopyData returns the resulting length. For the string's own start it returns 6, not the 3 that
  // was asked for.
  EXPECT_EQ(s.CopyData(s.Data(), 3), 6);  // its own start: nothing changes
  EXPECT_EQ(Str(s), "abcdef");
  EXPECT_EQ(s.CopyData(s.Data() + 2, 3), 3);
  EXPECT_EQ(Str(s), "cde");
  String t("abcdef");
  // Source bytes 1 to 5 overlap target bytes 0 to 4, so the copy must tolerate overlap.
  t.CopyData(t.Data() + 1, 5);
  EXPECT_EQ(Str(t), "bcdef");
}

// The source pointer lies inside the buffer that the append replaces. The bytes must be taken
// before the old buffer goes, or its position must be carried over. The buffer is full at 128, so
// adding 20 bytes forces growth to 256.
TEST(StringAliasTest, AddDataFromOwnBufferAcrossGrowth) {
  String s;
  while (s.Length() < 128) s += static_cast<char>('a' + s.Length() % 26);
  const std::string before = Str(s);
  s.AddData(s.Data() + 10, 20);
  EXPECT_EQ(s.Capacity(), 256);
  EXPECT_EQ(Str(s), before + before.substr(10, 20));
}

// Length, not a terminator, decides where the content ends. Searching, copying, comparing,
// replacing, escaping and word splitting must all go past a NUL.
TEST(StringNulTest, NulBytesAreOrdinaryContent) {
  const std::string raw("a\0b\0", 4);
  String s = S(raw);
  EXPECT_EQ(s.Length(), 4);
  EXPECT_EQ(s.Pos('\0'), 2);
  EXPECT_EQ(s.Pos("b", 1), 3);
  EXPECT_EQ(s.Pos(S(std::string("\0b", 2))), 2);
  EXPECT_EQ(Str(s.Copy(2, 2)), std::string("\0b", 2));
  EXPECT_TRUE(s == S(raw));
  // Read as C strings both would be "a"; the lengths 4 and 1 make them differ.
  EXPECT_FALSE(s == "a");
  EXPECT_TRUE(s != "a");
  EXPECT_FALSE(s == S(std::string("a\0c\0", 4)));
  s += S(std::string("\0", 1));
  EXPECT_EQ(s.Length(), 5);
  EXPECT_EQ(Str(s.ReplaceAll("b", "B", 1)), std::string("a\0B\0\0", 5));
  EXPECT_EQ(Str(oxaEncodeStrings(S(std::string("\0\n", 2)))), std::string("\0%0A", 4));
  // The text is now "a", NUL, "b", NUL, NUL. With NUL as the separator, its second word is "b".
  EXPECT_EQ(Str(s.GetWord(2, '\0')), "b");
}

// Runs each pair through both operators and through String and C text on the right. A prefix is
// unequal on either side, and case counts.
TEST(StringCompareTest, Equality) {
  struct Row {
    std::string a;
    std::string b;
    bool equal;
  };
  const Row rows[] = {
      {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ABC", false},
      {"abc", "ab", false}, {"", "a", false},     {"ab", "abc", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.a + " == " + row.b);
    EXPECT_EQ(S(row.a) == S(row.b), row.equal);
    EXPECT_EQ(S(row.a) != S(row.b), !row.equal);
    EXPECT_EQ(S(row.a) == row.b.c_str(), row.equal);
    EXPECT_EQ(S(row.a) != row.b.c_str(), !row.equal);
  }
  EXPECT_TRUE(String() == static_cast<const char*>(nullptr));
  EXPECT_FALSE(String("a") == static_cast<const char*>(nullptr));
  // Deleting everything keeps a buffer with length 0. It must equal a string that has no buffer,
  // so neither pointers nor old bytes may count.
  String emptiedWithBuffer("abc");
  emptiedWithBuffer.Delete(1, 3);
  EXPECT_TRUE(emptiedWithBuffer == String());
}

// Positions count from 1, and 0 means not found, which is also the answer for an empty pattern. In
// "aaab" the pattern "aab" fails at 1 on its third byte and matches at 2, so a failed try may move
// the start by one byte only.
TEST(StringSearchTest, Pos) {
  struct Row {
    std::string text;
    std::string pattern;
    int pos;
  };
  const Row rows[] = {
      {"abc", "", 0},    {"", "a", 0},           {"abc", "x", 0},   {"abc", "c", 3},
      {"abc", "abc", 1}, {"abc", "abcd", 0},     {"abab", "ba", 2}, {"aaab", "aab", 2},
      {"abc", "C", 0},   {"xxabcabc", "abc", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " / " + row.pattern);
    const String text = S(row.text);
    EXPECT_EQ(text.Pos(row.pattern.c_str()), row.pos);
    EXPECT_EQ(text.Pos(row.pattern.c_str(), static_cast<int>(row.pattern.size())), row.pos);
    EXPECT_EQ(text.Pos(S(row.pattern)), row.pos);
    // Patterns of one byte also go through the overload that takes a char.
    if (row.pattern.size() == 1) {
      EXPECT_EQ(text.Pos(row.pattern[0]), row.pos);
    }
  }
  EXPECT_EQ(String("abc").Pos(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(String("abc").Pos("bc", 0), 0);
  EXPECT_EQ(String("abc").Pos("bz", 1), 2);  // only the first n bytes count
}

// Both functions take explicit lengths and return a position from 1, or 0 for no match, empty or
// null input, or a pattern longer than the data. The second ignores case, but for ASCII letters
// alone: 0xC9 and 0xE9 differ by 0x20, as 'A' and 'a' do, and still must not match.
TEST(StringSearchTest, MemPos) {
  struct Row {
    std::string data;
    std::string pat;
    int exact;
    int folded;
  };
  const Row rows[] = {
      {"abc", "abc", 1, 1},   {"abc", "ABC", 0, 1}, {"xAbC", "abc", 0, 2}, {"abc", "bcd", 0, 0},
      {"ab", "abc", 0, 0},    {"", "a", 0, 0},      {"a", "", 0, 0},       {"a[b", "[B", 0, 2},
      {"\xC9", "\xE9", 0, 0},  // only ASCII letters fold
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data + " / " + row.pat);
    const int dl = static_cast<int>(row.data.size());
    const int pl = static_cast<int>(row.pat.size());
    EXPECT_EQ(mempos(row.data.data(), dl, row.pat.data(), pl), row.exact);
    EXPECT_EQ(memposi(row.data.data(), dl, row.pat.data(), pl), row.folded);
  }
  EXPECT_EQ(mempos(nullptr, 3, "a", 1), 0);
  EXPECT_EQ(mempos("abc", 3, nullptr, 1), 0);
  EXPECT_EQ(memposi(nullptr, 3, "a", 1), 0);
}

// For a whole-word match, the bytes on both sides must not be ASCII letters or digits; an
// underscore counts as a boundary. In "a1ab-ab" the "ab" at 3 follows a digit and is refused,
// while the one at 6 follows a dash and is taken. A refused match does not end the search.
TEST(StringSearchTest, SearchWholeWordAndCase) {
  struct Row {
    std::string text;
    std::string pattern;
    int caseSensitive;
    int wholeWord;
    int pos;
  };
  const Row rows[] = {
      {"cab ab", "ab", 1, 1, 5},
      {"xab", "AB", 0, 0, 2},
      {"ab_", "ab", 1, 1, 1},
      {"_ab", "ab", 1, 1, 2},
      {"xab", "AB", 1, 0, 0},
      {"cab", "ab", 1, 1, 0},
      {"abc", "ab", 1, 1, 0},
      {"ab", "ab", 1, 1, 1},
      {"a1ab-ab", "ab", 1, 1, 6},
      {"AB.ab", "ab", 0, 1, 1},
      {"abab ab", "ab", 1, 1, 6},
      {"ab\xE9", "ab", 1, 1, 1},  // bytes above 0x7F are boundaries
      {"abc", "", 1, 0, 0},
      {"", "a", 0, 0, 0},
      {"aaa", "aa", 1, 0, 1},
      {"xa-a-a", "a-a", 1, 1, 4},  // the retry starts one byte on, not after the match
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " / " + row.pattern + " cs=" + std::to_string(row.caseSensitive) +
                 " ww=" + std::to_string(row.wholeWord));
    const String text = S(row.text);
    String pattern = S(row.pattern);
    EXPECT_EQ(text.Search(pattern, row.caseSensitive, row.wholeWord), row.pos);
    // A search that ignores case must not leave folded letters in the text or in the pattern.
    EXPECT_EQ(Str(text), row.text);
    EXPECT_EQ(Str(pattern), row.pattern);
  }
}

// An index below 1 is raised to 1 without shortening the count: Copy(0, 2) gives "ab" and Copy(-3,
// 1) gives "a". A count past the end is cut, and a result with no bytes has no buffer.
TEST(StringEditTest, Copy) {
  struct Row {
    int index;
    int count;
    std::string want;
  };
  const Row rows[] = {
      {2, 100, "bcdef"}, {7, 1, ""},  {1, 6, "abcdef"}, {6, 1, "f"},  {3, 2, "cd"},
      {3, 0, ""},        {3, -1, ""}, {0, 2, "ab"},     {-3, 1, "a"},
  };
  const String text("abcdef");
  for (const Row& row : rows) {
    SCOPED_TRACE("Copy(" + std::to_string(row.index) + ", " + std::to_string(row.count) + ")");
    const String part = text.Copy(row.index, row.count);
    EXPECT_EQ(Str(part), row.want);
    if (row.want.empty()) {
      EXPECT_EQ(part.Data(), nullptr);
    }
  }
  EXPECT_EQ(String().Copy(1, 5).Length(), 0);
}

// Unlike Copy, Delete ignores an index below 1, so Delete(-1, 2) changes nothing. A count past the
// end is cut. The capacity stays at 128 even when all six bytes go.
TEST(StringEditTest, Delete) {
  struct Row {
    int index;
    int count;
    std::string want;
  };
  const Row rows[] = {
      {0, 1, "abcdef"}, {7, 1, "abcdef"}, {3, 100, "ab"},   {1, 1, "bcdef"},   {6, 1, "abcde"},
      {2, 3, "aef"},    {1, 6, ""},       {3, 0, "abcdef"}, {3, -2, "abcdef"}, {-1, 2, "abcdef"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("Delete(" + std::to_string(row.index) + ", " + std::to_string(row.count) + ")");
    String s("abcdef");
    s.Delete(row.index, row.count);
    EXPECT_EQ(Str(s), row.want);
    EXPECT_EQ(s.Capacity(), 128);
  }
}

// Trim works on the string itself. When nothing is left it also releases the buffer, unlike
// Delete. Bytes from 0x80 up are kept, so the last byte of a UTF-8 letter such as 0xA9 is not cut
// off.
TEST(StringEditTest, Trim) {
  struct Row {
    std::string text;
    std::string want;
  };
  // Some literals are split because a \x escape takes in all hex digits that follow: "\xE9abc" in
  // one piece would be read as a single escape.
  const Row rows[] = {
      {" \t\r\n", ""},
      {"\xE9"
       "abc ",
       "\xE9"
       "abc"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"Secret\xC3\xA9\r\n", "Secret\xC3\xA9"},
      {"  a b  ", "a b"},
      {"abc", "abc"},
      {std::string("\0\x01x\x1F", 4), "x"},
      {"\x80\xFF"
       "x!\x7F",
       "\x80\xFF"
       "x!\x7F"},
      {"a\tb", "a\tb"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    String s = S(row.text);
    EXPECT_EQ(Str(s.Trim()), row.want);
    if (row.want.empty()) {
      EXPECT_EQ(s.Data(), nullptr);
      EXPECT_EQ(s.Capacity(), 0);
    }
  }
}

// Every byte value at both ends: only 0x00 to 0x20 go, whatever the
// signedness of char.
TEST(StringEditTest, TrimStripsOnlyControlBytesAndBlanks) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const std::string byte(1, static_cast<char>(b));
    // Two bytes in front and one behind, so stripping just one byte from the front would leave a
    // remainder.
    String s = S(byte + byte + "a" + byte);
    EXPECT_EQ(Str(s.Trim()), b <= 0x20 ? "a" : byte + byte + "a" + byte);
    EXPECT_EQ(IsTrimmedByte(static_cast<char>(b)), b <= 0x20);
  }
}

TEST(StringEditTest, LowerCaseTouchesOnlyAsciiLetters) {
  // '@' and '[' sit just outside 'A' to 'Z', and '`' and '{' just outside 'a' to 'z', so a range
  // that is off by one shows up here. 0xC9 must stay as it is.
  String s(
      "AbZ@[`{\xC9"
      "1");
  EXPECT_EQ(Str(s.LowerCase()),
            "abz@[`{\xC9"
            "1");
}

// A run of the given byte shrinks to one; runs of other bytes stay, so "aabbaa" with 'a' gives
// "abba". Runs at the ends also keep one byte, so this does not trim.
TEST(StringEditTest, RemoveRepeats) {
  struct Row {
    std::string text;
    char c;
    std::string want;
  };
  const Row rows[] = {
      {"a   b  c", ' ', "a b c"}, {"  a", ' ', " a"},  {"a  ", ' ', "a "}, {"    ", ' ', " "},
      {"aabbaa", 'a', "abba"},    {"abc", ' ', "abc"}, {"", ' ', ""},      {"a b", ' ', "a b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    String s = S(row.text);
    EXPECT_EQ(Str(s.RemoveRepeats(row.c)), row.want);
  }
}

// Words count from 1, and a number below 1 means the first. Neighbouring separators enclose an
// empty word: "a,,b" has "a", "" and "b". A number past the last word gives an empty string too,
// so the result does not tell the two apart. Blanks around a word are kept.
TEST(StringEditTest, GetWord) {
  struct Row {
    std::string text;
    int n;
    char sep;
    std::string want;
  };
  const Row rows[] = {
      {"a,,b", 1, ',', "a"},      {"a,,b", 2, ',', ""},   {"a,,b", 3, ',', "b"},
      {"a,,b", 4, ',', ""},       {"a,b", 5, ',', ""},    {"a,b", 0, ',', "a"},
      {"a,b", -2, ',', "a"},      {",a", 1, ',', ""},     {"a,", 2, ',', ""},
      {" x , y ", 2, ',', " y "}, {"abc", 1, ',', "abc"}, {"", 1, ',', ""},
      {"k=v=w", 2, '=', "v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " #" + std::to_string(row.n));
    EXPECT_EQ(Str(S(row.text).GetWord(row.n, row.sep)), row.want);
  }
}

// Works in one pass from left to right, going on after each match and not searching the inserted
// text again. So "aaa" with "a" to "aa" ends at six letters, and with "aa" to "b" it gives "ba". A
// null or empty search text changes nothing, while a null replacement deletes the matches.
TEST(StringEditTest, ReplaceAll) {
  struct Row {
    std::string text;
    const char* from;
    const char* to;
    int caseSensitive;
    std::string want;
  };
  const Row rows[] = {
      {"a\r\n\r\n", "\r\n", "\n", 1, "a\n\n"},
      {"%SCRIPT%", "%script%", "x", 0, "x"},
      {"%SCRIPT%", "%script%", "x", 1, "%SCRIPT%"},
      {"abc", "", "x", 1, "abc"},
      {"abc", nullptr, "x", 1, "abc"},
      {"abc", "abc", "xyz", 1, "xyz"},
      {"aaa", "aa", "b", 1, "ba"},
      {"aaa", "a", "aa", 1, "aaaaaa"},
      {"a b c", " ", "\r\n", 1, "a\r\nb\r\nc"},
      {"abcabc", "b", "", 1, "acac"},
      {"abcabc", "b", nullptr, 1, "acac"},
      {"ab", "abc", "x", 1, "ab"},
      {"", "a", "b", 1, ""},
      {"run %params% now", "%PARAMS%", "-v", 0, "run -v now"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " / " + (row.from ? row.from : "(null)"));
    const String text = S(row.text);
    EXPECT_EQ(Str(text.ReplaceAll(row.from, row.to, row.caseSensitive)), row.want);
    // The result is a new string; the source must stay as it was.
    EXPECT_EQ(Str(text), row.text);
  }
}

// size is the whole buffer with the terminator: 4 leaves room for "abc". -1 means no limit, so the
// caller must know that the text fits.
TEST(StringEditTest, StrCpy) {
  struct Row {
    std::string text;
    int size;
    std::string want;
  };
  const Row rows[] = {
      {"abcdef", 4, "abc"},   {"abcdef", -1, "abcdef"}, {"", 10, ""},     {"abcdef", 7, "abcdef"},
      {"abcdef", 6, "abcde"}, {"abcdef", 1, ""},        {"ab", 10, "ab"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " size " + std::to_string(row.size));
    char buf[16];
    // The filler shows how far StrCpy wrote. The longest result has 6 bytes, so index 7 below is
    // still inside the buffer.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(S(row.text).StrCpy(buf, row.size), buf);
    EXPECT_EQ(std::string(buf), row.want);
    EXPECT_EQ(buf[row.want.size() + 1], '#');  // nothing past the NUL
  }
  char untouched[4] = {'#', '#', '#', '#'};
  // With size 0 there is no room even for the terminator, so nothing is written. -2 is treated the
  // same way; it is not a second form of -1.
  String("abc").StrCpy(untouched, 0);
  String("abc").StrCpy(untouched, -2);
  EXPECT_EQ(untouched[0], '#');
  EXPECT_EQ(String("abc").StrCpy(nullptr, 4), nullptr);
}

TEST(StringFreeTest, CaseConversion) {
  // Runs through all 256 byte values, whether char is signed or not. Letters of the two cases lie
  // 32 apart, and other bytes must come back unchanged.
  for (int v = -128; v < 128; ++v) {
    const char c = static_cast<char>(v);
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    EXPECT_EQ(UpCase(c), lower ? static_cast<char>(c - 32) : c) << v;
    EXPECT_EQ(LoCase(c), upper ? static_cast<char>(c + 32) : c) << v;
  }
  char text[] = "Mixed Case 9\xE9!";
  EXPECT_EQ(strupper(text), text);
  EXPECT_STREQ(text, "MIXED CASE 9\xE9!");
  EXPECT_STREQ(strlower(text), "mixed case 9\xE9!");
  char counted[] = {'a', 'B', '\0', 'c', 'D'};
  // The counted form goes past the NUL at index 2, where the terminated form would stop, so the
  // 'c' behind it becomes 'C'.
  strupper(counted, 4);
  EXPECT_EQ(std::string(counted, 5), std::string("AB\0CD", 5));
  strlower(counted, 5);
  EXPECT_EQ(std::string(counted, 5), std::string("ab\0cd", 5));
}

// The terminated form accepts dashes anywhere, so "--" and "12-3" pass, while the counted form
// takes digits alone. Both accept empty input, so a positive answer does not prove that there is a
// digit. The results are compared with 0 because just zero or nonzero matters.
TEST(StringFreeTest, IsDecimalNum) {
  struct Row {
    std::string text;
    int withDash;    // the NUL-terminated form
    int digitsOnly;  // the counted form
  };
  const Row rows[] = {
      {"", 1, 1},    {"--", 1, 0}, {"-", 1, 0},  {"12-3", 1, 0}, {"123", 1, 1},
      {"1.5", 0, 0}, {" 1", 0, 0}, {"1a", 0, 0}, {"-7", 1, 0},   {"0", 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(isdecimalnum(row.text.c_str()) != 0, row.withDash != 0);
    EXPECT_EQ(isdecimalnum(row.text.data(), static_cast<int>(row.text.size())) != 0,
              row.digitsOnly != 0);
  }
  EXPECT_NE(isdecimalnum("12x", 2), 0);  // only n bytes are looked at
  EXPECT_NE(isdecimalnum(nullptr, 0), 0);
}

// Carriage return and line feed become "%0D" and "%0A", and other bytes pass through, '%'
// included. Text that already holds "%0A" therefore looks the same as an encoded line feed.
TEST(StringEscapeTest, Encode) {
  struct Row {
    std::string text;
    std::string want;
  };
  const Row rows[] = {
      {"\r\n", "%0D%0A"}, {"a\nb", "a%0Ab"},
      {"plain", "plain"}, {"%0A", "%0A"},  // a literal escape is not itself escaped
      {"\n\n", "%0A%0A"}, {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Str(oxaEncodeStrings(S(row.text))), row.want);
    // With a pointer, a length of 0 means that the text runs to its terminator.
    EXPECT_EQ(Str(oxaEncodeStrings(row.text.c_str(), 0)), row.want);
    EXPECT_EQ(Str(oxaEncodeStrings(row.text.data(), static_cast<int>(row.text.size()))), row.want);
  }
  EXPECT_EQ(oxaEncodeStrings(nullptr, 5).Length(), 0);
  // The count refers to input bytes: two are read and four come out.
  EXPECT_EQ(Str(oxaEncodeStrings("a\nbc", 2)), "a%0A");
}

// Just the two escapes with uppercase letters are decoded; "%0a", "%0B" and an unfinished "%0"
// stay as they are. A '%' that starts no escape is copied and the scan goes on with the next byte,
// so "%%0A" gives '%' and a line feed.
TEST(StringEscapeTest, Decode) {
  struct Row {
    std::string text;
    std::string want;
  };
  const Row rows[] = {
      {"a%0Ab%0dc%0", "a\nb%0dc%0"},
      {"%0D%0A", "\r\n"},
      {"%0a%0d", "%0a%0d"},
      {"%OA", "%OA"},  // letter O, not zero
      {"%0B%1A%", "%0B%1A%"},
      {"%%0A", "%\n"},
      {"%0", "%0"},
      {"x%0A", "x\n"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Str(oxaDecodeStrings(S(row.text))), row.want);
    EXPECT_EQ(Str(oxaDecodeStrings(row.text.c_str(), 0)), row.want);
    EXPECT_EQ(Str(oxaDecodeStrings(row.text.data(), static_cast<int>(row.text.size()))), row.want);
  }
  EXPECT_EQ(oxaDecodeStrings(nullptr, 3).Length(), 0);
  EXPECT_EQ(Str(oxaDecodeStrings("%0A", 2)), "%0");  // the escape must lie inside len
}

// Decoding undoes encoding unless the text held a literal escape. Raw line breaks come back, but
// the "%0A" in this text turns into a line feed as well.
TEST(StringEscapeTest, RoundTripAndStaleBytes) {
  const std::string raw("line1\r\nline2\n%0A\r", 17);
  EXPECT_EQ(Str(oxaDecodeStrings(oxaEncodeStrings(S(raw)))),
            "line1\r\nline2\n\n\r");  // a literal "%0A" decodes too
  // An emptied string keeps its old bytes in the buffer; they must not leak.
  String emptied("a\nb");
  emptied.Delete(1, 3);
  // The pointer form reads length 0 as "up to the terminator", so the String form must not pass an
  // empty string's buffer on that way, or the deleted bytes could come back.
  EXPECT_EQ(oxaEncodeStrings(emptied).Length(), 0);
  EXPECT_EQ(oxaDecodeStrings(emptied).Length(), 0);
  String shortened("ab%0Acd");
  // Cuts the text just before "%0A". Decoding must stop at length 2, even if the escape's bytes
  // are still in the buffer.
  shortened.Delete(3, 100);
  EXPECT_EQ(Str(oxaDecodeStrings(shortened)), "ab");
}

}  // namespace
