// SPDX-License-Identifier: Apache-2.0
#include "checks/file_compare.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "checks/macros.h"
#include "config/settings.h"
#include "foundation/file_reader.h"
#include "foundation/files.h"
#include "protocol/handler.h"

namespace {

bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// First-occurrence byte search in time linear in the data whatever its
// content (Knuth-Morris-Pratt), jumping with memchr to the pattern's first
// byte while nothing is matched. Repetitive files must not make a search of
// a large pattern quadratic.
class TByteSearch {
 public:
  // 1 when ready; 0 when the table cannot be allocated. The pattern must
  // outlive the search. REQUIRES: length > 0.
  int Init(const unsigned char* pattern, int64_t length) {
    pattern_ = pattern;
    length_ = length;
    fallback_.reset(new (std::nothrow) int32_t[static_cast<size_t>(length)]);
    if (!fallback_) return 0;
    fallback_[0] = 0;
    int32_t k = 0;
    for (int64_t q = 1; q < length; ++q) {
      while (k > 0 && pattern[k] != pattern[q]) k = fallback_[k - 1];
      if (pattern[k] == pattern[q]) ++k;
      fallback_[q] = k;
    }
    return 1;
  }

  // Where a search through one buffer stands: the next byte to read and how
  // many bytes before it match the pattern's start.
  struct Cursor {
    int64_t next = 0;
    int64_t matched = 0;
  };

  // The start of the next occurrence in data[cursor.next, n), or -1. The
  // cursor then stands after it, so that the next call finds the following
  // occurrence, overlapping ones included, without going back.
  int64_t Find(const unsigned char* data, int64_t n, Cursor& cursor) const {
    int64_t q = cursor.matched;
    int64_t i = cursor.next;
    while (i < n) {
      if (q == 0) {
        const void* hit = std::memchr(data + i, pattern_[0], static_cast<size_t>(n - i));
        if (hit == nullptr) return -1;
        i = static_cast<const unsigned char*>(hit) - data + 1;
        q = 1;
      } else {
        const unsigned char c = data[i++];
        while (q > 0 && pattern_[q] != c) q = fallback_[q - 1];
        if (pattern_[q] == c) ++q;
      }
      if (q == length_) {
        cursor.next = i;
        cursor.matched = fallback_[length_ - 1];
        return i - length_;
      }
    }
    cursor.next = i;
    cursor.matched = q;
    return -1;
  }

 private:
  const unsigned char* pattern_ = nullptr;
  int64_t length_ = 0;
  std::unique_ptr<int32_t[]> fallback_;  // a text is shorter than 2 GiB
};

// Parameter 2's macro flag for each mode; other modes expand nothing.
struct ModeFlag {
  const char* mode;
  int flag;
};
constexpr ModeFlag kFirstFileFlags[] = {{"1", 12}, {"2", 9}, {"3", 11}, {"4", 12}};

int FirstFileFlag(const String& mode) {
  for (const ModeFlag& row : kFirstFileFlags) {
    if (mode == row.mode) return row.flag;
  }
  return 0;
}

void ReplyIOError(OXAReply& reply) {
  reply.SetResult("301") += "I/O Error";
}

// "200" with whether a search found its text, or "I/O Error".
void ReplyFound(OXAReply& reply, double found) {
  if (found < 0) {
    ReplyIOError(reply);
    return;
  }
  reply.SetResult("200");
  reply.AddBoolParam(found > 0);
}

// Mode "1": the same modification time, size and contents, as the flags ask.
void CompareSame(const QVRequest& params, String first, OXAReply& reply) {
  String second = GetPathParam(params, 3, 13);
  if (!FileExists(second.SetZero().Data())) return;
  const char* a = first.SetZero().Data();
  const char* b = second.Data();
  int answer = 0;
  if (oxaDecodeBool(params.GetParam(4, 1)) && FileAge(a) != FileAge(b)) {
    answer = 0;
  } else if (oxaDecodeBool(params.GetParam(5, 1)) && FileSize(a) != FileSize(b)) {
    answer = 0;
  } else {
    answer = oxaDecodeBool(params.GetParam(6, 1)) ? CompareFiles(a, b) : 1;
  }
  if (answer < 0) {
    ReplyIOError(reply);
    return;
  }
  reply.SetResult("200");
  reply.AddBoolParam(answer);
}

// Mode "2": the contents of the second file within the first.
void FindContained(const QVRequest& params, String first, OXAReply& reply) {
  String second = params.GetParam(3, 1);
  if (!FileExists(second.SetZero().Data())) return;
  if (FileSize(second.Data()) > kMaxContainedFileSize) {
    reply.SetResult("301") += "The size of the second file cannot exceed 8Mb";
    return;
  }
  ReplyFound(reply, FindFileInFile(first.SetZero().Data(), second.Data()));
}

// Mode "3": a text within the file.
void FindText(const QVRequest& params, String first, OXAReply& reply) {
  String text = params.GetParam(3, 1);
  const int caseSensitive = oxaDecodeBool(params.GetParam(4, 1));
  const int wholeWord = oxaDecodeBool(params.GetParam(5, 1));
  ReplyFound(reply, FindStrInFile(first.SetZero().Data(), text, caseSensitive, wholeWord));
}

}  // namespace

int CompareFiles(const char* path1, const char* path2) {
  if (path1 == nullptr || path1[0] == '\0' || path2 == nullptr || path2[0] == '\0') return -1;
  TFileReader file1;
  TFileReader file2;
  String reason;
  if (!file1.Open(path1, reason) || !file2.Open(path2, reason)) return -1;
  std::unique_ptr<char[]> block1(new (std::nothrow) char[kFileReadBlock]);
  std::unique_ptr<char[]> block2(new (std::nothrow) char[kFileReadBlock]);
  if (!block1 || !block2) return -1;
  for (;;) {
    const int64_t n1 = file1.Fill(block1.get(), kFileReadBlock, reason);
    const int64_t n2 = n1 < 0 ? -1 : file2.Fill(block2.get(), kFileReadBlock, reason);
    if (n2 < 0) return -1;
    const size_t common = static_cast<size_t>(std::min(n1, n2));
    if (std::memcmp(block1.get(), block2.get(), common) != 0) return 0;
    if (file1.AtEnd() || file2.AtEnd()) return 1;
  }
}

double FindFileInFile(const char* container, const char* contained) {
  if (contained == nullptr || contained[0] == '\0') return -1;
  if (FileSize(contained) == 0) return 1;
  TFileReader file;
  String reason;
  if (!file.Open(contained, reason) || file.Size() > kMaxContainedFileSize) return -1;
  String contents;
  contents.SetLength(static_cast<int>(file.Size()));
  const int64_t n = file.Fill(contents.Data(), static_cast<size_t>(file.Size()), reason);
  if (n < 0) return -1;
  contents.SetLength(static_cast<int>(n));
  return FindStrInFile(container, contents, 1, 0);
}

double FindStrInFile(const char* path, String& text, int caseSensitive, int wholeWord) {
  if (!caseSensitive) text.LowerCase();
  const int64_t len = text.Length();
  if (len == 0 || path == nullptr || path[0] == '\0') return -1;
  TFileReader file;
  String reason;
  if (!file.Open(path, reason)) return -1;
  if (len > file.Size()) return 0;
  // Room for a carried tail of the text and a large block; a small file is
  // read whole.
  const int64_t capacity =
      std::min(len + std::max<int64_t>(2 * len, kFileReadBlock), file.Size() + 1);
  std::unique_ptr<unsigned char[]> buffer(
      new (std::nothrow) unsigned char[static_cast<size_t>(capacity)]);
  if (!buffer) return -1;
  TByteSearch search;
  if (!search.Init(reinterpret_cast<const unsigned char*>(text.Data()), len)) return -1;

  unsigned char* const buf = buffer.get();
  int64_t carried = 0;
  int64_t base = 0;  // file offset of buf[0]
  int before0 = -1;  // the byte before buf[0], -1 at the start of the file
  for (;;) {
    const int64_t n = file.Fill(buf + carried, static_cast<size_t>(capacity - carried), reason);
    if (n < 0) return -1;
    if (!caseSensitive) strlower(reinterpret_cast<char*>(buf + carried), static_cast<int>(n));
    const int64_t filled = carried + n;
    const bool atEnd = file.AtEnd() != 0;
    for (TByteSearch::Cursor cursor;;) {
      const int64_t at = search.Find(buf, filled, cursor);
      if (at < 0) break;
      if (!wholeWord) return static_cast<double>(base + at + 1);
      // An occurrence at the end of the buffer is judged after the next read,
      // which shows the byte after it; the carried tail brings it back.
      if (at + len == filled && !atEnd) break;
      const int left = at > 0 ? buf[at - 1] : before0;
      const bool leftFree = left < 0 || !IsWordByte(static_cast<unsigned char>(left));
      const bool rightFree = at + len == filled || !IsWordByte(buf[at + len]);
      if (leftFree && rightFree) return static_cast<double>(base + at + 1);
    }
    if (atEnd) return 0;
    // Not at the end, so the buffer is full and holds more than the text.
    before0 = buf[filled - len - 1];
    std::memmove(buf, buf + filled - len, static_cast<size_t>(len));
    base += filled - len;
    carried = len;
  }
}

void ProcessTest_FileCompare(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->comparefiles, reply)) return;
  reply.SetResult("301") += "File doesn`t exist";
  const String mode = params.GetParam(1, 1);
  String first = GetPathParam(params, 2, FirstFileFlag(mode));
  if (!FileExists(first.SetZero().Data())) return;
  if (mode == "1") {
    CompareSame(params, first, reply);
  } else if (mode == "2") {
    FindContained(params, first, reply);
  } else if (mode == "3") {
    FindText(params, first, reply);
  } else {
    WrongParameter(reply);
  }
}
