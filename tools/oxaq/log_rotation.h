// SPDX-License-Identifier: Apache-2.0
// Following a log kept by --state across its rotation: the identity of the
// file read (device, inode and a checksum of its first bytes) and, when the
// live name holds another file, where the rest of the old one went.
//
// oxaq can only look at the files when it sees the agent's file system: the
// agent on the loopback, a log named without a wildcard.
#ifndef OXA_TOOLS_OXAQ_LOG_ROTATION_H_
#define OXA_TOOLS_OXAQ_LOG_ROTATION_H_

#include <string>

#include "tools/oxaq/log_state.h"

// True when host names this machine's loopback (127.0.0.0/8, ::1 bare or in
// brackets, localhost)
// and file names one file, no wildcard in it.
bool CanFollowRotation(const std::string& host, const std::string& file);

// Holds the log open from before the first request of a check to the
// saving of its state, so that the identity saved is that of the file the
// agent read even when it is renamed meanwhile.
class LogIdentity {
 public:
  LogIdentity() = default;
  ~LogIdentity();
  LogIdentity(const LogIdentity&) = delete;
  LogIdentity& operator=(const LogIdentity&) = delete;
  // Opens path; it is not an error if it is missing (the state then keeps
  // no identity).
  void Open(const std::string& path);
  // Puts the identity into state: device, inode and the checksum of the
  // first bytes up to state's position (at most 4096).
  void Stamp(LogState& state) const;

 private:
  int fd_ = -1;
};

enum class Rotation {
  None,       // the same file, grown or unchanged
  Renamed,    // another file under the name; the old one found, as rotated
  Copied,     // the file was truncated (copytruncate); its copy found, as rotated
  Restarted,  // truncated, no copy found: read again from its start
  Lost,       // another file under the name; the old one not found
};

struct RotationFinding {
  Rotation kind = Rotation::None;
  std::string rotated;  // Renamed, Copied: the old content's path
};

// What became of the file that state was kept for. The rotated names
// looked at are plain files in the log's folder named NAME.*, NAME-*,
// NAME_* or, for NAME.EXT, STEM-*.EXT (NAME.1, NAME.0, NAME-20260101,
// app-20260101.log). The old file is the one of the saved inode; a copy is
// one whose first bytes give the saved checksum and that holds at least
// position bytes. A state without identity gives None.
RotationFinding FindRotation(const std::string& file, const LogState& state);

#endif  // OXA_TOOLS_OXAQ_LOG_ROTATION_H_
