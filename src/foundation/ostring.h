// SPDX-License-Identifier: Apache-2.0
// String: the agent's counted byte string, and the free text helpers beside it.
//
// A String may hold NUL bytes. Positions are 1-based; 0 means "not found".
// Positions and counts that reach past the end are clipped, never rejected.
// The buffer is not kept NUL-terminated: call SetZero() before handing Data()
// to a C library call. Not thread-safe; an instance shared between threads is
// guarded by its owner.
#ifndef OXA_FOUNDATION_OSTRING_H_
#define OXA_FOUNDATION_OSTRING_H_

// The bytes that Trim strips: control bytes and the blank (0x00..0x20). Bytes
// from 0x80 up are parts of multi-byte characters such as UTF-8 letters and
// stay, whatever the signedness of char.
inline bool IsTrimmedByte(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

class String {
 public:
  // size 0: empty, no buffer. size > 0: fixed capacity of exactly `size` zero
  // bytes; operations that need more room truncate instead of growing.
  explicit String(int size = 0);
  String(const char* s);  // NOLINT: implicit by design, as text literals are
  String(const String& s);
  String(String&& s) noexcept;
  ~String();

  // Replaces the content with n bytes from p (n == -1: strlen(p)). p inside
  // this string's own buffer at its start changes nothing; null p or n == 0
  // frees the buffer. Returns the new length.
  int CopyData(const char* p, int n);
  // Appends n bytes from p (n == -1: strlen(p)); null p appends nothing.
  int AddData(const char* p, int n);
  int AddChar(char c);

  String& operator=(const char* s);
  String& operator=(const String& s);
  String& operator=(String&& s) noexcept;
  String& operator+=(char c);
  String& operator+=(const char* s);
  String& operator+=(const String& s);
  String operator+(const String& s) const;
  String operator+(const char* s) const;
  String operator+(char c) const;

  int Length() const { return length_; }
  int Capacity() const { return capacity_; }
  bool IsFixed() const { return fixed_ != 0; }
  // Null for an empty string without buffer.
  char* Data() { return buffer_; }
  const char* Data() const { return buffer_; }
  // 1-based, unchecked: callers keep 1 <= i <= Length().
  char operator[](int i) const { return buffer_[i - 1]; }
  // Makes the buffer NUL-terminated; afterwards Data() is never null.
  String& SetZero();
  // Sets the length and reallocates to the capacity the allocation rule
  // gives for n (n == 0 frees the buffer). Bytes added by growth are zero.
  void SetLength(int n);

  bool operator==(const String& s) const;
  bool operator==(const char* s) const;
  bool operator!=(const String& s) const { return !(*this == s); }
  bool operator!=(const char* s) const { return !(*this == s); }

  int Pos(char c) const;
  int Pos(const char* p, int n = -1) const;
  int Pos(const String& s) const;
  // First occurrence that passes the whole-word test (letters and digits
  // are word bytes), or 0. An empty pattern never matches.
  int Search(String pattern, int caseSensitive, int wholeWord) const;

  void Delete(int index, int count);
  // Strips leading and trailing bytes that IsTrimmedByte names.
  String& Trim();
  String& LowerCase();
  String& RemoveRepeats(char c);
  // count bytes from 1-based index, cut at the end; empty when nothing is
  // left. An index below 1 counts as 1.
  String Copy(int index, int count) const;
  // The n-th field (1-based) split at sep; n <= 1 gives the first.
  String GetWord(int n, char sep) const;
  String ReplaceAll(const char* from, const char* to, int caseSensitive) const;
  // Copies into dst (size bytes) with a terminating NUL; size -1: whole text.
  // Null dst, size 0 or size below -1 writes nothing. Returns dst.
  char* StrCpy(char* dst, int size) const;

 private:
  void prAllocMem(int size);

  int length_;
  int capacity_;
  char* buffer_;
  int fixed_;
};

char UpCase(char c);
char LoCase(char c);
char* strupper(char* s);
char* strlower(char* s);
char* strupper(char* s, int n);
char* strlower(char* s, int n);
// Digits and '-' in any position; the empty text is non-zero.
int isdecimalnum(const char* s);
// Exactly n digits ('-' not allowed); n == 0 is non-zero.
int isdecimalnum(const char* p, int n);
// 1-based position of pat in data, 0 when absent or when a pointer is null or
// a length is 0. memposi compares ASCII case-insensitively.
int mempos(const char* data, int dataLen, const char* pat, int patLen);
int memposi(const char* data, int dataLen, const char* pat, int patLen);

// Line feed <-> "%0A", carriage return <-> "%0D". len 0 means up to the
// terminating NUL; a null text gives an empty string. Decoding recognises only
// the capital letters and the digit zero, where all three bytes are present.
String oxaEncodeStrings(const char* text, int len);
String oxaEncodeStrings(const String& s);
String oxaDecodeStrings(const char* text, int len);
String oxaDecodeStrings(const String& s);

#endif  // OXA_FOUNDATION_OSTRING_H_
