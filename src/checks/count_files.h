// SPDX-License-Identifier: Apache-2.0
// The count files test and the file list. Stateless; the handlers and
// CountFiles may run in several client threads at once.
#ifndef OXA_CHECKS_COUNT_FILES_H_
#define OXA_CHECKS_COUNT_FILES_H_

#include "foundation/dirsearch.h"
#include "foundation/ostring.h"
#include "protocol/reply.h"
#include "protocol/request.h"

// The condition under which a matching entry is counted. Minutes are whole
// minutes since the epoch; every comparison with the limit is strict.
enum class TCountFilesMode {
  AllFiles = 0,     // not a folder
  OlderThan = 1,    // not a folder, modified before the current minute - limit
  NewerThan = 2,    // not a folder, modified after the current minute - limit
  BiggerThan = 3,   // not a folder, more than limit bytes
  SmallerThan = 4,  // not a folder, fewer than limit bytes
  SubFolders = 5,   // a folder other than "." and ".."
};

// The number of entries of folder (the working directory when empty) whose
// names match mask, hidden ones included, and that meet mode against limit;
// -1 when the folder cannot be searched. Symbolic links are never counted.
// With recurse, every sub-folder that is neither hidden nor a symbolic link
// is counted the same way with the same mask, and one that cannot be
// searched adds nothing; a folder is then searchable only when it holds an
// entry that is neither hidden nor special (its "." does). The walk holds a
// few descriptors and no stack, however deep the tree; -1 also when the tree
// is moved under the walk so that it cannot climb back the way it came.
int CountFiles(String folder, const String& mask, int recurse, TCountFilesMode mode, int limit);

// Adds one entry of a file list to reply: its name, its attribute bits and,
// with the flags, its size, status-change time (that of folder + name, 0
// when it cannot be read) and modification time.
void AddFileStr(OXAReply& reply, const String& folder, TSearchRec rec, int size, int ctime,
                int mtime);

void ProcessTest_CountFiles(const QVRequest& params, OXAReply& reply);
void ProcessInfo_GetFileList(const QVRequest& params, OXAReply& reply);

#endif  // OXA_CHECKS_COUNT_FILES_H_
