// SPDX-License-Identifier: Apache-2.0
#include "checks/expr_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/text.h"

namespace {

// The second argument is the table's size in bytes, not its number of entries; the parser works
// out ItemCount from it.
TExprParser Parser() {
  return TExprParser(PriorityTable1, sizeof PriorityTable1);
}

// The postfix form joined by single blanks, or "!" + ErrorText on failure.
std::string Polish(const std::string& expression) {
  // A fresh parser for each expression keeps output and errors of an earlier one out of the
  // result.
  TExprParser parser = Parser();
  String expr = S(expression);
  if (!parser.Expr2Polish(expr, 0)) return "!" + Str(parser.ErrorText);
  std::string out;
  for (int i = 0; i < parser.Output.Count(); ++i) {
    if (i > 0) out += ' ';
    out += Str(parser.Output[i]);
  }
  return out;
}

TEST(PriorityTableTest, HoldsTheOperatorsInOrder) {
  struct Row {
    const char* token;
    int in;
    int stack;
  };
  // An operator has one priority when it arrives and another while it waits on the stack. "(" and
  // "not" arrive with 65535 but wait with 0, so operators that follow don't push them out.
  const Row rows[] = {
      {"(", 65535, 0}, {"not", 65535, 0}, {")", 1, 65520}, {"and", 1, 1}, {"or", 1, 1},
      {"<>", 2, 2},    {"<=", 2, 2},      {">=", 2, 2},    {"==", 2, 2},  {">", 2, 2},
      {"<", 2, 2},     {"div", 4, 4},     {"mod", 4, 4},
  };
  ASSERT_EQ(sizeof PriorityTable1 / sizeof PriorityTable1[0], 5u);
  ASSERT_EQ(sizeof PriorityTable2 / sizeof PriorityTable2[0], 13u);
  for (int i = 0; i < 13; ++i) {
    SCOPED_TRACE(rows[i].token);
    EXPECT_EQ(Str(PriorityTable2[i].Token), rows[i].token);
    EXPECT_EQ(PriorityTable2[i].InPriority, rows[i].in);
    EXPECT_EQ(PriorityTable2[i].SPriority, rows[i].stack);
    // The smaller table must equal the first five rows of the larger one.
    if (i < 5) {
      EXPECT_EQ(Str(PriorityTable1[i].Token), rows[i].token);
      EXPECT_EQ(PriorityTable1[i].InPriority, rows[i].in);
      EXPECT_EQ(PriorityTable1[i].SPriority, rows[i].stack);
    }
  }
}

TEST(ExprParserTest, CountsTheEntriesOfTheWholeTable) {
  EXPECT_EQ(TExprParser(PriorityTable1, sizeof PriorityTable1).ItemCount, 5);
  EXPECT_EQ(TExprParser(PriorityTable2, sizeof PriorityTable2).ItemCount, 13);
}

TEST(ExprParserTest, LooksUpPrioritiesInAnyCase) {
  struct Row {
    const char* token;
    int in;
    int stack;
  };
  // Unknown tokens give -1 for both priorities. A quoted 'or' is a text to search for, so it must
  // not be taken for the operator.
  const Row rows[] = {
      {"(", 65535, 0}, {"NOT", 65535, 0}, {")", 1, 65520},  {"And", 1, 1},
      {"or", 1, 1},    {"xor", -1, -1},   {"'or'", -1, -1}, {"", -1, -1},
  };
  const TExprParser parser = Parser();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.token);
    EXPECT_EQ(parser.TokenInPriority(r.token), r.in);
    EXPECT_EQ(parser.TokenSPriority(r.token), r.stack);
  }
}

TEST(ExprParserTest, FindsTheFirstEntryStandingAtAPosition) {
  struct Row {
    const char* text;
    int pos;
    int index;
  };
  // Positions start at 1, and 0 gives -1. Operators are found inside words too, as "or" at
  // position 4 of "error". Unlike the priority lookup, this one is case-sensitive, so "AND" isn't
  // found.
  const Row rows[] = {
      {"(a", 1, 0},    {"not x", 1, 1}, {"x)", 2, 2},      {"band", 2, 3},
      {"error", 4, 4}, {"AND", 1, -1},  {"or", 2, -1},     {"o", 1, -1},
      {"or", 0, -1},   {"", 1, -1},     {"x <= y", 3, -1},
  };
  const TExprParser parser = Parser();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.text) + " @" + std::to_string(r.pos));
    EXPECT_EQ(parser.TokenInPos(r.text, r.pos), r.index);
  }
  // Longer comparison operators come first in the richer table.
  const TExprParser rich(PriorityTable2, sizeof PriorityTable2);
  // If "<" were tried first, "<=" would be cut after one character and leave a stray "=".
  EXPECT_EQ(rich.TokenInPos("x <= y", 3), 6);
  EXPECT_EQ(rich.TokenInPos("x < y", 3), 10);
}

TEST(ExprParserTest, CutsTheTextIntoTokens) {
  struct Row {
    const char* text;
    std::vector<std::string> tokens;
  };
  // Lower-case operators split words, so "error" becomes "err" and "or". Upper-case ones need a
  // blank around them, which is why AND'y' stays one token. Strings keep their quotes, and the
  // other kind of quote inside them is plain text.
  const Row rows[] = {
      {"  'a b' and \"c\"  ", {"'a b'", "and", "\"c\""}},
      {"'x'or'y'", {"'x'", "or", "'y'"}},
      {"error", {"err", "or"}},
      {"order", {"or", "der"}},
      {"AND 'x'", {"AND", "'x'"}},
      {"'x'AND'y'", {"'x'", "AND'y'"}},
      {"(404)", {"(", "404", ")"}},
      {"'it\"s' \"don't\"", {"'it\"s'", "\"don't\""}},
      {"a\tb c", {"a\tb", "c"}},
      // Bytes from 0x80 up are letters of multi-byte characters, not blanks.
      {"\x81 'x' \xff", {"\x81", "'x'", "\xff"}},
      {"caf\xC3\xA9 or na\xC3\xAFve\r\n", {"caf\xC3\xA9", "or", "na\xC3\xAFve"}},
      {"", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    TExprParser parser = Parser();
    String rest = r.text;
    std::vector<std::string> tokens;
    // GetToken takes the token off the front of rest, so the loop ends when nothing is left. An
    // error also returns an empty token, hence the check of ErrorText afterwards.
    for (String t = parser.GetToken(rest); t.Length() > 0; t = parser.GetToken(rest)) {
      tokens.push_back(Str(t));
    }
    EXPECT_EQ(tokens, r.tokens);
    EXPECT_EQ(Str(parser.ErrorText), "");
  }
}

TEST(ExprParserTest, AnUnterminatedStringEndsTheTokens) {
  TExprParser parser = Parser();
  String rest = "'x' and  'y or z";
  EXPECT_EQ(Str(parser.GetToken(rest)), "'x'");
  EXPECT_EQ(Str(parser.GetToken(rest)), "and");
  // The empty token means failure here, not the end of the text; ErrorText tells the two apart and
  // quotes the rest from the open quote on.
  EXPECT_EQ(Str(parser.GetToken(rest)), "");
  EXPECT_EQ(Str(parser.ErrorText), "Unterminated string: 'y or z");
}

TEST(ExprParserTest, ConvertsToPostfix) {
  struct Row {
    const char* expression;
    const char* postfix;
  };
  // "and" and "or" share one priority and group from the left, so 'x' or 'y' and 'z' means ('x' or
  // 'y') and 'z'. "not" waits below both and therefore covers what follows: not 'x' and 'y'
  // negates the whole "and". An unclosed "(" isn't an error and ends up in the output, and
  // operands without an operator pass as well.
  const Row rows[] = {
      {"'x'", "'x'"},
      {"'x' or 'y' and 'z'", "'x' 'y' or 'z' and"},
      {"('x' or 'y') and 'z'", "'x' 'y' or 'z' and"},
      {"'x' or ('y' and 'z')", "'x' 'y' 'z' and or"},
      {"not 'x' and 'y'", "'x' 'y' and not"},
      {"'x' or not 'y' and 'z'", "'x' 'y' 'z' and not or"},
      {"not ('x') and 'y'", "'x' 'y' and not"},
      {"('x' or not 'y') and 'z'", "'x' 'y' not or 'z' and"},
      {"'x' not", "'x' not"},
      {"'x' AND 'y'", "'x' 'y' and"},
      {"'x'and'y'", "'x' 'y' and"},
      {"NOT 404", "404 not"},
      {"('x'", "'x' ("},
      {"'x' or (", "'x' ( or"},
      {"", ""},
      {"and", "and"},
      {"'x' 'y'", "'x' 'y'"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(Polish(r.expression), r.postfix);
  }
}

TEST(ExprParserTest, RejectsMalformedExpressions) {
  struct Row {
    const char* expression;
    const char* error;
  };
  // Conversion rejects operands that are neither quoted nor a number, a ")" without its partner,
  // and open strings. The word "error" is reported as "err" because the tokens are cut before they
  // are checked.
  const Row rows[] = {
      {"error", "Unknown operator: \"err\""},    {"'x'AND'y'", "Unknown operator: \"AND'y'\""},
      {"'x' or -5", "Unknown operator: \"-5\""}, {"'x')", "Missing \"(\""},
      {"('x')) or 'y'", "Missing \"(\""},        {"'x' and \"y", "Unterminated string: \"y"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expression);
    EXPECT_EQ(Polish(r.expression), std::string("!") + r.error);
  }
}

TEST(ExprParserTest, ACheckOnlyLeavesTheOutputAlone) {
  TExprParser parser = Parser();
  String first = "'a' or 'b'";
  ASSERT_TRUE(parser.Expr2Polish(first, 0));
  String second = "'c' and 'd' and 'e'";
  // The second argument 1 asks for a check alone. The output keeps the three tokens of the first
  // expression, where a conversion of this one would give five.
  EXPECT_EQ(parser.Expr2Polish(second, 1), 1);
  EXPECT_EQ(parser.Output.Count(), 3);
  EXPECT_EQ(Str(parser.Output[2]), "or");
  String bad = "'c')";
  EXPECT_EQ(parser.Expr2Polish(bad, 1), 0);
  // A check still sets the error text, and the next successful call clears it.
  EXPECT_EQ(Str(parser.ErrorText), "Missing \"(\"");
  String good = "'c'";
  EXPECT_EQ(parser.Expr2Polish(good, 0), 1);
  EXPECT_EQ(Str(parser.ErrorText), "");
}

TEST(BoolStackTest, EvaluatesAndFlagsMissingValues) {
  // The stack has room for three values, so the fourth push is dropped and sets Failed.
  BoolStack s(3);
  s.Push(1);
  s.Push(0);
  s.Push(7);
  EXPECT_EQ(s.Count(), 3);
  s.Push(1);  // no room
  EXPECT_EQ(s.Failed, 1);
  EXPECT_EQ(s.Count(), 3);
  // The value 7 counts as true, so Not makes it 0. Once that is popped, Or joins 0 and 1 into 1
  // and leaves a single value.
  s.Not();
  EXPECT_EQ(s.Pop(), 0);
  s.Or();
  EXPECT_EQ(s.Pop(), 1);
  EXPECT_EQ(s.Count(), 0);
  // Popping an empty stack gives 0.
  EXPECT_EQ(s.Pop(), 0);

  BoolStack t(4);
  t.Push(1);
  // And needs two values. With one it sets Failed and leaves that value in place, so the 0 pushed
  // next still meets the 1.
  t.And();
  EXPECT_EQ(t.Failed, 1);
  EXPECT_EQ(t.Count(), 1);  // unchanged
  t.Push(0);
  t.And();
  EXPECT_EQ(t.Pop(), 0);
  t.Not();
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.Failed, 1);  // never cleared
}

struct SearchCase {
  const char* line;
  const char* expression;
  int caseSensitive;
  int wholeWord;
  int expected;
};

// The expression language's documented behaviour, line by line.
const SearchCase kSearchCases[] = {
    {"anything", "", 1, 0, 0},
    {"has x", "'x' or 'y'", 1, 0, 1},
    {"has y", "'x' or 'y'", 1, 0, 1},
    {"has z", "'x' or 'y'", 1, 0, 0},
    {"x, y", "'x' and 'y'", 1, 0, 1},
    {"x", "'x' and 'y'", 1, 0, 0},
    {"abc", "not 'x'", 1, 0, 1},
    {"a x", "not 'x'", 1, 0, 0},
    {"x", "not 'x' and 'y'", 1, 0, 1},
    {"y", "not 'x' and 'y'", 1, 0, 1},
    {"x, y", "not 'x' and 'y'", 1, 0, 0},
    {"x, z", "'x' or 'y' and 'z'", 1, 0, 1},
    {"x", "'x' or 'y' and 'z'", 1, 0, 0},
    {"z", "'x' or ('y' and 'z')", 1, 0, 0},
    {"x", "'x' or ('y' and 'z')", 1, 0, 1},
    {"y, z", "('x' or 'y') and 'z'", 1, 0, 1},
    {"y", "('x' or 'y') and 'z'", 1, 0, 0},
    {"x", "'x' or not 'y' and 'z'", 1, 0, 1},
    {"y z", "'x' or not 'y' and 'z'", 1, 0, 0},
    {"y", "'x' or not 'y' and 'z'", 1, 0, 1},
    {"x y", "'x' AND 'y'", 1, 0, 1},
    {"x y", "'x'and'y'", 1, 0, 1},
    {"x y", "'x'AND'y'", 1, 0, 0},
    {"x y", "'x' Or 'q'", 1, 0, 1},
    {"y", "'x' not", 1, 0, 1},
    {"x", "'x' not", 1, 0, 0},
    {"error", "error", 1, 0, 0},
    {"say \"hi\"", "'\"hi\"'", 1, 0, 1},
    {"don't", "\"don't\"", 1, 0, 1},
    {"x", "'x", 1, 0, 0},
    {"x", "'x')", 1, 0, 0},
    {"x", "('x'", 1, 0, 0},
    {"x", "'x' or (", 1, 0, 1},
    {"y", "'x' or (", 1, 0, 0},
    {"GET / 404", "404", 1, 0, 1},
    {"GET / 200", "404", 1, 0, 0},
    {"error", "'err'", 1, 1, 0},
    {"err: disk", "'err'", 1, 1, 1},
    {"(err)", "'err'", 1, 1, 1},
    {"error", "'err'", 1, 0, 1},
    {"error", "'ERROR'", 0, 0, 1},
    {"error", "'ERROR'", 1, 0, 0},
    {"x", "''", 1, 0, 0},
    {"x", "not ''", 1, 0, 1},
    {"x", "and", 1, 0, 0},
    {"x", "not", 1, 0, 0},
    {"x", "'x' and or 'y'", 1, 0, 0},
    {"x y", "'x' 'y'", 1, 0, 0},
    {"", "not 'x'", 1, 0, 1},
};

// On the line "x", not 'x' and 'y' computes 1 and 0 = 0, then not 0 = 1. An invalid expression, or
// one that leaves operands over such as 'x' 'y', answers 0 just like a line without a match. The
// empty string '' matches nothing, so not '' is 1. With whole words 'err' is found in "(err)" but
// not in "error".
TEST(SearchForExpressionTest, AnswersAsDocumented) {
  for (const SearchCase& c : kSearchCases) {
    SCOPED_TRACE(std::string(c.line) + " | " + c.expression +
                 " | cs=" + std::to_string(c.caseSensitive) + " ww=" + std::to_string(c.wholeWord));
    EXPECT_EQ(SearchForExpression(c.line, c.expression, c.caseSensitive, c.wholeWord), c.expected);
  }
}

}  // namespace
