// SPDX-License-Identifier: Apache-2.0
#include "checks/textlog_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/readonly_file.h"

namespace {

constexpr int kOpenAttempts = 3;

bool IsBreak(char c) {
  return c == '\n' || c == '\r';
}

// The next line break at or after a point, for points that only move forward
// within one region; each kind of break is looked for once per stretch.
class BreakCursor {
 public:
  explicit BreakCursor(const char* end) : end_(end) {}
  const char* Next(const char* from) {
    if (!primed_ || lf_ < from) lf_ = Find(from, '\n');
    if (!primed_ || cr_ < from) cr_ = Find(from, '\r');
    primed_ = true;
    return lf_ < cr_ ? lf_ : cr_;
  }

 private:
  const char* Find(const char* from, char c) const {
    const void* hit = std::memchr(from, c, static_cast<size_t>(end_ - from));
    return hit != nullptr ? static_cast<const char*>(hit) : end_;
  }
  const char* end_;
  const char* lf_ = nullptr;
  const char* cr_ = nullptr;
  bool primed_ = false;
};

// Walks the complete lines of a log in file order and keeps the reading
// position: the offset at which the consumed bytes of the next line begin.
class LineScanner {
 public:
  LineScanner(const TLogSearch& search, int readAll, int maxLine, bool vectorScan, int64_t start,
              int whichBefore)
      : position(start),
        which(whichBefore),
        search_(search),
        read_all_(readAll),
        max_line_(maxLine),
        triggers_(search.Triggers(), vectorScan) {}

  int64_t position;
  int which;
  bool matched = false;
  bool done = false;  // a match ended the reading
  double match = 0;
  String line;

  // The complete lines of data[0, lastBreak]. data[0] lies at file offset
  // base and begins a line; data[lastBreak] is a line break.
  void Lines(const char* data, int lastBreak, int64_t base) {
    const char* const last = data + lastBreak;
    BreakCursor breaks(last + 1);
    triggers_.Reset();
    const char* kept = nullptr;
    int keptLength = 0;
    int i = 0;
    while (i < lastBreak) {
      int start;
      if (search_.Sparse()) {
        // Lines that hold no trigger cannot match: go straight to the next one that does.
        const char* hit = triggers_.Find(data + i, last);
        if (hit == nullptr) break;
        start = static_cast<int>(hit - data);
        while (start > i && !IsBreak(data[start - 1])) --start;
      } else {
        start = i;
        while (start < lastBreak && IsBreak(data[start])) ++start;
        if (start == lastBreak) break;
      }
      const int end = static_cast<int>(breaks.Next(data + start) - data);
      PassLines(data, i, start, base);
      const int64_t blockStart = position;
      position = base + end + 1;
      i = end + 1;
      const int length = std::min(end - start, max_line_);
      const int result = search_.Test(data + start, length, which);
      if (result == 0) continue;
      matched = true;
      match = static_cast<double>(blockStart + result);
      kept = data + start;
      keptLength = length;
      if (!read_all_) {
        done = true;
        break;
      }
    }
    if (!done) PassLines(data, i, lastBreak + 1, base);
    if (kept != nullptr) line.CopyData(kept, keptLength);
  }

  // A line too long to hold, known by its first maxLine bytes and ended by
  // the line break at offset terminator.
  void LongLine(const String& head, int64_t terminator) {
    const int64_t blockStart = position;
    position = terminator + 1;
    const int result = search_.Test(head.Data(), head.Length(), which);
    if (result == 0) return;
    matched = true;
    match = static_cast<double>(blockStart + result);
    line = head;
    if (!read_all_) done = true;
  }

 private:
  // Moves position past the complete lines in data[from, to), which holds no
  // line that was tested.
  void PassLines(const char* data, int from, int to, int64_t base) {
    int q = to - 1;
    while (q >= from && IsBreak(data[q])) --q;
    if (q >= from) position = base + q + 2;
  }

  const TLogSearch& search_;
  const int read_all_;
  const int max_line_;
  TMultiFinder triggers_;
};

int OpenWithRetries(TReadOnlyFile& file, const char* path) {
  for (int attempt = 1;; ++attempt) {
    String reason;
    if (file.Open(path, reason)) return 1;
    if (attempt == kOpenAttempts) return 0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Reads from the scanner's position to the end of the file, or until the
// scanner is done, and hands it the complete lines.
[[nodiscard]] int ReadLines(TReadOnlyFile& file, LineScanner& scanner, const TLogReadLimits& limits,
                            String& reason) {
  const int block = std::max(1, limits.blockBytes);
  const int maxLine = std::max(1, limits.maxLineBytes);
  // Holds the unfinished line (at most maxLine bytes) and one block after it.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(maxLine) + block]);
  if (buffer == nullptr) {
    reason = "Cannot read the log: out of memory";
    return 0;
  }
  char* const buf = buffer.get();
  int64_t base = scanner.position;  // file offset of buf[0]
  int n = 0;
  String head;  // of a line longer than maxLine, while its end is looked for
  bool skipping = false;
  while (!scanner.done) {
    int got;
    if (!file.ReadAt(base + n, buf + n, block, got, reason)) return 0;
    if (got == 0) break;  // what is left is no complete line yet
    int from = n;
    n += got;
    if (skipping) {
      int k = 0;
      while (k < n && !IsBreak(buf[k])) ++k;
      if (k == n) {
        base += n;
        n = 0;
        continue;
      }
      scanner.LongLine(head, base + k);
      skipping = false;
      head = "";
      std::memmove(buf, buf + k + 1, static_cast<size_t>(n - k - 1));
      base += k + 1;
      n -= k + 1;
      from = 0;
      if (scanner.done) break;
    }
    int lastBreak = n - 1;
    while (lastBreak >= from && !IsBreak(buf[lastBreak])) --lastBreak;
    if (lastBreak >= from) {
      scanner.Lines(buf, lastBreak, base);
      if (scanner.done) break;
      const int keep = n - lastBreak - 1;
      std::memmove(buf, buf + lastBreak + 1, static_cast<size_t>(keep));
      base += lastBreak + 1;
      n = keep;
    }
    if (n > maxLine) {
      head.CopyData(buf, maxLine);
      skipping = true;
      base += n;
      n = 0;
    }
  }
  return 1;
}

}  // namespace

double CheckLogFile(const char* path, const TLogSearch& search, double& position, double& knownSize,
                    double& knownTime, int readAll, int& which, String& line, String& error,
                    double& sizeAtMatch, const TLogReadLimits& limits) {
  sizeAtMatch = static_cast<double>(FileSize(path));
  line = "";
  if (!FileExists(path)) {
    error = String("File \"") + ExtractFileName(path) + "\" not found";
    return -1;
  }
  error = "";
  if (knownSize != 0 && knownSize == static_cast<double>(FileSize(path)) && knownTime != 0 &&
      knownTime == FileAge(path)) {
    return 0;
  }
  TReadOnlyFile file;
  if (!OpenWithRetries(file, path)) {
    error = "Cannot open file";
    return -1;
  }
  // A known time tells a file seen empty from one never seen.
  if (knownSize == 0 && knownTime == 0) {
    position = static_cast<double>(FileSize(path) - 1);
    knownSize = static_cast<double>(FileSize(path));
    knownTime = FileAge(path);
    return 0;
  }
  double start = position < 0 ? 0 : position;
  if (start > static_cast<double>(FileSize(path))) start = 0;
  LineScanner scanner(search, readAll, std::max(1, limits.maxLineBytes), limits.vectorScan,
                      static_cast<int64_t>(start), which);
  String reason;
  if (!ReadLines(file, scanner, limits, reason)) {
    error = reason;
    return -1;
  }
  position = static_cast<double>(scanner.position);
  which = scanner.which;
  if (!scanner.matched) {
    knownSize = static_cast<double>(FileSize(path));
    knownTime = FileAge(path);
    return 0;
  }
  line = scanner.line;
  sizeAtMatch = static_cast<double>(FileSize(path));
  if (readAll) {
    knownSize = static_cast<double>(FileSize(path));
    knownTime = FileAge(path);
  }
  return scanner.match;
}

double CheckFileForExpression(const char* path, const String& expression, double& position,
                              double& knownSize, double& knownTime, int useExpression, int readAll,
                              int caseSensitive, int wholeWord, String& line, String& error,
                              double& sizeAtMatch) {
  TTextLogFilter filter;
  filter.Text = expression;
  filter.IsExpression = useExpression ? 1 : 0;
  filter.CaseSensitive = caseSensitive;
  filter.WholeWord = wholeWord;
  const TLogSearch search(filter, nullptr);
  int which = 0;
  return CheckLogFile(path, search, position, knownSize, knownTime, readAll, which, line, error,
                      sizeAtMatch);
}

double CheckFileForExpression2(const char* path, double& position, double& knownSize,
                               double& knownTime, const TTextLogFilter& first,
                               const TTextLogFilter& second, int useSecond, int readAll, int& which,
                               String& line, String& error, double& sizeAtMatch) {
  const TLogSearch search(first, useSecond ? &second : nullptr);
  return CheckLogFile(path, search, position, knownSize, knownTime, readAll, which, line, error,
                      sizeAtMatch);
}
