// SPDX-License-Identifier: Apache-2.0
// Hostile log contents for the incremental log reader. The same check read
// in small blocks, or without the vector scan, must give exactly what it
// gives in the usual large blocks, and a state that stops at a match must
// read on from there.
//
// Input: a flags byte (bit 0 case-sensitive, 1 whole word, 2 expression,
// 3 read all, 4 a second filter), a block size byte, a start position byte,
// the first filter and a line feed, the second filter and a line feed when
// bit 4 is set, then the file's contents.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checks/line_search.h"
#include "checks/textlog_reader.h"
#include "foundation/ostring.h"
#include "fuzz/check.h"
#include "fuzz/scratch_dir.h"

namespace {

// Takes the text up to the next line feed off the front of the input.
String TakeLine(const char*& p, const char* end) {
  const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
  const char* stop = lf ? static_cast<const char*>(lf) : end;
  String s;
  s.AddData(p, static_cast<int>(stop - p));
  p = lf ? stop + 1 : end;
  return s;
}

struct Outcome {
  double result = 0, position = 0, knownSize = 0, knownTime = 0, sizeAtMatch = 0;
  int which = 0;
  String line, error;
};

Outcome Run(const std::string& path, const TLogSearch& search, double start, int readAll,
            const TLogReadLimits& limits) {
  Outcome o;
  o.position = start;
  // Known, but not this file's size and time: the check reads.
  o.knownSize = 1e12;
  o.knownTime = 1;
  o.which = 7;
  o.result = CheckLogFile(path.c_str(), search, o.position, o.knownSize, o.knownTime, readAll,
                          o.which, o.line, o.error, o.sizeAtMatch, limits);
  return o;
}

// what: the way b was read differently from a, for the messages.
void Same(const Outcome& a, const Outcome& b, const std::string& what) {
  Check(a.result == b.result, (what + " changed the result").c_str());
  Check(a.position == b.position, (what + " changed the position").c_str());
  Check(a.which == b.which, (what + " changed the filter that matched").c_str());
  Check(a.line == b.line, (what + " changed the matching line").c_str());
  Check(a.knownSize == b.knownSize && a.knownTime == b.knownTime,
        (what + " changed the state").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 32768) return 0;
  const int flags = data[0];
  const int block = 1 + data[1] % 64;
  const char* p = reinterpret_cast<const char*>(data + 3);
  const char* const end = reinterpret_cast<const char*>(data + size);

  TTextLogFilter first;
  first.Text = TakeLine(p, end);
  first.CaseSensitive = flags & 1;
  first.WholeWord = (flags >> 1) & 1;
  first.IsExpression = (flags >> 2) & 1;
  const int readAll = (flags >> 3) & 1;
  TTextLogFilter second;
  const bool useSecond = (flags >> 4) & 1;
  if (useSecond) {
    second.Text = TakeLine(p, end);
    second.CaseSensitive = (flags >> 5) & 1;
    second.IsExpression = (flags >> 6) & 1;
  }
  const size_t fileSize = static_cast<size_t>(end - p);
  const std::string path = Scratch().File("fuzzed.log");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Check(fd >= 0, "cannot write the scratch log");
  Check(write(fd, p, fileSize) == static_cast<ssize_t>(fileSize), "short write to the scratch log");
  close(fd);
  const double start = static_cast<double>(data[2] % (fileSize + 1));

  const TLogSearch search(first, useSecond ? &second : nullptr);
  const TLogReadLimits large;
  TLogReadLimits small;
  small.blockBytes = block;
  const Outcome a = Run(path, search, start, readAll, large);
  const Outcome b = Run(path, search, start, readAll, small);
  Check(a.result >= 0, "a readable log failed");
  Same(a, b, "block size");
  TLogReadLimits each;
  each.vectorScan = false;
  Same(a, Run(path, search, start, readAll, each), "the search without the vector scan");
  Check(a.position >= start && a.position <= static_cast<double>(fileSize),
        "the position left the file");

  // Reading on from a first match must never go back, and ends at the file's end.
  if (!readAll) {
    Outcome o = a;
    for (int round = 0; round < 64 && o.result > 0; ++round) {
      const double before = o.position;
      String line, error;
      double sizeAtMatch;
      o.result = CheckLogFile(path.c_str(), search, o.position, o.knownSize, o.knownTime, 0,
                              o.which, line, error, sizeAtMatch, small);
      Check(o.position > before || o.result == 0, "a match did not move the position on");
    }
  }

  // A line longer than the limit is tested by its head; nothing may break.
  TLogReadLimits tiny;
  tiny.blockBytes = block;
  tiny.maxLineBytes = 1 + data[1] % 16;
  const Outcome c = Run(path, search, start, readAll, tiny);
  Check(c.result >= 0, "short line limits failed the read");
  Check(c.line.Length() <= tiny.maxLineBytes || c.line.Length() <= a.line.Length(),
        "a reported line exceeds the limit");
  return 0;
}
