// SPDX-License-Identifier: Apache-2.0
#include "checks/line_search.h"

#include <algorithm>
#include <cstring>

#include "checks/expr_parser.h"

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

// Bytes of log text, most frequent first. The rarest byte of a text is the
// one searched for first, so that few places need a full comparison.
constexpr char kByFrequency[] =
    " e0ta1o2in3s5r4l6d789c:hu.m-p/gfT,=bEyvw_SIRAk[]NOLCDxU\"PM()FGHBjW'zqK;V#Y+J*XQZ@%&<>!?$";

struct Commonness {
  unsigned char score[256] = {};
  Commonness() {
    const int n = static_cast<int>(sizeof kByFrequency) - 1;
    for (int i = 0; i < n; ++i) score[static_cast<unsigned char>(kByFrequency[i])] = n - i + 1;
    score[static_cast<unsigned char>('\t')] = n / 2;
    for (int c = 0x80; c < 0x100; ++c) score[c] = n / 4;
  }
};
const Commonness kCommonness;

int ScoreOf(char c, int caseSensitive) {
  const int own = kCommonness.score[static_cast<unsigned char>(c)];
  if (caseSensitive) return own;
  const int other = kCommonness.score[static_cast<unsigned char>(UpCase(c))];
  return own > other ? own : other;
}

// Up to this length a text is searched by jumping to its rarest byte and
// comparing the whole text there: fastest on real logs, and a candidate
// costs at most this many comparisons. Longer texts are searched in time
// linear in the line, whatever its content.
constexpr int kMaxShortText = 64;

}  // namespace

TTextFinder::TTextFinder(const String& text, int caseSensitive, int wholeWord)
    : text_(text), case_sensitive_(caseSensitive), whole_word_(wholeWord) {
  if (!case_sensitive_) text_.LowerCase();
  const int m = text_.Length();
  in_lines_ = m > 0 && text_.Pos('\n') == 0 && text_.Pos('\r') == 0;
  if (m > kMaxShortText) {
    // key_ stays 0: the linear search jumps to the first byte while nothing matches.
    const char* t = text_.Data();
    fallback_.resize(static_cast<size_t>(m));
    fallback_[0] = 0;
    int k = 0;
    for (int q = 1; q < m; ++q) {
      while (k > 0 && t[k] != t[q]) k = fallback_[static_cast<size_t>(k - 1)];
      if (t[k] == t[q]) ++k;
      fallback_[static_cast<size_t>(q)] = k;
    }
  } else {
    int best = 1 << 30;
    for (int i = 0; i < m; ++i) {
      const int score = ScoreOf(text_.Data()[i], case_sensitive_);
      if (score < best) {
        best = score;
        key_ = i;
      }
    }
  }
  key_bytes_[0] = m > 0 ? text_.Data()[key_] : 0;
  key_bytes_[1] = UpCase(key_bytes_[0]);
  key_variants_ = (!case_sensitive_ && key_bytes_[1] != key_bytes_[0]) ? 2 : 1;
}

bool TTextFinder::SameAt(const char* p) const {
  const char* t = text_.Data();
  const int m = text_.Length();
  if (case_sensitive_) return std::memcmp(p, t, static_cast<size_t>(m)) == 0;
  for (int k = 0; k < m; ++k) {
    if (LoCase(p[k]) != t[k]) return false;
  }
  return true;
}

const char* TTextFinder::Find(const char* from, const char* end, TFindCursor& cursor) const {
  const int m = text_.Length();
  if (m == 0 || end - from < m) return nullptr;
  if (m > kMaxShortText) return FindLong(from, end, cursor);
  const char* lo = from + key_;
  const char* const limit = end - m + key_ + 1;  // key bytes of whole occurrences lie below it
  for (;;) {
    const char* best = limit;
    for (int v = 0; v < key_variants_; ++v) {
      const char*& next = cursor.next_[v];
      if (!cursor.primed_ || next < lo) {
        const void* hit =
            lo < limit ? std::memchr(lo, key_bytes_[v], static_cast<size_t>(limit - lo)) : nullptr;
        next = hit != nullptr ? static_cast<const char*>(hit) : limit;
      }
      if (next < best) best = next;
    }
    cursor.primed_ = true;
    if (best >= limit) return nullptr;
    const char* start = best - key_;
    if (SameAt(start)) return start;
    lo = best + 1;
  }
}

// Knuth-Morris-Pratt, with the state kept in the cursor between calls: the
// cursor's position never moves back, so the calls of one region read each
// byte once.
const char* TTextFinder::FindLong(const char* from, const char* end, TFindCursor& cursor) const {
  const char* t = text_.Data();
  const int m = text_.Length();
  const int* fallback = fallback_.data();
  const char* i = cursor.at_;
  int q = cursor.matched_;
  if (!cursor.primed_ || i <= from) {
    if (!cursor.primed_) cursor.next_[0] = cursor.next_[1] = nullptr;
    cursor.primed_ = true;
    i = from;
    q = 0;
  } else {
    // Matches that start before from do not count: keep the longest that does not.
    while (i - q < from) q = fallback[q - 1];
  }
  const char* const limit = end - m + 1;  // whole occurrences start below it
  while (q < m && i < end) {
    if (q == 0) {
      const char* best = limit;
      for (int v = 0; v < key_variants_; ++v) {
        const char*& next = cursor.next_[v];
        if (next == nullptr || next < i) {
          const void* hit =
              i < limit ? std::memchr(i, key_bytes_[v], static_cast<size_t>(limit - i)) : nullptr;
          next = hit != nullptr ? static_cast<const char*>(hit) : limit;
        }
        if (next < best) best = next;
      }
      if (best >= limit) {
        if (i < limit) i = limit;
        break;
      }
      i = best + 1;
      q = 1;
      continue;
    }
    const char c = case_sensitive_ ? *i : LoCase(*i);
    ++i;
    while (q > 0 && t[q] != c) q = fallback[q - 1];
    if (t[q] == c) ++q;
  }
  cursor.at_ = i;
  cursor.matched_ = q;
  return q == m ? i - m : nullptr;
}

int TTextFinder::Search(const char* line, int len) const {
  const int m = text_.Length();
  if (m == 0 || len < m) return 0;
  const char* const end = line + len;
  TFindCursor cursor;
  for (const char* from = line;;) {
    const char* hit = Find(from, end, cursor);
    if (hit == nullptr) return 0;
    if (!whole_word_) return static_cast<int>(hit - line) + 1;
    const bool wordBefore = hit > line && IsAsciiAlnum(hit[-1]);
    const bool wordAfter = hit + m < end && IsAsciiAlnum(hit[m]);
    if (!wordBefore && !wordAfter) return static_cast<int>(hit - line) + 1;
    from = hit + 1;
  }
}

TMultiFinder::TMultiFinder(const std::vector<const TTextFinder*>& texts, bool vector)
    : texts_(texts), cursors_(texts.size()), hits_(texts.size()) {
  if (!vector || !VectorScanAvailable() || texts.empty() || texts.size() > kMaxScanTexts) return;
  for (const TTextFinder* t : texts) {
    if (t->text_.Length() == 0 || t->text_.Length() > kMaxShortText) return;
  }
  for (const TTextFinder* t : texts) {
    // The rarest bytes, each at its first place in the text.
    const char* bytes = t->text_.Data();
    const int m = t->text_.Length();
    TScanText scan;
    int chosen = 0;
    for (; chosen < kProbesPerText && chosen < m; ++chosen) {
      int best = -1;
      for (int i = 0; i < m; ++i) {
        bool taken = false;
        for (int j = 0; j < chosen; ++j) taken = taken || scan.probe[j].offset == i;
        if (taken) continue;
        if (best < 0 || ScoreOf(bytes[i], t->case_sensitive_) <
                            ScoreOf(bytes[best], t->case_sensitive_)) {
          best = i;
        }
      }
      const char c = bytes[best];
      const bool fold = !t->case_sensitive_ && c >= 'a' && c <= 'z';
      scan.probe[chosen] = {best, static_cast<unsigned char>(c),
                            static_cast<unsigned char>(fold ? 0x20 : 0)};
    }
    for (; chosen < kProbesPerText; ++chosen) scan.probe[chosen] = scan.probe[0];
    scan_.push_back(scan);
  }
}

void TMultiFinder::Reset() {
  for (TFindCursor& c : cursors_) c.Reset();
  std::fill(hits_.begin(), hits_.end(), Hit{});
}

const char* TMultiFinder::Find(const char* from, const char* end) {
  if (scan_.empty()) return FindEach(from, end);
  const int count = static_cast<int>(scan_.size());
  while (from < end) {
    const char* s = VectorScan(scan_.data(), count, from, end);
    if (s == end) return nullptr;
    for (const TTextFinder* t : texts_) {
      if (end - s >= t->text_.Length() && t->SameAt(s)) return s;
    }
    from = s + 1;
  }
  return nullptr;
}

const char* TMultiFinder::FindEach(const char* from, const char* end) {
  const char* best = nullptr;
  for (size_t t = 0; t < hits_.size(); ++t) {
    Hit& h = hits_[t];
    if (!h.primed || (h.at != nullptr && h.at < from)) {
      h.at = texts_[t]->Find(from, end, cursors_[t]);
      h.primed = true;
    }
    if (h.at != nullptr && (best == nullptr || h.at < best)) best = h.at;
  }
  return best;
}

TExpressionSearch::TExpressionSearch(const String& expression, int caseSensitive, int wholeWord) {
  TExprParser parser(PriorityTable1, sizeof PriorityTable1);
  String copy(expression);
  if (!parser.Expr2Polish(copy, 0)) return;
  // Whether evaluation fails depends only on the shape of the program, never
  // on the values, so it is settled here once.
  int depth = 0;
  bool ok = true;
  for (int i = 0; i < parser.Output.Count() && ok; ++i) {
    const String entry = parser.Output[i];
    if (entry == "not") {
      ok = depth >= 1;
      program_.push_back(kNot);
    } else if (entry == "or" || entry == "and") {
      ok = depth >= 2;
      --depth;
      program_.push_back(entry == "or" ? kOr : kAnd);
    } else if (IsQuote(entry[1]) || isdecimalnum(entry.Data(), entry.Length())) {
      const String text = IsQuote(entry[1]) ? entry.Copy(2, entry.Length() - 2) : entry;
      program_.push_back(static_cast<int>(terms_.size()));
      terms_.emplace_back(text, caseSensitive, wholeWord);
      ++depth;
    } else {
      program_.push_back(kFalse);  // an unmatched "("
      ++depth;
    }
  }
  well_formed_ = ok && depth == 1;
  if (!well_formed_) {
    program_.clear();
    terms_.clear();
  }
  stack_.resize(program_.size() + 1);
  matches_without_terms_ = well_formed_ && Evaluate(nullptr, -1) != 0;
  if (well_formed_ && !matches_without_terms_) ChooseTriggers();
}

namespace {

// Truth values of three-valued logic: a result of kNo holds whatever values
// the kMaybe terms take.
constexpr unsigned char kNo = 0, kYes = 1, kMaybe = 2;

// Beyond this many terms every term is a trigger: choosing costs the square
// of the count.
constexpr size_t kMaxTermsToChoose = 64;

}  // namespace

bool TExpressionSearch::CouldHold(const std::vector<unsigned char>& truth) const {
  std::vector<unsigned char> stack;
  for (const int op : program_) {
    if (op >= 0) {
      stack.push_back(truth[static_cast<size_t>(op)]);
      continue;
    }
    if (op == kFalse) {
      stack.push_back(kNo);
      continue;
    }
    const unsigned char b = stack.back();
    if (op == kNot) {
      stack.back() = b == kMaybe ? kMaybe : (b == kYes ? kNo : kYes);
      continue;
    }
    stack.pop_back();
    unsigned char& a = stack.back();
    if (op == kAnd) {
      a = (a == kNo || b == kNo) ? kNo : (a == kYes && b == kYes) ? kYes : kMaybe;
    } else {
      a = (a == kYes || b == kYes) ? kYes : (a == kNo && b == kNo) ? kNo : kMaybe;
    }
  }
  return stack.back() != kNo;
}

void TExpressionSearch::ChooseTriggers() {
  // Start from "absent" for every term, then let each term in turn be
  // anything; it is no trigger when the expression still cannot hold.
  std::vector<unsigned char> truth(terms_.size(), kNo);
  if (terms_.size() <= kMaxTermsToChoose) {
    for (size_t t = 0; t < terms_.size(); ++t) {
      if (!terms_[t].CanOccurInLine()) continue;  // absent from every line
      truth[t] = kMaybe;
      if (CouldHold(truth)) truth[t] = kNo;
    }
  }
  for (size_t t = 0; t < terms_.size(); ++t) {
    if (truth[t] == kNo && terms_[t].CanOccurInLine()) triggers_.push_back(static_cast<int>(t));
  }
}

int TExpressionSearch::Matches(const char* line, int len) const {
  return well_formed_ ? Evaluate(line, len) : 0;
}

// len -1: every term counts as absent.
int TExpressionSearch::Evaluate(const char* line, int len) const {
  unsigned char* top = stack_.data();  // one past the top value
  for (const int op : program_) {
    switch (op) {
      case kNot:
        top[-1] = !top[-1];
        break;
      case kAnd:
        --top;
        top[-1] = top[-1] && top[0];
        break;
      case kOr:
        --top;
        top[-1] = top[-1] || top[0];
        break;
      case kFalse:
        *top++ = 0;
        break;
      default:
        *top++ = len >= 0 && terms_[static_cast<size_t>(op)].Search(line, len) > 0;
        break;
    }
  }
  return stack_[0];
}

TLogSearch::Filter::Filter(const TTextLogFilter& f)
    : is_expression(f.IsExpression != 0),
      text(is_expression ? String() : f.Text, f.CaseSensitive, f.WholeWord),
      expression(is_expression ? f.Text : String(), f.CaseSensitive, f.WholeWord) {}

int TLogSearch::Filter::Test(const char* line, int len) const {
  return is_expression ? expression.Matches(line, len) : text.Search(line, len);
}

TLogSearch::TLogSearch(const TTextLogFilter& first, const TTextLogFilter* second) {
  filters_.reserve(2);  // the triggers point into it
  filters_.emplace_back(first);
  if (second != nullptr) filters_.emplace_back(*second);
  for (const Filter& f : filters_) AddTriggers(f);
}

void TLogSearch::AddTriggers(const Filter& f) {
  if (!f.is_expression) {
    if (f.text.CanOccurInLine()) triggers_.push_back(&f.text);
    return;
  }
  if (f.expression.MatchesWithoutTerms()) sparse_ = false;
  for (const int t : f.expression.Triggers()) triggers_.push_back(&f.expression.Terms()[t]);
}

int TLogSearch::Test(const char* line, int len, int& which) const {
  int result = filters_[0].Test(line, len);
  if (result != 0) {
    which = 1;
    return result;
  }
  if (filters_.size() < 2) return 0;
  result = filters_[1].Test(line, len);
  if (result != 0) which = 0;
  return result;
}
