// SPDX-License-Identifier: Apache-2.0
// Searches prepared once per request and applied to many lines of a log.
//
// Each gives exactly the answers of its per-line definition (String::Search,
// SearchForExpression) without copying or re-parsing for every line. Each can
// also name the texts that a matching line must contain, so that a reader can
// skip straight to the lines holding one of them. Not thread-safe: one
// instance belongs to one request.
#ifndef OXA_CHECKS_LINE_SEARCH_H_
#define OXA_CHECKS_LINE_SEARCH_H_

#include <vector>

#include "checks/line_search_simd.h"
#include "foundation/ostring.h"

// One text or expression to look for, with its own flags.
struct TTextLogFilter {
  String Text;
  int IsExpression = 0;  // 1: Text is a search expression; 0: plain text
  int CaseSensitive = 0;
  int WholeWord = 0;
};

class TTextFinder;
class TMultiFinder;

// Where the next occurrence of a text may start. Valid for one search
// region: the region's end stays the same and the starting points of the
// searches never move backwards. Reset it for a new region. A search for a
// long text through one region with one cursor takes time linear in the
// region and the text, however many calls it makes.
class TFindCursor {
 public:
  void Reset() { primed_ = false; }

 private:
  friend class TTextFinder;
  bool primed_ = false;
  const char* next_[2] = {nullptr, nullptr};  // next key byte of each case, or the limit
  // Long texts only: the matched_ bytes before at_ are the text's first ones.
  const char* at_ = nullptr;
  int matched_ = 0;
};

// A plain text prepared for searching.
class TTextFinder {
 public:
  TTextFinder(const String& text, int caseSensitive, int wholeWord);

  // The same as String(line, len).Search(text, caseSensitive, wholeWord).
  int Search(const char* line, int len) const;
  // False when the text can occur in no line: it is empty or holds a CR or LF.
  bool CanOccurInLine() const { return in_lines_; }
  // The first occurrence of the text that starts at or after from and ends
  // at or before end (compared as the case flag says, ignoring the
  // whole-word rule), or nullptr. An empty text is never found.
  const char* Find(const char* from, const char* end, TFindCursor& cursor) const;

 private:
  friend class TMultiFinder;
  bool SameAt(const char* p) const;
  const char* FindLong(const char* from, const char* end, TFindCursor& cursor) const;

  String text_;  // lower case when the search ignores case
  int case_sensitive_;
  int whole_word_;
  bool in_lines_;
  int key_ = 0;        // index of the byte searched for first: the rarest, or 0 when long
  char key_bytes_[2];  // that byte, and its other case when case is ignored
  int key_variants_ = 1;
  // Long texts only: fallback_[q] is the longest proper border of the
  // text's first q + 1 bytes (Knuth-Morris-Pratt).
  std::vector<int> fallback_;
};

// The first place where any of several texts occurs, for regions searched
// from start to end. With up to kMaxScanTexts texts of up to 64 bytes each,
// and where the processor allows, a vector scan finds the places where a few
// of the rarest bytes of a text lie as they do in it, and only those are
// compared in full; otherwise each text is looked for on its own.
class TMultiFinder {
 public:
  // The texts must outlive the finder. vector false: never the vector scan.
  explicit TMultiFinder(const std::vector<const TTextFinder*>& texts, bool vector = true);
  bool Vectorized() const { return !scan_.empty(); }
  // For a new region.
  void Reset();
  // The first occurrence of any text that starts at or after from and ends
  // by end, compared as TTextFinder::Find does, or nullptr. Within one region
  // end stays the same and from never moves backwards.
  const char* Find(const char* from, const char* end);

 private:
  struct Hit {
    bool primed = false;
    const char* at = nullptr;  // null: none left in the region
  };
  const char* FindEach(const char* from, const char* end);

  std::vector<const TTextFinder*> texts_;
  std::vector<TScanText> scan_;
  std::vector<TFindCursor> cursors_;
  std::vector<Hit> hits_;
};

// A search expression parsed once.
class TExpressionSearch {
 public:
  TExpressionSearch(const String& expression, int caseSensitive, int wholeWord);

  // The same as SearchForExpression(String(line, len), expression, ...).
  int Matches(const char* line, int len) const;
  // Whether a line that contains none of the terms matches; then every such line does.
  bool MatchesWithoutTerms() const { return matches_without_terms_; }
  // Terms of which a matching line holds at least one, for skipping the
  // lines that hold none (a term that can only make a line fail, such as
  // the one after "and not", is left out). Empty when the expression is
  // malformed and so never matches. Meaningless when MatchesWithoutTerms().
  const std::vector<int>& Triggers() const { return triggers_; }  // indexes into Terms()
  const std::vector<TTextFinder>& Terms() const { return terms_; }

 private:
  int Evaluate(const char* line, int len) const;
  bool CouldHold(const std::vector<unsigned char>& truth) const;
  void ChooseTriggers();

  enum Op { kFalse = -1, kNot = -2, kAnd = -3, kOr = -4 };  // else an index into terms_
  std::vector<int> program_;                                // postfix
  std::vector<TTextFinder> terms_;
  std::vector<int> triggers_;
  bool well_formed_ = false;  // parsed, and evaluates to exactly one value
  bool matches_without_terms_ = false;
  mutable std::vector<unsigned char> stack_;
};

// The test of one log line: the first filter, and the second only when the
// first does not match.
class TLogSearch {
 public:
  // second may be null (no second filter). The filters are copied.
  TLogSearch(const TTextLogFilter& first, const TTextLogFilter* second);
  TLogSearch(const TLogSearch&) = delete;
  TLogSearch& operator=(const TLogSearch&) = delete;

  // 0 when the line matches neither filter. Else the result of the filter
  // that matched (1-based text position for plain text, 1 for an
  // expression), with which set to 1 for the first filter, 0 for the second.
  int Test(const char* line, int len, int& which) const;
  // True when only lines that contain one of Triggers() can match.
  bool Sparse() const { return sparse_; }
  const std::vector<const TTextFinder*>& Triggers() const { return triggers_; }

 private:
  struct Filter {
    explicit Filter(const TTextLogFilter& f);
    int Test(const char* line, int len) const;
    bool is_expression;
    TTextFinder text;
    TExpressionSearch expression;
  };
  void AddTriggers(const Filter& f);

  std::vector<Filter> filters_;
  std::vector<const TTextFinder*> triggers_;
  bool sparse_ = true;
};

#endif  // OXA_CHECKS_LINE_SEARCH_H_
