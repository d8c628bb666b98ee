// SPDX-License-Identifier: Apache-2.0
// The drive space, folder size, file existence and file CRC tests.
// Handlers and work functions keep no state and may run in several client
// threads at once.
#ifndef OXA_CHECKS_FILE_TESTS_H_
#define OXA_CHECKS_FILE_TESTS_H_

#include <cstdint>

#include "foundation/ostring.h"
#include "protocol/reply.h"
#include "protocol/request.h"

// The total size in bytes of the files in a folder, or -1 when it cannot be
// searched. path names the folder, or a folder followed by a file-name mask
// (/var/log/*.log); a path that is not an existing folder is read that way.
// Only files are matched against the mask, hidden ones included; symbolic
// links are neither counted nor followed. With recurse, every sub-folder is
// summed the same way (its path followed by "/" and the mask), and one that
// cannot be searched adds nothing. A folder already being summed, met again
// through a link or a mount, adds nothing either. The walk holds a few
// descriptors and no stack, however deep the tree; -1 also when the tree is
// moved under the walk so that it cannot climb back the way it came.
double GetFolderSize(String path, int recurse);

// The CRC-32 (TCRC32) of the whole contents of the file at path. 1 on
// success with crc set; 0 with message "File is not specified", "Cannot open
// file" or "Read error". message is cleared first. A pipe, device or socket
// is not opened: reading one could wait or never end.
int GetFileCRC(const char* path, uint32_t& crc, String& message);

void ProcessTest_UNC(const QVRequest& params, OXAReply& reply);
void ProcessTest_FolderSize(const QVRequest& params, OXAReply& reply);
void ProcessTest_FileExists(const QVRequest& params, OXAReply& reply);
void ProcessTest_FileCRC(const QVRequest& params, OXAReply& reply);

#endif  // OXA_CHECKS_FILE_TESTS_H_
