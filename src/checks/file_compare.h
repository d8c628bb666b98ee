// SPDX-License-Identifier: Apache-2.0
// The file compare test: are two files the same, does one file hold the
// contents of another, does a file hold a text. Every function closes what
// it opens and frees what it allocates on every path; all are thread-safe.
#ifndef OXA_CHECKS_FILE_COMPARE_H_
#define OXA_CHECKS_FILE_COMPARE_H_

#include <cstdint>

#include "foundation/ostring.h"
#include "protocol/reply.h"
#include "protocol/request.h"

// The most bytes that the file searched for by FindFileInFile may hold.
constexpr int64_t kMaxContainedFileSize = 8388608;

// 1 when the bytes that both files have are the same, 0 when they differ,
// -1 when a path is empty, a file cannot be opened or a read fails. Only the
// common length is compared: a file that is a prefix of the other counts as
// the same.
int CompareFiles(const char* path1, const char* path2);

// Positive when the whole contents of the file at `contained` occur,
// byte for byte, in the file at `container`; 0 when they do not; -1 on
// failure, also when `contained` holds more than kMaxContainedFileSize bytes.
// An empty file is contained in every file.
double FindFileInFile(const char* container, const char* contained);

// The 1-based position in the file at path of the first occurrence of text;
// 0 when there is none; -1 for an empty text or path, a file that cannot be
// opened, a read error or a lack of memory. Without caseSensitive ASCII
// letters match in either case, and text is converted to lower case in place.
// With wholeWord an occurrence counts only when no ASCII letter or digit
// stands right before or after it in the file. Memory follows the text, not
// the file.
double FindStrInFile(const char* path, String& text, int caseSensitive, int wholeWord);

void ProcessTest_FileCompare(const QVRequest& params, OXAReply& reply);

#endif  // OXA_CHECKS_FILE_COMPARE_H_
