// SPDX-License-Identifier: Apache-2.0
// Incremental reading of a growing text log, whose reading state the
// monitoring server keeps and sends with every request.
//
// The state, each value a whole number carried in a double:
//   position    byte offset at which the next check starts reading
//   known size  file size when the file was last read to its end
//   known time  the file's modification time (FileAge) at that moment
// Known size and known time both 0 mean the file has not been seen yet.
//
// A check reads only complete lines (runs of bytes other than CR and LF;
// blank lines never count) added since position. The first sight of a file
// reports nothing and leaves position at its last byte; an unchanged file
// (same size and time) is not opened; a file shorter than position is read
// again from its start. Thread-safe: all state lives in the arguments.
#ifndef OXA_CHECKS_TEXTLOG_READER_H_
#define OXA_CHECKS_TEXTLOG_READER_H_

#include "checks/line_search.h"
#include "foundation/ostring.h"

struct TLogReadLimits {
  int blockBytes = 64 * 1024;  // read per call: small enough to stay in the cache
  // A longer line is tested, and reported, by its first maxLineBytes bytes,
  // so that one request never holds more than about this much.
  int maxLineBytes = 1024 * 1024;
  // False: the lines holding a search's texts are found without the vector
  // scan, as on processors without one.
  bool vectorScan = true;
};

// Reads the new lines of path and tests each with search.
//
// Returns -1 on failure with error set ("File \"name\" not found" when path
// is not a regular file, "Cannot open file", or the cause of a failed read)
// and the state untouched; 0 when no line matched; otherwise the match
// position: the offset at which the matching line's consumed bytes (line
// breaks skipped before it, the line and its ending byte) begin, plus the
// result of search.Test for it. With readAll zero, reading stops at the first
// matching line; position then points right after it and known size and
// known time keep their values, so the next check reads on from there. With
// readAll non-zero the last matching line is reported. Known size and time
// are refreshed whenever the file was read to its end.
//
// line receives the matching line (empty when none); which is set by each
// matching line (1: first filter, 0: second) and otherwise left as it was;
// sizeAtMatch receives the file size when the match was found, or at the
// start of the check (-1 when the file is missing).
double CheckLogFile(const char* path, const TLogSearch& search, double& position, double& knownSize,
                    double& knownTime, int readAll, int& which, String& line, String& error,
                    double& sizeAtMatch, const TLogReadLimits& limits = {});

// CheckLogFile with one filter: expression is a search expression when
// useExpression is non-zero, else plain text.
double CheckFileForExpression(const char* path, const String& expression, double& position,
                              double& knownSize, double& knownTime, int useExpression, int readAll,
                              int caseSensitive, int wholeWord, String& line, String& error,
                              double& sizeAtMatch);

// CheckLogFile with the first filter, and the second one when useSecond is
// non-zero.
double CheckFileForExpression2(const char* path, double& position, double& knownSize,
                               double& knownTime, const TTextLogFilter& first,
                               const TTextLogFilter& second, int useSecond, int readAll, int& which,
                               String& line, String& error, double& sizeAtMatch);

#endif  // OXA_CHECKS_TEXTLOG_READER_H_
