// SPDX-License-Identifier: Apache-2.0
#include "foundation/ostring.h"

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// Implements a byte string with an explicit length, and the case, search and line-break escaping
// helpers around it. A String owns one heap block or none; length_ counts the bytes in use and
// capacity_ the bytes allocated, and a terminating NUL is not part of the bargain until SetZero is
// called. Assignments and appends go through CopyData and AddData, which size the block with
// prAllocMem and accept sources inside the String's own buffer. A String built with a size is
// fixed, so these two cut off what does not fit. Search positions count from 1, with 0 for not
// found.
constexpr int kSlack = 128;

// Underscores and bytes above 127 do not count, so a whole-word search takes them as word
// boundaries.
bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether p points into [begin, begin + size); std::less gives a total order
// even for pointers into different blocks.
bool PointsInto(const char* p, const char* begin, int size) {
  if (p == nullptr || begin == nullptr) return false;
  std::less<const char*> less;
  return !less(p, begin) && less(p, begin + size);
}

// Length of a byte count argument where -1 stands for strlen(p).
int ResolveCount(const char* p, int n) {
  if (p == nullptr) return 0;
  if (n == -1) return static_cast<int>(std::strlen(p));
  // Negative counts other than -1 mean nothing to copy.
  return n < 0 ? 0 : n;
}

// kFold picks case-insensitive comparison at compile time. The result is the 1-based position of
// the first match, so "lo" in "hello" gives 4; an empty pattern is never found.
template <bool kFold>
int ScanFor(const char* data, int dataLen, const char* pat, int patLen) {
  if (data == nullptr || pat == nullptr || dataLen <= 0 || patLen <= 0) return 0;
  if (patLen > dataLen) return 0;
  auto same = [](char a, char b) { return kFold ? LoCase(a) == LoCase(b) : a == b; };
  // The last start at which the whole pattern still fits, which keeps data[i + k] inside the data.
  const int last = dataLen - patLen;
  for (int i = 0; i <= last; ++i) {
    if (!same(data[i], pat[0])) continue;
    int k = 1;
    while (k < patLen && same(data[i + k], pat[k])) ++k;
    if (k == patLen) return i + 1;
  }
  return 0;
}

}  // namespace

String::String(int size) : length_(0), capacity_(0), buffer_(nullptr), fixed_(0) {
  if (size > 0) {
    // Set before allocating, so that prAllocMem takes size exactly instead of rounding it up.
    fixed_ = 1;
    prAllocMem(size);
  }
}

String::String(const char* s) : length_(0), capacity_(0), buffer_(nullptr), fixed_(0) {
  CopyData(s, -1);
}

String::String(const String& s) : length_(0), capacity_(0), buffer_(nullptr), fixed_(0) {
  CopyData(s.buffer_, s.length_);
}

String::String(String&& s) noexcept
    : length_(s.length_), capacity_(s.capacity_), buffer_(s.buffer_), fixed_(s.fixed_) {
  // The source gives up its block, or both destructors would free it.
  s.length_ = 0;
  s.capacity_ = 0;
  s.buffer_ = nullptr;
  s.fixed_ = 0;
}

String::~String() {
  std::free(buffer_);
}

// Resizes the block in either direction, cutting length_ if it no longer fits. A size of 0 or less
// frees the block and also clears fixed_, so an emptied fixed String can grow afterwards.
void String::prAllocMem(int size) {
  if (size <= 0) {
    std::free(buffer_);
    buffer_ = nullptr;
    length_ = 0;
    capacity_ = 0;
    fixed_ = 0;
    return;
  }
  // Growing Strings get the next multiple of 128 strictly above size: 100 gives 128, and 128 gives
  // 256. Short appends then rarely reallocate, and a byte is left spare.
  const int newCapacity = fixed_ ? size : (size / kSlack) * kSlack + kSlack;
  if (newCapacity == capacity_) return;
  char* grown = static_cast<char*>(std::realloc(buffer_, static_cast<size_t>(newCapacity)));
  if (newCapacity > capacity_) {
    std::memset(grown + capacity_, 0, static_cast<size_t>(newCapacity - capacity_));
  }
  buffer_ = grown;
  capacity_ = newCapacity;
  if (length_ > capacity_) length_ = capacity_;
}

int String::CopyData(const char* p, int n) {
  // Self-assignment arrives here with the buffer as its own source, and the contents stay as they
  // are.
  if (p != nullptr && p == buffer_) return length_;
  n = ResolveCount(p, n);
  if (n == 0) {
    prAllocMem(0);
    return 0;
  }
  if (PointsInto(p, buffer_, capacity_)) {
    // A tail of our own buffer: it already fits, and memmove copes with the overlap.
    const int available = static_cast<int>(buffer_ + capacity_ - p);
    // Bounded by the allocation, so the move cannot read past the block.
    if (n > available) n = available;
    std::memmove(buffer_, p, static_cast<size_t>(n));
    length_ = n;
    return length_;
  }
  if (n > capacity_) {
    if (fixed_) {
      n = capacity_;
    } else {
      prAllocMem(n);
    }
  }
  std::memcpy(buffer_, p, static_cast<size_t>(n));
  length_ = n;
  return length_;
}

// Returns the new length, which a caller can compare with what it expected, since a fixed String
// may take only part of the data.
int String::AddData(const char* p, int n) {
  n = ResolveCount(p, n);
  if (n == 0) return length_;
  // Appending from our own buffer: keep the offset, the block may move.
  const bool own = PointsInto(p, buffer_, capacity_);
  const int offset = own ? static_cast<int>(p - buffer_) : 0;
  if (own && n > capacity_ - offset) n = capacity_ - offset;
  if (length_ + n > capacity_) {
    if (fixed_) {
      // A fixed String of capacity 8 holding 6 bytes takes 2 more and drops the rest.
      n = capacity_ - length_;
      if (n <= 0) return length_;
    } else {
      prAllocMem(length_ + n);
    }
  }
  const char* src = own ? buffer_ + offset : p;
  std::memmove(buffer_ + length_, src, static_cast<size_t>(n));
  length_ += n;
  return length_;
}

int String::AddChar(char c) {
  if (length_ == capacity_) {
    if (fixed_) return length_;
    prAllocMem(length_ + 1);
  }
  buffer_[length_++] = c;
  return length_;
}

String& String::operator=(const char* s) {
  CopyData(s, -1);
  return *this;
}

String& String::operator=(const String& s) {
  CopyData(s.buffer_, s.length_);
  return *this;
}

String& String::operator=(String&& s) noexcept {
  if (this == &s) return *this;
  std::free(buffer_);
  length_ = s.length_;
  capacity_ = s.capacity_;
  buffer_ = s.buffer_;
  fixed_ = s.fixed_;
  s.length_ = 0;
  s.capacity_ = 0;
  s.buffer_ = nullptr;
  s.fixed_ = 0;
  return *this;
}

String& String::operator+=(char c) {
  AddChar(c);
  return *this;
}

String& String::operator+=(const char* s) {
  AddData(s, -1);
  return *this;
}

String& String::operator+=(const String& s) {
  AddData(s.buffer_, s.length_);
  return *this;
}

String String::operator+(const String& s) const {
  String result(length_ + s.length_);
  result.AddData(buffer_, length_);
  result.AddData(s.buffer_, s.length_);
  // The sized constructor made result fixed; left so, later appends to the sum would be cut off.
  result.fixed_ = 0;
  return result;
}

String String::operator+(const char* s) const {
  if (s == nullptr) return String(*this);
  const int n = static_cast<int>(std::strlen(s));
  String result(length_ + n);
  result.AddData(buffer_, length_);
  result.AddData(s, n);
  result.fixed_ = 0;
  return result;
}

String String::operator+(char c) const {
  String result(length_ + 1);
  result.AddData(buffer_, length_);
  result.AddChar(c);
  result.fixed_ = 0;
  return result;
}

String& String::SetZero() {
  // A full buffer has no room for a zero, so even a fixed String grows here. This also gives an
  // empty String without a block its first one.
  if (length_ == capacity_) prAllocMem(capacity_ + kSlack);
  std::memset(buffer_ + length_, 0, static_cast<size_t>(capacity_ - length_));
  return *this;
}

void String::SetLength(int n) {
  if (n <= 0) {
    prAllocMem(0);
    return;
  }
  prAllocMem(n);
  // Bytes beyond the old length are not cleared here: they are zero where the block just grew, but
  // may be old text where the String was once longer.
  length_ = n;
}

bool String::operator==(const String& s) const {
  if (length_ != s.length_) return false;
  // Two empty Strings are equal without a memcmp, as either buffer may be null.
  return length_ == 0 || std::memcmp(buffer_, s.buffer_, static_cast<size_t>(length_)) == 0;
}

bool String::operator==(const char* s) const {
  if (s == nullptr) return length_ == 0;
  const size_t n = std::strlen(s);
  if (n != static_cast<size_t>(length_)) return false;
  return n == 0 || std::memcmp(buffer_, s, n) == 0;
}

int String::Pos(char c) const {
  if (length_ == 0) return 0;
  const void* hit =
      std::memchr(buffer_, static_cast<unsigned char>(c), static_cast<size_t>(length_));
  return hit == nullptr ? 0 : static_cast<int>(static_cast<const char*>(hit) - buffer_) + 1;
}

int String::Pos(const char* p, int n) const {
  return mempos(buffer_, length_, p, ResolveCount(p, n));
}

int String::Pos(const String& s) const {
  return mempos(buffer_, length_, s.buffer_, s.length_);
}

// Works on copies, the pattern being passed by value, so that folding case leaves the caller's
// strings alone. Returns the 1-based position of the match, or 0.
int String::Search(String pattern, int caseSensitive, int wholeWord) const {
  String text(*this);
  if (!caseSensitive) {
    text.LowerCase();
    pattern.LowerCase();
  }
  const int len = text.length_;
  const int patLen = pattern.length_;
  int p = 1;
  while (p <= len) {
    const int hit = mempos(text.buffer_ + p - 1, len - p + 1, pattern.buffer_, patLen);
    if (hit == 0) return 0;
    // hit counts from p, not from the start of the text: p = 4 and hit = 3 give position 6.
    p += hit - 1;
    if (!wholeWord) return p;
    const bool wordBefore = p > 1 && IsAsciiAlnum(text[p - 1]);
    const bool wordAfter = p + patLen <= len && IsAsciiAlnum(text[p + patLen]);
    if (!wordBefore && !wordAfter) return p;
    // Moves on by one byte, so overlapping candidates are still tried. In "concat cat", "cat" at 4
    // is rejected for the n before it, and the one at 8 is returned.
    ++p;
  }
  return 0;
}

void String::Delete(int index, int count) {
  if (count <= 0 || index <= 0 || index > length_) return;
  // Compared by subtraction, because index + count could overflow for a huge count.
  if (count > length_ - index + 1) count = length_ - index + 1;
  // Deleting 3 bytes at index 2 of "abcdef" leaves a tail of 2, and "ef" moves up to make "aef".
  const int tail = length_ - (index - 1) - count;
  std::memmove(buffer_ + index - 1, buffer_ + index - 1 + count, static_cast<size_t>(tail));
  length_ -= count;
}

String& String::Trim() {
  int first = 0;
  while (first < length_ && IsTrimmedByte(buffer_[first])) ++first;
  int end = length_;
  while (end > first && IsTrimmedByte(buffer_[end - 1])) --end;
  if (end == first) {
    prAllocMem(0);
    return *this;
  }
  if (first > 0) std::memmove(buffer_, buffer_ + first, static_cast<size_t>(end - first));
  length_ = end - first;
  return *this;
}

String& String::LowerCase() {
  if (length_ > 0) strlower(buffer_, length_);
  return *this;
}

// Compacts in place; kept never passes i, so no unread byte is overwritten. With '/', "a//b///"
// becomes "a/b/".
String& String::RemoveRepeats(char c) {
  int kept = 0;
  for (int i = 0; i < length_; ++i) {
    if (buffer_[i] == c && kept > 0 && buffer_[kept - 1] == c) continue;
    buffer_[kept++] = buffer_[i];
  }
  length_ = kept;
  return *this;
}

String String::Copy(int index, int count) const {
  String result;
  // An index below 1 is raised without shortening count, so Copy(-2, 3) yields the first three
  // bytes.
  if (index < 1) index = 1;
  if (index > length_) return result;
  if (count > length_ - index + 1) count = length_ - index + 1;
  if (count > 0) result.CopyData(buffer_ + index - 1, count);
  return result;
}

// Words count from 1, and neighbouring separators enclose an empty word: in "a,,b" word 2 is empty
// and word 3 is "b". Asking past the last word also gives an empty String.
String String::GetWord(int n, char sep) const {
  int i = 0;
  for (int passed = 0; passed < n - 1; ++i) {
    if (i >= length_) return String();
    if (buffer_[i] == sep) ++passed;
  }
  int end = i;
  while (end < length_ && buffer_[end] != sep) ++end;
  String result;
  if (end > i) result.CopyData(buffer_ + i, end - i);
  return result;
}

// Scans the original and builds a new String, so inserted text is not searched again and replacing
// "a" with "aa" ends. An empty or null from yields a plain copy.
String String::ReplaceAll(const char* from, const char* to, int caseSensitive) const {
  const int fromLen = ResolveCount(from, -1);
  const int toLen = ResolveCount(to, -1);
  String result;
  int rest = 0;
  while (fromLen > 0 && length_ - rest >= fromLen) {
    const char* remainder = buffer_ + rest;
    const int remLen = length_ - rest;
    const int hit = caseSensitive ? mempos(remainder, remLen, from, fromLen)
                                  : memposi(remainder, remLen, from, fromLen);
    if (hit == 0) break;
    result.AddData(remainder, hit - 1);
    result.AddData(to, toLen);
    // For "ab" in "xaby" hit is 2, so rest becomes 3 and the scan resumes at the y.
    rest += hit - 1 + fromLen;
  }
  result.AddData(buffer_ + rest, length_ - rest);
  return result;
}

// size is the whole of dst including the NUL, and -1 means the caller vouches for the room. Five
// bytes into size 4 copy three and the NUL.
char* String::StrCpy(char* dst, int size) const {
  if (dst == nullptr || size == 0 || size < -1) return dst;
  const int n = (size == -1 || length_ < size) ? length_ : size - 1;
  if (n > 0) std::memcpy(dst, buffer_, static_cast<size_t>(n));
  dst[n] = '\0';
  return dst;
}

char UpCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

char LoCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char* strupper(char* s) {
  if (s == nullptr) return s;
  for (char* q = s; *q != '\0'; ++q) *q = UpCase(*q);
  return s;
}

char* strlower(char* s) {
  if (s == nullptr) return s;
  for (char* q = s; *q != '\0'; ++q) *q = LoCase(*q);
  return s;
}

char* strupper(char* s, int n) {
  if (s == nullptr) return s;
  for (int i = 0; i < n; ++i) s[i] = UpCase(s[i]);
  return s;
}

char* strlower(char* s, int n) {
  if (s == nullptr) return s;
  for (int i = 0; i < n; ++i) s[i] = LoCase(s[i]);
  return s;
}

// This form accepts '-' at any position, so "12-34" passes, and null counts as numeric. The
// counted form takes digits alone and refuses null when n is positive.
int isdecimalnum(const char* s) {
  if (s == nullptr) return 1;
  for (; *s != '\0'; ++s) {
    if ((*s < '0' || *s > '9') && *s != '-') return 0;
  }
  return 1;
}

int isdecimalnum(const char* p, int n) {
  if (n <= 0) return 1;
  if (p == nullptr) return 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return 0;
  }
  return 1;
}

int mempos(const char* data, int dataLen, const char* pat, int patLen) {
  return ScanFor<false>(data, dataLen, pat, patLen);
}

int memposi(const char* data, int dataLen, const char* pat, int patLen) {
  return ScanFor<true>(data, dataLen, pat, patLen);
}

String oxaEncodeStrings(const char* text, int len) {
  String result;
  if (text == nullptr) return result;
  // A length of 0 or less means that text is NUL-terminated and is measured here.
  if (len <= 0) len = static_cast<int>(std::strlen(text));
  int run = 0;  // bytes copied as they are, flushed in one AddData
  for (int i = 0; i < len; ++i) {
    const char* escape = text[i] == '\n' ? "%0A" : text[i] == '\r' ? "%0D" : nullptr;
    if (escape == nullptr) {
      ++run;
      continue;
    }
    // Flushes the plain bytes just before the line break; after two breaks in a row run is 0 and
    // nothing is added.
    result.AddData(text + i - run, run);
    result.AddData(escape, 3);
    run = 0;
  }
  result.AddData(text + len - run, run);
  return result;
}

String oxaEncodeStrings(const String& s) {
  // An emptied String may keep stale bytes in its buffer; len 0 would read them.
  if (s.Length() == 0) return String();
  return oxaEncodeStrings(s.Data(), s.Length());
}

String oxaDecodeStrings(const char* text, int len) {
  String result;
  if (text == nullptr) return result;
  if (len <= 0) len = static_cast<int>(std::strlen(text));
  int run = 0;
  for (int i = 0; i < len; ++i) {
    char decoded = 0;
    // The bound keeps the look-ahead inside len, so a cut-off "%0" at the end is copied as it
    // stands, as are other escapes.
    if (text[i] == '%' && i + 2 < len && text[i + 1] == '0') {
      if (text[i + 2] == 'A') decoded = '\n';
      if (text[i + 2] == 'D') decoded = '\r';
    }
    if (decoded == 0) {
      ++run;
      continue;
    }
    result.AddData(text + i - run, run);
    result.AddChar(decoded);
    run = 0;
    // Together with the loop's own increment this passes the three bytes of the escape.
    i += 2;
  }
  result.AddData(text + len - run, run);
  return result;
}

String oxaDecodeStrings(const String& s) {
  if (s.Length() == 0) return String();
  String copy(s);
  copy.SetZero();
  return oxaDecodeStrings(copy.Data(), copy.Length());
}
