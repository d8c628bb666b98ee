// SPDX-License-Identifier: Apache-2.0
#include "checks/line_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "checks/expr_parser.h"
#include "tests/checks/log_filter.h"
#include "tests/support/text.h"

namespace {

// Checks line searching by running each search class beside a slower or older answer: literal
// tables, String's Search, SearchForExpression and the byte-by-byte loops defined here. Search
// results are one-based positions with 0 for no match, while Find returns a pointer or null. A
// TFindCursor carries state between Find calls, so the tests use one cursor for one region with
// starting points that do not go back, and reset it or make a new one otherwise. Random inputs
// come from fixed seeds, so a failing round can be repeated.
int FinderSearch(const std::string& line, const std::string& text, int cs, int ww) {
  return TTextFinder(S(text), cs, ww).Search(line.data(), static_cast<int>(line.size()));
}

// Runs the same query through String's Search, which serves as the yardstick for the finder. Both
// helpers take flags in the same order and answer with a one-based position, so results compare
// directly.
int ReferenceSearch(const std::string& line, const std::string& text, int cs, int ww) {
  return S(line).Search(S(text), cs, ww);
}

TEST(TextFinderTest, AnswersLikeStringSearch) {
  struct Row {
    const char* line;
    const char* text;
    int cs;
    int ww;
    int expected;
  };
  // With ww set, a letter or digit touching the text rejects a hit and the search goes on: in
  // "errors and error" the hit at 1 is followed by 's', so the answer is offset 11, position 12.
  // An underscore does not count as part of a word, hence 1 for "error_x". Ignoring case covers
  // ASCII letters only, so bytes c3 89 and c3 a9 stay different.
  const Row rows[] = {
      {"disk error on sda", "error", 1, 0, 6},
      {"disk ERROR on sda", "error", 1, 0, 0},
      {"disk ERROR on sda", "eRRor", 0, 0, 6},
      {"errors and error", "error", 1, 1, 12},
      {"error_x", "error", 1, 1, 1},
      {"xerror", "error", 1, 1, 0},
      {"error", "error", 1, 1, 1},
      {"abc", "abcd", 1, 0, 0},
      {"abc", "", 1, 0, 0},
      {"", "a", 0, 0, 0},
      {"aaab", "aab", 1, 0, 2},
      {"AaAb", "aab", 0, 0, 2},
      {"\xc3\xa9t\xc3\xa9 \xc3\x89T\xc3\x89", "\xc3\xa9T\xc3\xa9", 0, 0, 1},
      {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9", 0, 0, 0},
      {"x 404 y", "404", 1, 1, 3},
      {"4040 404", "404", 1, 1, 6},
  };
  // The reference is held to the table too, so a wrong expectation shows up as two failures and a
  // finder error as one.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.line) + " / " + r.text);
    EXPECT_EQ(ReferenceSearch(r.line, r.text, r.cs, r.ww), r.expected);
    EXPECT_EQ(FinderSearch(r.line, r.text, r.cs, r.ww), r.expected);
  }
}

// Small alphabets make repeats, near misses and word boundaries frequent.
std::string RandomText(std::mt19937& rng, const std::string& alphabet, int maxLength) {
  // Both bounds are inclusive, so empty lines and empty texts turn up among the samples.
  std::uniform_int_distribution<int> length(0, maxLength);
  // The alphabet must not be empty, because size() - 1 would wrap around to a huge index.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string s(static_cast<size_t>(length(rng)), ' ');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

TEST(TextFinderTest, AgreesWithStringSearchOnRandomText) {
  std::mt19937 rng(20240601);
  const std::string alphabet = "aAbB1 _-\xe9";
  for (int i = 0; i < 20000; ++i) {
    const std::string line = RandomText(rng, alphabet, 24);
    const std::string text = RandomText(rng, alphabet, 4);
    // The two low bits of i give the flags, so each four rounds cover all combinations: 0 gives
    // (0,0), 1 gives (1,0), 2 gives (0,1) and 3 gives (1,1).
    const int cs = i & 1;
    const int ww = (i >> 1) & 1;
    ASSERT_EQ(FinderSearch(line, text, cs, ww), ReferenceSearch(line, text, cs, ww))
        << "line '" << line << "' text '" << text << "' cs=" << cs << " ww=" << ww;
  }
}

TEST(TextFinderTest, FindsEveryOccurrenceThatEndsInTheRegion) {
  const std::string data = "ab ERR x err Err\nerr";
  const TTextFinder finder("err", 0, 0);
  const char* begin = data.data();
  // The data has 20 bytes, so end is offset 18. The occurrence at 17 would need bytes 17 to 19 and
  // must not be reported, although those bytes exist in memory.
  const char* end = begin + data.size() - 2;  // cuts the last occurrence short
  TFindCursor cursor;
  std::vector<long> found;
  for (const char* from = begin;;) {
    const char* hit = finder.Find(from, end, cursor);
    if (hit == nullptr) break;
    found.push_back(hit - begin);
    // Resuming one byte after the start of the hit, not after its end, keeps overlapping
    // occurrences in reach.
    from = hit + 1;
  }
  EXPECT_EQ(found, (std::vector<long>{3, 9, 13}));

  // A cursor reset for a new region forgets what it saw in the old one.
  const std::string other = "err";
  cursor.Reset();
  EXPECT_EQ(finder.Find(other.data(), other.data() + 3, cursor), other.data());
}

std::string Times(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Reads text.size() bytes from p without a bound of its own, so the caller must make sure that
// they exist; the loop condition in NaiveFind does this.
bool NaiveSameAt(const char* p, const std::string& text, int cs) {
  for (size_t k = 0; k < text.size(); ++k) {
    if (cs ? p[k] != text[k] : LoCase(p[k]) != LoCase(text[k])) return false;
  }
  return true;
}

// Returns the lowest address at which the whole text fits before end, or null. An empty text is
// found nowhere, which is also what the finders are expected to answer.
const char* NaiveFind(const char* from, const char* end, const std::string& text, int cs) {
  if (text.empty()) return nullptr;
  // The cast keeps the comparison signed. Against an unsigned size, a negative distance would turn
  // into a huge number and the loop would run past end.
  for (const char* p = from; end - p >= static_cast<long>(text.size()); ++p) {
    if (NaiveSameAt(p, text, cs)) return p;
  }
  return nullptr;
}

// Adds the whole-word rule on top of NaiveFind and turns the pointer into a one-based position.
// The ends of the line count as word boundaries, so neither neighbour is read outside the line.
int NaiveSearch(const std::string& line, const std::string& text, int cs, int ww) {
  const char* begin = line.data();
  const char* end = begin + line.size();
  for (const char* from = begin;;) {
    const char* hit = NaiveFind(from, end, text, cs);
    if (hit == nullptr) return 0;
    const char* after = hit + text.size();
    // isalnum is undefined for negative values other than EOF, and a plain char above 0x7f may be
    // negative, hence the cast.
    const bool wordBefore = hit > begin && std::isalnum(static_cast<unsigned char>(hit[-1]));
    const bool wordAfter = after < end && std::isalnum(static_cast<unsigned char>(*after));
    if (!ww || (!wordBefore && !wordAfter)) return static_cast<int>(hit - begin) + 1;
    // A rejected hit moves the search on by one byte only, since an acceptable occurrence may
    // overlap the rejected one.
    from = hit + 1;
  }
}

// Texts longer than the short-text bound, on lines built to defeat a search
// that compares the whole text at every candidate.
TEST(TextFinderTest, LongTextsAnswerLikeANaiveSearch) {
  // 41 bytes. The text border + "c" + border is then 83 bytes long and begins and ends with the
  // same 41, so the next occurrence can start 42 bytes after the last.
  const std::string border = std::string(40, 'a') + "b";
  struct Row {
    std::string line;
    std::string text;
    int cs;
    int ww;
    int cut;                 // bytes cut off the line's end for Find
    std::vector<int> froms;  // starting points of one cursor's walk, ascending
  };
  // In the first row the 81-byte text fits at even offsets up to 40, because the 'c' sits at
  // offset 121. A walk that asks from 41 must therefore jump to 122, where the period starts
  // again.
  const Row rows[] = {
      // Periodic: occurrences overlap at every second byte; "ac" breaks the period.
      {Times("ab", 60) + "ac" + Times("ab", 70),
       Times("ab", 40) + "a",
       1,
       0,
       0,
       {0, 1, 2, 41, 44, 63}},
      // A run of one byte, interrupted once.
      {std::string(99, 'a') + "b" + std::string(250, 'a'),
       std::string(100, 'a'),
       1,
       0,
       3,
       {0, 5, 99, 100, 101, 149, 150}},
      // A border as long as almost half the text: partial matches fail on
      // their last byte and the next match starts inside them.
      {Times(border + "c", 3) + border + "d" + border + "c" + border,
       border + "c" + border,
       1,
       0,
       0,
       {0, 1, 42, 43, 84, 85, 126}},
      // Case ignored: both cases of the first byte, far apart.
      {std::string(30, 'x') + "a" + Times("aB", 35) + "C" + std::string(200, 'x') + "A" +
           Times("Ab", 35) + "c",
       Times("ab", 35) + "c",
       0,
       0,
       0,
       {0, 40, 100, 101}},
      {std::string(30, 'x') + "a" + Times("aB", 35) + "C" + std::string(200, 'x') + "A" +
           Times("Ab", 35) + "c",
       Times("Ab", 35) + "c",
       1,
       0,
       0,
       {0, 100}},
      // Whole word: rejected inside longer runs, accepted where it stands alone.
      {"x" + std::string(70, 'w') + " " + std::string(71, 'w') + " " + std::string(70, 'w') + ".",
       std::string(70, 'w'),
       1,
       1,
       0,
       {0, 72}},
      {std::string(70, 'W') + "1", std::string(70, 'w'), 0, 1, 0, {0}},
      // The walk lands on an occurrence's first byte, and inside partial matches.
      {std::string(100, 'a') + "b" + std::string(100, 'a'),
       std::string(80, 'a'),
       1,
       0,
       0,
       {0, 20, 21, 50, 101, 120, 121, 122}},
      {"a" + std::string(79, 'a') + "b" + std::string(200, 'a'),
       "b" + std::string(80, 'a'),
       1,
       0,
       0,
       {0, 79, 80, 81}},
  };
  std::mt19937 rng(11);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line + " / " + r.text);
    // Guards the purpose of the table: a row with a text of 64 bytes or fewer would no longer
    // exercise the search for long texts.
    ASSERT_GT(r.text.size(), 64u);
    EXPECT_EQ(FinderSearch(r.line, r.text, r.cs, r.ww), NaiveSearch(r.line, r.text, r.cs, r.ww));
    EXPECT_EQ(FinderSearch(r.line, r.text, r.cs, r.ww),
              ReferenceSearch(r.line, r.text, r.cs, r.ww));

    const TTextFinder finder(S(r.text), r.cs, r.ww);
    const char* begin = r.line.data();
    // The cut bytes remain in memory behind end, so a Find that looks past its region would report
    // an occurrence that the naive loop does not.
    const char* end = begin + r.line.size() - r.cut;
    // Every occurrence in order, each walk with its own cursor: from the
    // hit after the last one, from the given points, and by random steps.
    std::vector<std::vector<long>> walks(3);
    // The start is recorded before the search, so the walk also holds the last start, from which
    // nothing is found. p cannot pass end, because a hit leaves room for the whole text.
    for (const char* p = begin; p <= end;) {
      walks[0].push_back(p - begin);
      const char* hit = NaiveFind(p, end, r.text, r.cs);
      if (hit == nullptr) break;
      p = hit + 1;
    }
    walks[1].assign(r.froms.begin(), r.froms.end());
    // A step of 0 is possible, so a cursor may be asked twice from the same place and must give
    // the same answer again.
    std::uniform_int_distribution<long> step(0, 90);
    for (long p = 0; p <= end - begin; p += step(rng)) walks[2].push_back(p);
    for (const std::vector<long>& walk : walks) {
      // Each walk begins again near the start of the line, so it needs a fresh cursor; within a
      // walk the starts only rise or repeat.
      TFindCursor cursor;
      for (const long from : walk) {
        SCOPED_TRACE("from " + std::to_string(from));
        EXPECT_EQ(finder.Find(begin + from, end, cursor),
                  NaiveFind(begin + from, end, r.text, r.cs));
      }
    }
  }
}

// Without a search linear in the line these take hours.
TEST(TextFinderTest, LongRepetitiveTextsInLongLines) {
  const std::string text(500 * 1000, 'a');
  struct Row {
    std::string line;
    int cs;
    int ww;
    int expected;
  };
  // In the third row the million 'A's match when case is ignored, but each occurrence there
  // touches another 'A'. The space is at offset 1000000 and the separate text at 1000001, which
  // gives position 1000002. In the last row no two 'a's are adjacent.
  const Row rows[] = {
      {std::string(1000 * 1000, 'a'), 1, 0, 1},
      {std::string(1000 * 1000, 'a'), 1, 1, 0},  // every occurrence touches another 'a'
      {std::string(1000 * 1000, 'A') + " " + text, 0, 1, 1000 * 1000 + 2},
      {Times("ab", 500 * 1000), 1, 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FinderSearch(r.line, text, r.cs, r.ww), r.expected);
  }
  const std::string line(1000 * 1000, 'a');
  const TTextFinder finder(S(text), 1, 0);
  TFindCursor cursor;
  long count = 0;
  // The break skips the increment, so count holds the hits alone and not the final failed search.
  for (const char* from = line.data();; ++count) {
    const char* hit = finder.Find(from, line.data() + line.size(), cursor);
    if (hit == nullptr) break;
    // In a line of one repeated byte each start is itself a hit until fewer than 500000 bytes
    // remain, so the cursor may not skip any.
    ASSERT_EQ(hit, from);
    from = hit + 1;
  }
  // A text of 500000 bytes fits into a line of 1000000 at offsets 0 to 500000, which makes 500001
  // places.
  EXPECT_EQ(count, 500 * 1000 + 1);
}

// Either a line feed or a carriage return alone rules a text out, as does an empty text. The
// trigger tests below rely on this: such terms are left out of the triggers.
TEST(TextFinderTest, TextsWithLineBreaksOrNothingOccurInNoLine) {
  EXPECT_TRUE(TTextFinder("a b", 1, 0).CanOccurInLine());
  EXPECT_FALSE(TTextFinder("", 1, 0).CanOccurInLine());
  EXPECT_FALSE(TTextFinder("a\nb", 1, 0).CanOccurInLine());
  EXPECT_FALSE(TTextFinder("a\rb", 1, 0).CanOccurInLine());
}

// Compiles the expression anew for each call and returns the raw int of Matches, so the comparison
// with SearchForExpression covers the exact value and not just whether it is zero.
int Compiled(const std::string& line, const std::string& expression, int cs, int ww) {
  return TExpressionSearch(S(expression), cs, ww)
      .Matches(line.data(), static_cast<int>(line.size()));
}

TEST(ExpressionSearchTest, AnswersLikeSearchForExpression) {
  struct Row {
    const char* line;
    const char* expression;
    int cs;
    int ww;
  };
  // There is no expected column, since SearchForExpression defines the right answer. That includes
  // malformed input such as an unclosed parenthesis or a missing operand, where the compiled form
  // has to give the same result.
  const Row rows[] = {
      {"x y", "'x' and 'y'", 1, 0},
      {"x", "not 'x' and 'y'", 1, 0},
      {"x", "'x' or (", 1, 0},
      {"x", "('x'", 1, 0},
      {"x", "'x' and", 1, 0},
      {"x", "not", 1, 0},
      {"error", "'ERROR'", 0, 0},
      {"error", "'err'", 1, 1},
      {"GET 404", "404 and not '500'", 1, 0},
      {"x", "''", 1, 0},
      {"x", "not ''", 1, 0},
      {"x", "error", 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.line) + " | " + r.expression);
    EXPECT_EQ(Compiled(r.line, r.expression, r.cs, r.ww),
              SearchForExpression(S(r.line), S(r.expression), r.cs, r.ww));
  }
}

// Well-formed and malformed expressions alike, from pieces of the language.
std::string RandomExpression(std::mt19937& rng) {
  // Operators come with and without blanks around them, and one piece is a lone quote that can
  // pair with a quote in the next piece, so the text of a term may run across pieces.
  static const char* const kPieces[] = {
      "'a'", "'B'",  "\"ab\"", "'a b'", "1", "''",       " and ", " or ", " not ", "not ",
      "AND", " Or ", "(",      ")",     " ", "'a'or'b'", "x",     "'",    "and",   "or"};
  std::uniform_int_distribution<int> count(0, 7);
  // The distribution includes its upper bound, so the last valid index is the number of pieces
  // less one.
  std::uniform_int_distribution<size_t> pick(0, sizeof kPieces / sizeof kPieces[0] - 1);
  std::string s;
  for (int n = count(rng); n > 0; --n) s += kPieces[pick(rng)];
  return s;
}

TEST(ExpressionSearchTest, AgreesWithSearchForExpressionOnRandomInput) {
  std::mt19937 rng(7);
  // Shares its letters, digit and blank with the terms in kPieces, so that short lines both hit
  // and miss them often.
  const std::string alphabet = "aAbB1 ";
  for (int i = 0; i < 20000; ++i) {
    const std::string expression = RandomExpression(rng);
    const std::string line = RandomText(rng, alphabet, 10);
    const int cs = i & 1;
    const int ww = (i >> 1) & 1;
    ASSERT_EQ(Compiled(line, expression, cs, ww),
              SearchForExpression(S(line), S(expression), cs, ww))
        << "line '" << line << "' expression '" << expression << "' cs=" << cs << " ww=" << ww;
  }
}

TEST(ExpressionSearchTest, KnowsWhetherLinesWithoutTermsMatch) {
  struct Row {
    const char* expression;
    bool matches;
  };
  // The expected value takes each term as absent. For "not 'x' and 'y'" it is true, which fits a
  // not that covers the rest of the expression: not (false and false) is true, while (not false)
  // and false would be false.
  const Row rows[] = {
      {"'x' or 'y'", false},
      {"not 'x'", true},
      {"'x' or not 'y'", true},
      {"not 'x' and 'y'", true},
      {"('x' or 'y') and not 'z'", false},
      {"'x' or not (", true},
      {"not ('x'", false},
      {"not", false},
      {"'x')", false},
      {"", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    const TExpressionSearch e(r.expression, 1, 0);
    EXPECT_EQ(e.MatchesWithoutTerms(), r.matches);
    // An empty line holds no term, so running the expression on one must give the same answer as
    // MatchesWithoutTerms.
    EXPECT_EQ(e.Matches("", 0), r.matches ? 1 : 0);
  }
}

TEST(ExpressionSearchTest, TriggersOnlyOnTermsThatCanMakeALineMatch) {
  struct Row {
    const char* expression;
    std::vector<int> triggers;  // indexes of terms, in the order written
  };
  // Where both sides of an and are required, one of them is enough to find candidate lines. Terms
  // under not are left out, as their presence cannot make a line match. Indexes still count the
  // terms that are left out: in "'' or 'a'" the empty text is 0, so 'a' is 1.
  const Row rows[] = {
      {"'a' or 'b'", {0, 1}},
      {"('a' or 'b') and not 'c'", {0, 1}},
      {"'a' and 'b'", {1}},  // either one would do
      {"'a' and not ('b' or 'c')", {0}},
      {"'' or 'a'", {1}},
      {"'x\ny' or 'a'", {1}},
      {"'a' 'b'", {}},  // malformed
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(TExpressionSearch(r.expression, 1, 0).Triggers(), r.triggers);
  }
}

TEST(LogSearchTest, TestsTheSecondFilterOnlyWhenTheFirstFails) {
  struct Row {
    const char* line;
    int result;
    int which;  // 9: left as it was
  };
  const TTextLogFilter first = Filter("disk", 0);
  const TTextLogFilter second = Filter("'net' or 'NIC'", 1, 0);
  // A plain text answers with its position and an expression with 1, while which becomes 1 for the
  // first filter and 0 for the second. "a net disk" satisfies both, yet gives 7 and 1: the first
  // filter wins although 'net' stands earlier in the line.
  const Row rows[] = {
      {"a disk and a net", 3, 1},
      {"a nic", 1, 0},
      {"a net disk", 7, 1},
      {"nothing", 0, 9},
  };
  const TLogSearch both(first, &second);
  const TLogSearch firstOnly(first, nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const int len = static_cast<int>(std::string(r.line).size());
    // 9 is neither of the values that Test stores, so finding it afterwards shows that which was
    // not written.
    int which = 9;
    EXPECT_EQ(both.Test(r.line, len, which), r.result);
    EXPECT_EQ(which, r.which);
    which = 9;
    const bool hasDisk = std::string(r.line).find("disk") != std::string::npos;
    // Without a second filter, "a nic" has to fail, though the pair of filters accepts it.
    EXPECT_EQ(firstOnly.Test(r.line, len, which) != 0, hasDisk);
    EXPECT_EQ(which, hasDisk ? 1 : 9);
  }
}

TEST(LogSearchTest, NamesTheTextsThatMatchingLinesMustHold) {
  const TTextLogFilter plain = Filter("disk", 0);
  const TTextLogFilter sparse = Filter("('a' or 'b') and not 'c'", 1);
  // Matches lines that hold none of its terms, so no list of texts can lead to them. One such
  // filter is enough to make the pair not sparse.
  const TTextLogFilter dense = Filter("not 'c'", 1);
  const TTextLogFilter broken = Filter("'a' 'b'", 1);
  const TTextLogFilter unusable = Filter("x\ny", 0);

  const TLogSearch a(plain, &sparse);
  EXPECT_TRUE(a.Sparse());
  EXPECT_EQ(a.Triggers().size(), 3u);  // "disk", "a", "b"; never "c
  EXPECT_FALSE(TLogSearch(plain, &dense).Sparse());
  // Sparse with no triggers is a meaningful state: it says that no line can match, not that the
  // texts are unknown.
  const TLogSearch never(broken, &unusable);
  EXPECT_TRUE(never.Sparse());
  EXPECT_TRUE(never.Triggers().empty());  // neither filter can match any line
  int which = 0;
  // The line contains both 'a' and 'b', but the malformed expression still must not match.
  EXPECT_EQ(never.Test("a b", 3, which), 0);
}

}  // namespace

namespace {

// The probes of a text read literally: a place matches when every probe's
// byte, folded as it says, lies before end and equals the probe's.
const char* NaiveScan(const std::vector<TScanText>& texts, const char* from, const char* end) {
  // Places form the outer loop and texts the inner one, so the result is the earliest place for
  // any text, whatever their order. With no match the result is end, not null as in NaiveFind.
  for (const char* s = from; s < end; ++s) {
    for (const TScanText& t : texts) {
      bool all = true;
      for (const TScanProbe& p : t.probe) {
        // The bound is tested before the byte is read. The fold is applied to the data only: 'A'
        // is 0x41, and 0x41 | 0x20 is 0x61, which equals a probe for 'a'.
        all = all && s + p.offset < end &&
              (static_cast<unsigned char>(s[p.offset]) | p.fold) == p.byte;
      }
      if (all) return s;
    }
  }
  return end;
}

TEST(VectorScanTest, EveryWidthFindsTheFirstPlaceWhereTheProbesLineUp) {
  if (!VectorScanAvailable()) GTEST_SKIP() << "no vector scan in this build";
  std::mt19937 rng(7);
  // Letters in both cases, bytes that equal a letter once 0x20 is added, and
  // the NUL that follows the data in memory.
  const std::string alphabet("aAbB@`\xc1\xe1 \n", 11);
  for (const int width : VectorScanWidths()) {
    SCOPED_TRACE("width " + std::to_string(width));
    for (int round = 0; round < 3000; ++round) {
      const std::string data = RandomText(rng, alphabet, round % 3 == 0 ? 400 : 90);
      std::vector<TScanText> texts(
          static_cast<size_t>(std::uniform_int_distribution<int>(1, kMaxScanTexts)(rng)));
      for (TScanText& t : texts) {
        for (TScanProbe& p : t.probe) {
          // Even rounds keep the probes close together. In odd rounds offsets of up to 70 often
          // reach past the end of the data, where a place must be refused even if the bytes in
          // memory would fit.
          p.offset = std::uniform_int_distribution<int>(0, round % 2 == 0 ? 3 : 70)(rng);
          p.byte = static_cast<unsigned char>(alphabet[rng() % alphabet.size()]);
          p.fold = (rng() % 2 == 0) ? 0x20 : 0;
          // The fold sets this bit in the data, so a probe byte without it could never be equal.
          if (p.fold != 0) p.byte |= 0x20;
        }
      }
      const char* const begin = data.data();
      const char* const end = begin + data.size();
      const int count = static_cast<int>(texts.size());
      // The remainder can be data.size(), so a scan may also start at end, where the range is
      // empty.
      for (const char* from = begin + rng() % (data.size() + 1);;) {
        const char* expected = NaiveScan(texts, from, end);
        // Subtracting begin compares offsets, which print as numbers on failure; a char pointer
        // would be printed as text.
        ASSERT_EQ(VectorScanWithWidth(width, texts.data(), count, from, end) - begin,
                  expected - begin)
            << "round " << round << " from " << (from - begin);
        if (expected == end) break;
        from = expected + 1;
      }
    }
  }
}

// The first start of any of the texts in [from, end), read literally.
const char* NaiveFindAny(const char* from, const char* end, const std::vector<std::string>& texts,
                         int cs) {
  // Null means no hit so far, so the first hit is taken as it is and later ones only if they start
  // earlier. Empty texts add nothing, since NaiveFind does not find them.
  const char* best = nullptr;
  for (const std::string& t : texts) {
    const char* hit = NaiveFind(from, end, t, cs);
    if (hit != nullptr && (best == nullptr || hit < best)) best = hit;
  }
  return best;
}

TEST(MultiFinderTest, AgreesWithASearchForEachTextOnRandomRegions) {
  std::mt19937 rng(20240602);
  // Non-ASCII bytes that differ by 0x20 keep their case whatever the flag.
  const std::string alphabet = "eEtTiImMoOuU \n\xe9\xc9=";
  // Counts the rounds that really used the vector scan; without it the test would pass even if
  // TMultiFinder fell back to separate searches each time.
  int vectorized = 0;
  for (int round = 0; round < 4000; ++round) {
    const int cs = round & 1;
    // Mostly what the vector scan takes; now and then too many texts, an
    // empty one, or one past its length bound.
    const int count = round % 10 == 0 ? kMaxScanTexts + 1
                                      : std::uniform_int_distribution<int>(1, kMaxScanTexts)(rng);
    std::vector<std::string> words(static_cast<size_t>(count));
    for (std::string& w : words) {
      w = RandomText(rng, alphabet, 5);
      // Leaves empty texts only in rounds divisible by 17, so that they do not keep most rounds
      // away from the vector scan.
      if (w.empty() && round % 17 != 0) w = "e";
      if (round % 50 == 0) w = Times("e", 66) + w;
    }
    // Noise, and the texts whole, cut short or in the other case.
    std::string region;
    const size_t size = round % 4 == 0 ? 3000 : 300;
    while (region.size() < size) {
      if (rng() % 3 != 0) {
        region += RandomText(rng, alphabet, 4);
        continue;
      }
      std::string w = words[rng() % words.size()];
      if (rng() % 3 == 0) w.resize(rng() % (w.size() + 1));
      // About a quarter of the bytes go through UpCase. With cs set the changed letters make near
      // misses, and without it they must still match.
      for (char& c : w) c = rng() % 4 == 0 ? UpCase(c) : c;
      region += w;
    }
    std::vector<TTextFinder> finders;
    for (const std::string& w : words) finders.emplace_back(S(w), cs, 0);
    std::vector<const TTextFinder*> texts;
    // Pointers are taken only once finders is complete, because emplace_back may move the elements
    // and leave earlier pointers dangling.
    for (const TTextFinder& f : finders) texts.push_back(&f);
    TMultiFinder vector(texts);
    // The false turns the vector scan off, so both ways of searching are compared with the naive
    // answer on the same texts and region.
    TMultiFinder each(texts, false);
    vectorized += vector.Vectorized() ? 1 : 0;
    // The region ends before the data does, as a block's last line break does.
    const char* const begin = region.data();
    const char* const end = begin + region.size() - std::min<size_t>(region.size(), rng() % 6);
    for (const char* from = begin; from <= end;) {
      const char* expected = NaiveFindAny(from, end, words, cs);
      SCOPED_TRACE("round " + std::to_string(round) + " from " + std::to_string(from - begin));
      ASSERT_EQ(vector.Find(from, end), expected);
      ASSERT_EQ(each.Find(from, end), expected);
      if (expected == nullptr) break;
      // Steps as a reader does: to just past the hit, or on to a later line.
      from = expected + 1 + (rng() % 3 == 0 ? rng() % 40 : 0);
    }
  }
  if (VectorScanAvailable()) {
    // Rounds with too many texts or possibly an empty one number 612 of 4000, which leaves 3388
    // and a margin above this floor.
    EXPECT_GT(vectorized, 2500);
  }
}

TEST(MultiFinderTest, UsesTheVectorScanOnlyWithinItsBounds) {
  if (!VectorScanAvailable()) GTEST_SKIP() << "no vector scan in this build";
  const TTextFinder shortText("timeout", 0, 0), longText(S(Times("x", 65)), 1, 0), empty("", 1, 0);
  EXPECT_TRUE(TMultiFinder({&shortText}).Vectorized());
  EXPECT_FALSE(TMultiFinder({&shortText}, false).Vectorized());
  // A single text outside the bounds takes the whole set off the vector scan, not just that text.
  EXPECT_FALSE(TMultiFinder({&shortText, &longText}).Vectorized());
  EXPECT_FALSE(TMultiFinder({&shortText, &empty}).Vectorized());
  EXPECT_FALSE(TMultiFinder({}).Vectorized());
  // The limit itself is still accepted and one more is not. The same finder repeated counts once
  // for each entry.
  EXPECT_TRUE(TMultiFinder(std::vector<const TTextFinder*>(kMaxScanTexts, &shortText)).Vectorized());
  EXPECT_FALSE(
      TMultiFinder(std::vector<const TTextFinder*>(kMaxScanTexts + 1, &shortText)).Vectorized());
}

}  // namespace
