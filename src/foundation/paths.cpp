// SPDX-License-Identifier: Apache-2.0
#include "foundation/paths.h"

#include <unistd.h>

#include <cstring>

namespace {

constexpr int kMaxNameBytes = 4095;

bool InSet(const char* delims, char c) {
  return c != '\0' && std::strchr(delims, c) != nullptr;
}

bool IsDotSegment(const char* p, int n) {
  return (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.');
}

// Removes the last segment of a normalised absolute path; the root stays.
void DropLastSegment(String& path) {
  int slash = LastDelimiter("/", path);
  if (slash <= 1) {
    path.Delete(2, path.Length());
  } else {
    path.Delete(slash, path.Length());
  }
}

}  // namespace

int IsPathDelimiter(const String& s, int i) {
  return (i > 0 && i <= s.Length() && s[i] == '/') ? 1 : 0;
}

int IsDelimiter(const char* delims, const String& s, int i) {
  if (delims == nullptr || i <= 0 || i > s.Length()) return 0;
  return InSet(delims, s[i]) ? 1 : 0;
}

int LastDelimiter(const char* delims, const String& s) {
  if (delims == nullptr) return 0;
  for (int i = s.Length(); i > 0; --i) {
    if (InSet(delims, s[i])) return i;
  }
  return 0;
}

String IncludeTrailingPathDelimiter(const String& s) {
  if (IsPathDelimiter(s, s.Length())) return s;
  return s + '/';
}

String ExcludeTrailingPathDelimiter(const String& s) {
  if (!IsPathDelimiter(s, s.Length())) return s;
  return s.Copy(1, s.Length() - 1);
}

String ExtractFilePath(const String& s) {
  return s.Copy(1, LastDelimiter("/", s));
}

String ExtractFileName(const String& s) {
  return s.Copy(LastDelimiter("/", s) + 1, kMaxNameBytes);
}

String ExtractFileExt(const String& s) {
  int i = LastDelimiter("./", s);
  if (i == 0 || s[i] != '.') return String();
  return s.Copy(i, kMaxNameBytes);
}

String ExpandTilde(const String& s) {
  return s;
}

String ExpandFileName(const String& s) {
  if (s.Length() == 0 || s[1] == '~') return s;
  const bool absolute = s[1] == '/';
  String path;
  if (absolute) {
    path = s;
  } else {
    String cwd = GetCurrentDir();
    // Prefixing "/" instead would name a file the caller never meant.
    if (cwd.Length() == 0) return String();
    path = IncludeTrailingPathDelimiter(cwd) + s;
  }

  const char* p = path.Data();
  const int n = path.Length();
  String result("/");
  bool first = true;
  int i = 0;
  while (i < n) {
    while (i < n && p[i] == '/') ++i;
    if (i == n) break;
    int start = i;
    while (i < n && p[i] != '/') ++i;
    const char* seg = p + start;
    int len = i - start;
    bool dot = IsDotSegment(seg, len);
    if (dot && !(first && absolute)) {
      if (len == 2 && result.Length() > 1) DropLastSegment(result);
    } else {
      if (result.Length() > 1) result += '/';
      result.AddData(seg, len);
    }
    first = false;
  }
  if (p[n - 1] == '/' && result.Length() > 1) result += '/';
  return result;
}

String GetCurrentDir() {
  char buf[kMaxNameBytes];
  if (getcwd(buf, sizeof buf) == nullptr) return String();
  return String(buf);
}

int isLeadByte(char) {
  return 0;
}

int StrCharLength(const char*) {
  return 1;
}

int ByteType(const char*, int) {
  return 0;
}

int ByteType(const String&, int) {
  return 0;
}

char* StrNextChar(const char* p) {
  return const_cast<char*>(p + 1);
}

char* AnsiStrPos(const char* s, const char* sub) {
  if (s == nullptr || sub == nullptr) return nullptr;
  return const_cast<char*>(std::strstr(s, sub));
}

int AnsiPos(const char* sub, const char* s) {
  const char* found = AnsiStrPos(s, sub);
  return found == nullptr ? 0 : static_cast<int>(found - s) + 1;
}
