// SPDX-License-Identifier: Apache-2.0
// Calling a request handler directly, as the dispatcher would.
#ifndef OXA_TESTS_SUPPORT_HANDLERS_H_
#define OXA_TESTS_SUPPORT_HANDLERS_H_

#include <string>
#include <vector>

#include "protocol/handler.h"
#include "tests/support/text.h"

// A request whose parameter lines are params, each ended by a line feed.
inline QVRequest Params(const std::vector<std::string>& params) {
  std::string text;
  for (const std::string& p : params) text += p + "\n";
  QVRequest request;
  request = S(text);
  return request;
}

// The lines of a reply, its result code first.
inline std::vector<std::string> ReplyLines(const String& reply) {
  std::vector<std::string> lines;
  const std::string text = Str(reply);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Calls handler with params and returns the reply's lines.
inline std::vector<std::string> Ask(RequestHandler handler,
                                    const std::vector<std::string>& params) {
  OXAReply reply;
  handler(Params(params), reply);
  return ReplyLines(reply);
}

// Calls handler with params and returns the reply's text.
inline std::string Call(RequestHandler handler, const std::vector<std::string>& params) {
  OXAReply reply;
  handler(Params(params), reply);
  return Str(reply);
}

#endif  // OXA_TESTS_SUPPORT_HANDLERS_H_
