// SPDX-License-Identifier: Apache-2.0
#include "checks/expr_parser.h"

#include <cstring>

// Decides whether a line satisfies a search expression. Convert draws tokens from TokenAt, sends
// terms straight to Output and holds operators on a stack until the priorities here release them;
// SearchForExpression then runs Output through a BoolStack. "and" and "or" rank equally and group
// from the left. "not" has stack priority 0, so it waits for the closing parenthesis or the end:
// not "a" and "b" becomes "a" "b" and not.
const TPriorityItem PriorityTable1[5] = {
    {"(", 65535, 0}, {"not", 65535, 0}, {")", 1, 65520}, {"and", 1, 1}, {"or", 1, 1},
};

// Two-character comparisons stand before "<" and ">", or "<=" would be read as "<" followed by
// "=". Higher numbers bind tighter.
const TPriorityItem PriorityTable2[13] = {
    {"(", 65535, 0}, {"not", 65535, 0}, {")", 1, 65520}, {"and", 1, 1}, {"or", 1, 1},
    {"<>", 2, 2},    {"<=", 2, 2},      {">=", 2, 2},    {"==", 2, 2},  {">", 2, 2},
    {"<", 2, 2},     {"div", 4, 4},     {"mod", 4, 4},
};

namespace {

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

// The length of text without the bytes that Trim removes at its end.
int TrimmedEnd(const String& text) {
  int end = text.Length();
  while (end > 0 && IsTrimmedByte(text[end])) --end;
  return end;
}

// The stack must not be empty. TStrList counts from 0, String from 1.
String Top(const TStrList& stack) {
  return stack[stack.Count() - 1];
}

void MoveTop(TStrList& stack, TStrList& output, int checkOnly) {
  if (!checkOnly) output.Add(Top(stack));
  stack.DeleteLast();
}

}  // namespace

TExprParser::TExprParser(const TPriorityItem* table, int tableSize)
    : Table(table), ItemCount(tableSize / static_cast<int>(sizeof(TPriorityItem))) {}

// Table priorities are not negative, so -1 clearly marks a token that is no operator. The token is
// a by-value parameter, so lowering its case leaves the caller's string alone.
int TExprParser::TokenInPriority(String token) const {
  token.LowerCase();
  for (int i = 0; i < ItemCount; ++i) {
    if (Table[i].Token == token) return Table[i].InPriority;
  }
  return -1;
}

int TExprParser::TokenSPriority(String token) const {
  token.LowerCase();
  for (int i = 0; i < ItemCount; ++i) {
    if (Table[i].Token == token) return Table[i].SPriority;
  }
  return -1;
}

int TExprParser::TokenInPos(const String& text, int pos) const {
  if (pos < 1) return -1;
  // Bytes left from pos on, which keeps memcmp inside the text: with length 5 and pos 4 there are
  // 2, so "not" is skipped.
  const int room = text.Length() - (pos - 1);
  for (int i = 0; i < ItemCount; ++i) {
    const String& token = Table[i].Token;
    if (token.Length() > room) continue;
    if (std::memcmp(text.Data() + pos - 1, token.Data(), static_cast<size_t>(token.Length())) ==
        0) {
      return i;
    }
  }
  return -1;
}

String TExprParser::GetToken(String& rest) {
  const int end = TrimmedEnd(rest);
  int pos = 1;
  String token = TokenAt(rest, pos, end);
  rest = rest.Copy(pos, end - pos + 1);
  return token;
}

// GetToken on text[pos, end] without copying what follows: pos moves past
// the token (and stays at the quote of an unterminated string).
String TExprParser::TokenAt(const String& text, int& pos, int end) {
  while (pos <= end && IsTrimmedByte(text[pos])) ++pos;
  if (pos > end) return String();
  const int entry = TokenInPos(text, pos);
  if (entry >= 0) {
    pos += Table[entry].Token.Length();
    return Table[entry].Token;
  }
  // Starting one past pos skips an opening quote and gives every other term at least one
  // character, so the parse moves forward.
  int next = pos + 1;
  if (IsQuote(text[pos])) {
    while (next <= end && text[next] != text[pos]) ++next;
    if (next > end) {
      ErrorText = String("Unterminated string: ") + text.Copy(pos, end - pos + 1);
      return String();
    }
    ++next;  // past the closing quote
  } else {
    while (next <= end && text[next] != ' ' && TokenInPos(text, next) < 0) ++next;
  }
  String token = text.Copy(pos, next - pos);
  pos = next;
  return token;
}

int TExprParser::Expr2Polish(String& expr, int checkOnly) {
  ErrorText = "";
  if (!checkOnly) Output.Clear();
  const int end = TrimmedEnd(expr);
  int pos = 1;
  const int result = Convert(expr, pos, end, checkOnly);
  // Leaves the unread remainder in expr: nothing after a full conversion, or the text from where
  // parsing stopped.
  expr = expr.Copy(pos, end - pos + 1);
  return result;
}

int TExprParser::Convert(const String& expr, int& pos, int end, int checkOnly) {
  TStrList stack;
  for (;;) {
    String token = TokenAt(expr, pos, end);
    // An empty token means either the end or an unterminated string; ErrorText tells them apart
    // after the loop.
    if (token.Length() == 0 || ErrorText.Length() > 0) break;
    const int priority = TokenInPriority(token);
    if (priority == -1) {
      if (!IsQuote(token[1]) && !isdecimalnum(token.Data(), token.Length())) {
        ErrorText = String("Unknown operator: \"") + token + "\"";
        return 0;
      }
      if (!checkOnly) Output.Add(token);
      continue;
    }
    // TokenInPos is case-sensitive, so "AND" arrives as an ordinary word and is recognised only by
    // TokenInPriority. Lower case makes it match the evaluator's comparisons.
    token.LowerCase();
    // The >= makes equal priorities group from the left: "a" or "b" and "c" yields "a" "b" or "c"
    // and. A waiting "(" has priority 0, below every incoming one, so this loop never removes it.
    while (stack.Count() > 0 && TokenSPriority(Top(stack)) >= priority) {
      MoveTop(stack, Output, checkOnly);
    }
    if (token != ")") {
      stack.Add(token);
      continue;
    }
    while (stack.Count() > 0 && Top(stack) != "(") MoveTop(stack, Output, checkOnly);
    if (stack.Count() == 0) {
      ErrorText = "Missing \"(\"";
      return 0;
    }
    // Drops the matching "("; neither parenthesis of a pair reaches Output.
    stack.DeleteLast();
  }
  if (ErrorText.Length() > 0) return 0;
  while (stack.Count() > 0) MoveTop(stack, Output, checkOnly);
  return 1;
}

// A capacity of zero or less still allocates one byte, but Capacity stays 0 and every Push fails.
BoolStack::BoolStack(int capacity)
    : Values(new unsigned char[capacity > 0 ? capacity : 1]),
      Depth(0),
      Capacity(capacity > 0 ? capacity : 0),
      Failed(0) {}

void BoolStack::Push(int v) {
  if (Depth >= Capacity) {
    Failed = 1;
    return;
  }
  Values[Depth++] = static_cast<unsigned char>(v ? 1 : 0);
}

int BoolStack::Pop() {
  if (Depth == 0) {
    Failed = 1;
    return 0;
  }
  return Values[--Depth];
}

void BoolStack::Not() {
  if (Depth == 0) {
    Failed = 1;
    return;
  }
  Values[Depth - 1] = Values[Depth - 1] == 0 ? 1 : 0;
}

void BoolStack::Or() {
  if (Depth < 2) {
    Failed = 1;
    return;
  }
  // Both values are popped before they are combined; popping inside the || could skip the second.
  // The two freed slots leave room for the result.
  const int b = Pop();
  const int a = Pop();
  Push(a != 0 || b != 0);
}

void BoolStack::And() {
  if (Depth < 2) {
    Failed = 1;
    return;
  }
  const int b = Pop();
  const int a = Pop();
  Push(a != 0 && b != 0);
}

int SearchForExpression(const String& line, const String& expression, int caseSensitive,
                        int wholeWord) {
  TExprParser parser(PriorityTable1, sizeof PriorityTable1);
  String copy(expression);
  if (!parser.Expr2Polish(copy, 0)) return 0;
  // Each entry pushes at most one value net, so the entry count bounds the depth.
  BoolStack stack(parser.Output.Count() + 2);
  for (int i = 0; i < parser.Output.Count(); ++i) {
    const String entry = parser.Output[i];
    if (entry == "not") {
      stack.Not();
    } else if (entry == "or") {
      stack.Or();
    } else if (entry == "and") {
      stack.And();
    } else if (IsQuote(entry[1])) {
      // Strips the quotes: an entry of 5 characters gives Copy(2, 3).
      stack.Push(line.Search(entry.Copy(2, entry.Length() - 2), caseSensitive, wholeWord) > 0);
    } else if (isdecimalnum(entry.Data(), entry.Length())) {
      stack.Push(line.Search(entry, caseSensitive, wholeWord) > 0);
    } else {
      // Counts as false. For ("a" it leaves two values on the stack, so the result is 0.
      stack.Push(0);  // an unmatched "("
    }
    if (stack.Failed) return 0;
  }
  // An empty expression leaves no value and two adjacent terms leave two; both give 0.
  return stack.Count() == 1 && stack.Pop() != 0;
}
