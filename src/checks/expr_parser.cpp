#include "checks/expr_parser.h"

#include <cstring>

const TPriorityItem PriorityTable1[5] = {
    {"(", 65535, 0}, {"not", 65535, 0}, {")", 1, 65520}, {"and", 1, 1}, {"or", 1, 1},
};

const TPriorityItem PriorityTable2[13] = {
    {"(", 65535, 0}, {"not", 65535, 0}, {")", 1, 65520}, {"and", 1, 1}, {"or", 1, 1},
    {"<>", 2, 2},    {"<=", 2, 2},      {">=", 2, 2},    {"==", 2, 2},  {">", 2, 2},
    {"<", 2, 2},     {"div", 4, 4},     {"mod", 4, 4},
};

namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }

String Top(const TStrList& stack) { return stack[stack.Count() - 1]; }

void MoveTop(TStrList& stack, TStrList& output, int checkOnly) {
  if (!checkOnly) output.Add(Top(stack));
  stack.DeleteLast();
}

}  // namespace

TExprParser::TExprParser(const TPriorityItem* table, int tableSize)
    : Table(table), ItemCount(tableSize / static_cast<int>(sizeof(TPriorityItem))) {}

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
  rest.Trim();
  if (rest.Length() == 0) return String();
  const int entry = TokenInPos(rest, 1);
  if (entry >= 0) {
    const String& token = Table[entry].Token;
    rest.Delete(1, token.Length());
    return token;
  }
  int end = 1;
  if (IsQuote(rest[1])) {
    const char quote = rest[1];
    end = 2;
    while (end <= rest.Length() && rest[end] != quote) ++end;
    if (end > rest.Length()) {
      ErrorText = String("Unterminated string: ") + rest;
      return String();
    }
    ++end;  // past the closing quote
  } else {
    while (end <= rest.Length() && rest[end] != ' ' && TokenInPos(rest, end) < 0) ++end;
  }
  String token = rest.Copy(1, end - 1);
  rest.Delete(1, end - 1);
  return token;
}

int TExprParser::Expr2Polish(String& expr, int checkOnly) {
  ErrorText = "";
  if (!checkOnly) Output.Clear();
  TStrList stack;
  for (;;) {
    String token = GetToken(expr);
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
    token.LowerCase();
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
    stack.DeleteLast();
  }
  if (ErrorText.Length() > 0) return 0;
  while (stack.Count() > 0) MoveTop(stack, Output, checkOnly);
  return 1;
}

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
      stack.Push(line.Search(entry.Copy(2, entry.Length() - 2), caseSensitive, wholeWord) > 0);
    } else if (isdecimalnum(entry.Data(), entry.Length())) {
      stack.Push(line.Search(entry, caseSensitive, wholeWord) > 0);
    } else {
      stack.Push(0);  // an unmatched "("
    }
    if (stack.Failed) return 0;
  }
  return stack.Count() == 1 && stack.Pop() != 0;
}
