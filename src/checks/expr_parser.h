// SPDX-License-Identifier: Apache-2.0
// The search expression language of the text log checks: quoted terms and
// numbers combined with "not", "and", "or" and parentheses.
//
// TExprParser turns an expression into postfix form (shunting-yard with an
// incoming and a stack priority per operator); BoolStack evaluates it;
// SearchForExpression applies an expression to one line. The operator tables
// are built during static initialisation and only read afterwards, so any
// number of threads may use their own parsers and stacks at once.
#ifndef OXA_CHECKS_EXPR_PARSER_H_
#define OXA_CHECKS_EXPR_PARSER_H_

#include <memory>

#include "foundation/ostring.h"
#include "foundation/strlist.h"

struct TPriorityItem {
  TPriorityItem(const char* token, int inPriority, int sPriority)
      : Token(token), InPriority(inPriority), SPriority(sPriority) {}
  String Token;    // lower case
  int InPriority;  // when read from the expression
  int SPriority;   // while waiting on the operator stack
};

// "(", "not", ")", "and", "or": the operators of search expressions. Order
// matters: TokenInPos returns the first entry that matches.
extern const TPriorityItem PriorityTable1[5];
// PriorityTable1 followed by comparisons and "div", "mod"; no command uses it.
extern const TPriorityItem PriorityTable2[13];

class TExprParser {
 public:
  // tableSize is the size in bytes of the whole array. The table is not owned
  // and must outlive the parser.
  TExprParser(const TPriorityItem* table, int tableSize);

  // InPriority / SPriority of the entry equal to token in lower case; -1 when none.
  int TokenInPriority(String token) const;
  int TokenSPriority(String token) const;
  // Index of the first entry whose Token stands in text at 1-based pos, exact
  // and case-sensitive; -1 when none.
  int TokenInPos(const String& text, int pos) const;
  // Takes the next token off the front of rest. Empty at the end of the text
  // and after an unterminated string (ErrorText then says so).
  String GetToken(String& rest);
  // Converts expr (consumed) into Output. 1 on success; 0 with ErrorText set.
  // With checkOnly non-zero only the syntax is checked and Output is untouched.
  // An unmatched "(" is not an error: it reaches Output as an entry of its own.
  int Expr2Polish(String& expr, int checkOnly);

  const TPriorityItem* Table;
  int ItemCount;
  TStrList Output;  // terms as written (quotes kept), operators in lower case
  String ErrorText;

 private:
  String TokenAt(const String& text, int& pos, int end);
  int Convert(const String& expr, int& pos, int end, int checkOnly);
};

// A stack of truth values. Any operation that finds too few values or no room
// sets Failed, which is never cleared.
class BoolStack {
 public:
  explicit BoolStack(int capacity);

  void Push(int v);
  int Pop();  // 0 (and Failed) when empty
  void Not();
  void Or();
  void And();
  int Count() const { return Depth; }

  std::unique_ptr<unsigned char[]> Values;  // bottom first
  int Depth;
  int Capacity;
  int Failed;
};

// 1 when expression holds for line; 0 when it does not or is malformed.
// Parses the expression on every call; to test many lines, prepare a
// TExpressionSearch (checks/line_search.h) once instead.
int SearchForExpression(const String& line, const String& expression, int caseSensitive,
                        int wholeWord);

#endif  // OXA_CHECKS_EXPR_PARSER_H_
