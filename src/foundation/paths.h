// SPDX-License-Identifier: Apache-2.0
// Path and text helpers on String values. The delimiter is always "/".
// Text is handled byte by byte; the multi-byte helpers exist with single-byte
// behaviour so that path code reads as if characters could span bytes.
// All functions are thread-safe; GetCurrentDir and ExpandFileName depend on the
// process-wide working directory, which the agent never changes.
#ifndef OXA_FOUNDATION_PATHS_H_
#define OXA_FOUNDATION_PATHS_H_

#include "foundation/ostring.h"

int IsPathDelimiter(const String& s, int i);
int IsDelimiter(const char* delims, const String& s, int i);
// Position of the last byte of s found in delims, 0 when none.
int LastDelimiter(const char* delims, const String& s);
String IncludeTrailingPathDelimiter(const String& s);
String ExcludeTrailingPathDelimiter(const String& s);
String ExtractFilePath(const String& s);
String ExtractFileName(const String& s);
String ExtractFileExt(const String& s);
String ExpandTilde(const String& s);
// Absolute, normalised form of s: "." dropped, ".." climbs, runs of "/" become
// one; a "." or ".." directly after the root of an absolute s is kept
// (/../a stays /../a). A name beginning with "~" is returned unchanged; a
// relative name gives an empty result when the working directory cannot be read.
String ExpandFileName(const String& s);
// Empty when the working directory cannot be read; errno then holds the cause.
String GetCurrentDir();

int isLeadByte(char c);
int StrCharLength(const char* p);
int ByteType(const char* p, int i);
int ByteType(const String& s, int i);
char* StrNextChar(const char* p);
char* AnsiStrPos(const char* s, const char* sub);
int AnsiPos(const char* sub, const char* s);

#endif  // OXA_FOUNDATION_PATHS_H_
