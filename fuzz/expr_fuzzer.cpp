// SPDX-License-Identifier: Apache-2.0
// A hostile search expression and log line. The parser in both of its
// tables, the per-line SearchForExpression and the prepared
// TExpressionSearch must agree on every expression and line, and so must the
// search for all of its terms at once, with and without the vector scan,
// and a search for each term on its own.
//
// Input: one byte of flags (bit 0 case-sensitive, bit 1 whole word), then the
// expression, a line feed, and the line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "checks/expr_parser.h"
#include "checks/line_search.h"
#include "foundation/ostring.h"
#include "fuzz/check.h"

namespace {

void Parse(const TPriorityItem* table, int tableSize, const String& expression) {
  for (int checkOnly = 0; checkOnly <= 1; ++checkOnly) {
    TExprParser parser(table, tableSize);
    String expr = expression;
    const int ok = parser.Expr2Polish(expr, checkOnly);
    Check(ok || parser.ErrorText.Length() > 0, "a refused expression has no error text");
    if (checkOnly) Check(parser.Output.Count() == 0, "a syntax check wrote output");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  const int caseSensitive = data[0] & 1;
  const int wholeWord = (data[0] >> 1) & 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;
  const void* lf = std::memchr(text, '\n', n);
  const size_t exprLength = lf ? static_cast<const char*>(lf) - text : n;
  String expression;
  expression.AddData(text, static_cast<int>(exprLength));
  String line;
  if (lf) line.AddData(text + exprLength + 1, static_cast<int>(n - exprLength - 1));

  Parse(PriorityTable1, sizeof PriorityTable1, expression);
  Parse(PriorityTable2, sizeof PriorityTable2, expression);

  const int once = SearchForExpression(line, expression, caseSensitive, wholeWord);
  Check(once == 0 || once == 1, "SearchForExpression is not 0 or 1");
  const TExpressionSearch prepared(expression, caseSensitive, wholeWord);
  Check(prepared.Matches(line.Data(), line.Length()) == once,
        "prepared and per-line searches disagree");
  // The prepared search must answer the same twice: it keeps a stack.
  Check(prepared.Matches(line.Data(), line.Length()) == once, "a second search differs");

  // Skipping lines without any term is only sound if such lines all answer
  // the same; an empty line holds no term.
  if (prepared.MatchesWithoutTerms() == false) {
    bool holdsTerm = false;
    for (const TTextFinder& term : prepared.Terms()) {
      TFindCursor cursor;
      if (line.Length() > 0 &&
          term.Find(line.Data(), line.Data() + line.Length(), cursor) != nullptr) {
        holdsTerm = true;
      }
    }
    if (!holdsTerm) Check(once == 0, "a line without terms matched");
  }

  std::vector<const TTextFinder*> terms;
  for (const TTextFinder& term : prepared.Terms()) terms.push_back(&term);
  // In an allocation of its own, so that the sanitizer sees a read past its end.
  const std::vector<char> region(line.Data(), line.Data() + line.Length());
  if (!terms.empty() && !region.empty()) {
    const char* const begin = region.data();
    const char* const end = begin + region.size();
    TMultiFinder vector(terms);
    TMultiFinder each(terms, false);
    const char* from = begin;
    for (int step = 0; step < 64 && from <= end; ++step) {
      const char* first = nullptr;
      for (const TTextFinder* t : terms) {
        TFindCursor cursor;
        const char* hit = t->Find(from, end, cursor);
        if (hit != nullptr && (first == nullptr || hit < first)) first = hit;
      }
      Check(vector.Find(from, end) == first, "the vector scan disagrees with each term's search");
      Check(each.Find(from, end) == first, "the search of all terms disagrees with each term's");
      if (first == nullptr) break;
      from = first + 1;
    }
  }
  return 0;
}
