// SPDX-License-Identifier: Apache-2.0
// Directory search with a wildcard mask and an attribute set.
//
// Symbolic links are never returned. Entries come in directory order.
// A TSearchRec copy shares the open stream; only FindClose closes it, and the
// destructor does not. Thread-safe: all state lives in the record.
#ifndef OXA_FOUNDATION_DIRSEARCH_H_
#define OXA_FOUNDATION_DIRSEARCH_H_

#include <dirent.h>

#include <cstdint>

#include "foundation/ostring.h"

constexpr int ATTR_READONLY = 0x01;  // write access check on the full name fails
constexpr int ATTR_HIDDEN = 0x02;    // name begins with "." and is not "." or ".."
constexpr int ATTR_SPECIAL = 0x04;   // neither directory nor regular file
constexpr int ATTR_DIRECTORY = 0x10;
constexpr int ATTR_SYMLINK = 0x40;
constexpr int ATTR_ANY = 0x3F;

struct TSearchRec {
  int32_t ModTime = 0;
  int64_t Size = 0;
  int32_t Attributes = 0;
  char Name[256] = {0};
  uint32_t Mode = 0;
  DIR* DirHandle = nullptr;
  int32_t SkipMask = 0;
  String Folder;  // always ends with "/" once a search has started
  String Mask;
};

// Searches folder (the working directory when empty) for names matching the
// fnmatch mask whose attribute bits all lie in attr & ATTR_ANY.
// "." or "..".
inline bool IsDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}
// A name that the directory search marks ATTR_HIDDEN.
inline bool IsHiddenEntryName(const char* name) {
  return name[0] == '.' && !IsDotName(name);
}

// 0 when an entry was found; the system error number when the folder cannot
// be opened or the working directory cannot be read (no stream left open);
// -1 when nothing matches (stream closed).
int FindFirst(const String& folder, const String& mask, int attr, TSearchRec& rec);
int FindFirst(const char* path, int attr, TSearchRec& rec);
// 0 when an entry was found, -1 at the end or on a read error.
int FindNext(TSearchRec& rec);
// Closes the stream if one is open; calling it again does nothing.
void FindClose(TSearchRec& rec);
// Full name of the first non-directory entry matching pattern's name part in
// its folder part, in directory order; empty when none.
String GetFirstMatchedFile(const String& pattern);

// RAII closer for a search; closes on every path.
class SearchCloser {
 public:
  explicit SearchCloser(TSearchRec& rec) : rec_(rec) {}
  ~SearchCloser() { FindClose(rec_); }
  SearchCloser(const SearchCloser&) = delete;
  SearchCloser& operator=(const SearchCloser&) = delete;

 private:
  TSearchRec& rec_;
};

#endif  // OXA_FOUNDATION_DIRSEARCH_H_
