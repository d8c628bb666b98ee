// SPDX-License-Identifier: Apache-2.0
#include "checks/textlog.h"

#include "checks/textlog_reader.h"
#include "config/settings.h"
#include "foundation/dirsearch.h"

namespace {

// Answers the two log tests by decoding the file, the reading state and the filters, then
// searching the lines not yet read. The handlers differ in parameter layout and in whether a
// second filter may apply; both end in CheckAndReply. That calls CheckLogFile, which advances the
// state, and may call it again to learn whether another match waits. The reply carries the new
// state, which the server sends back with its next request.
constexpr int kMaxReportedLine = 1024;

struct LogState {
  double position = 0;
  double knownSize = 0;
  double knownTime = 0;
  double sizeAtMatch = 0;
  int which = 0;
};

// Resolves the file of parameter 1 and reads the three state values that
// start at parameter first. 0 when the reply already holds the refusal.
int DecodeFileAndState(const QVRequest& params, int first, String& path, LogState& state,
                       OXAReply& reply) {
  path = GetFirstMatchedFile(params.GetParam(1, 1));
  if (path.Length() == 0) {
    reply.SetResult("301") += "File does not exist";
    return 0;
  }
  double* values[] = {&state.position, &state.knownSize, &state.knownTime};
  // With first = 3 these are parameters 3, 4 and 5; with first = 2 they are 2, 3 and 4.
  for (int i = 0; i < 3; ++i) {
    if (!oxaDecodeInt64(params.GetParam(first + i, 1), values[i])) {
      WrongParameter(reply);
      return 0;
    }
  }
  return 1;
}

// Reads, looks ahead for a further match unless reading all, and replies.
void CheckAndReply(String& path, const TLogSearch& search, LogState state, int readAll,
                   int withWhich, OXAReply& reply) {
  String line, error;
  // Points into path, which must stay unchanged until both readings are over.
  const char* file = path.SetZero().Data();
  const double match = CheckLogFile(file, search, state.position, state.knownSize, state.knownTime,
                                    readAll, state.which, line, error, state.sizeAtMatch);
  // -1 means failure, while 0 is a normal answer: no match.
  if (match == -1) {
    reply.SetResult("301") += error;
    return;
  }
  int more = 0;
  if (!readAll) {
    LogState ahead = state;
    String aheadLine, aheadError;
    const double next = CheckLogFile(file, search, ahead.position, ahead.knownSize, ahead.knownTime,
                                     0, ahead.which, aheadLine, aheadError, ahead.sizeAtMatch);
    // A failed look-ahead counts as no further match and does not spoil the answer already found.
    more = next != 0 && next != -1;
    // Without a further match the server may skip what the look-ahead read.
    if (!more) state = ahead;
  }
  reply.SetResult("200");
  reply.AddIntParam(match);
  reply.AddStringParam(line.Copy(1, kMaxReportedLine), 1);
  reply.AddBoolParam(more);
  reply.AddIntParam(state.position);
  reply.AddIntParam(state.knownSize);
  reply.AddIntParam(state.knownTime);
  reply.AddIntParam(state.sizeAtMatch);
  if (withWhich) reply.AddBoolParam(state.which);
}

}  // namespace

void DecodeFilter(const QVRequest& params, TTextLogFilter& filter, int first) {
  filter.Text = oxaDecodeStrings(params.GetParam(first, 1));
  filter.IsExpression = oxaDecodeBool(params.GetParam(first + 1, 1)) ? 1 : 0;
  filter.CaseSensitive = oxaDecodeBool(params.GetParam(first + 2, 1));
  filter.WholeWord = oxaDecodeBool(params.GetParam(first + 3, 1));
}

void ProcessTest_TextLog(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->textlog, reply)) return;
  String path;
  LogState state;
  if (!DecodeFileAndState(params, 3, path, state, reply)) return;
  TTextLogFilter filter;
  // The filter is filled by hand because its parameters, 2, 6, 8 and 9, are not adjacent as
  // DecodeFilter needs.
  filter.Text = oxaDecodeStrings(params.GetParam(2, 1));
  filter.IsExpression = oxaDecodeBool(params.GetParam(6, 1));
  const int readAll = oxaDecodeBool(params.GetParam(7, 1));
  filter.CaseSensitive = oxaDecodeBool(params.GetParam(8, 1));
  filter.WholeWord = oxaDecodeBool(params.GetParam(9, 1));
  const TLogSearch search(filter, nullptr);
  CheckAndReply(path, search, state, readAll, 0, reply);
}

void ProcessTest_TextLog2(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->textlog, reply)) return;
  String path;
  LogState state;
  if (!DecodeFileAndState(params, 2, path, state, reply)) return;
  const int readAll = oxaDecodeBool(params.GetParam(5, 1));
  TTextLogFilter first, second;
  DecodeFilter(params, first, 6);
  const int useSecond = oxaDecodeBool(params.GetParam(10, 1));
  // The first filter takes parameters 6 to 9 and the second 11 to 14, which are read only when
  // parameter 10 is set.
  if (useSecond) DecodeFilter(params, second, 11);
  const TLogSearch search(first, useSecond ? &second : nullptr);
  CheckAndReply(path, search, state, readAll, 1, reply);
}
