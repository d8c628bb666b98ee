// SPDX-License-Identifier: Apache-2.0
// The text log checks "TEST-TextLog" and "TEST-TextLog2": new lines of a log
// file that contain a text or satisfy a search expression, with the reading
// state carried in and out by the server.
#ifndef OXA_CHECKS_TEXTLOG_H_
#define OXA_CHECKS_TEXTLOG_H_

#include "checks/line_search.h"
#include "protocol/handler.h"

// Fills filter from the four parameters starting at first (text, is
// expression, case-sensitive, whole word), all read trimmed.
void DecodeFilter(const QVRequest& params, TTextLogFilter& filter, int first);

void ProcessTest_TextLog(const QVRequest& params, OXAReply& reply);
void ProcessTest_TextLog2(const QVRequest& params, OXAReply& reply);

#endif  // OXA_CHECKS_TEXTLOG_H_
