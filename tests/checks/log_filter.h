// SPDX-License-Identifier: Apache-2.0
// A text log filter built in one expression, for tables of cases.
#ifndef OXA_TESTS_CHECKS_LOG_FILTER_H_
#define OXA_TESTS_CHECKS_LOG_FILTER_H_

#include "checks/line_search.h"

inline TTextLogFilter Filter(const char* text, int isExpression, int cs = 1, int ww = 0) {
  TTextLogFilter f;
  f.Text = text;
  f.IsExpression = isExpression;
  f.CaseSensitive = cs;
  f.WholeWord = ww;
  return f;
}

#endif  // OXA_TESTS_CHECKS_LOG_FILTER_H_
