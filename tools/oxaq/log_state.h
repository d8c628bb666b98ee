// SPDX-License-Identifier: Apache-2.0
// The reading state of a log test (position, known size, known time), kept
// in a file between calls so that each call reads only the new lines.
#ifndef OXA_TOOLS_OXAQ_LOG_STATE_H_
#define OXA_TOOLS_OXAQ_LOG_STATE_H_

#include <string>
#include <vector>

#include "agent/command_reference.h"
#include "tools/oxaq/client.h"

struct LogState {
  std::string file;  // the file parameter the state belongs to
  std::string position = "0";
  std::string known_size = "0";
  std::string known_time = "0";
  // The file read, when oxaq could see it: "" when not known.
  std::string device;
  std::string inode;
  std::string head_bytes;  // how many first bytes head_crc covers
  std::string head_crc;    // CRC-32 of them
};

// True when ref carries the reading state (parameters and reply fields
// named position, known_size and known_time).
bool HasLogState(const CommandReference& ref);

// Reads the state kept in path. A missing file is no error: state is then
// the first call's (all zero) and found false. 0 with reason when the file
// cannot be read or holds no state.
[[nodiscard]] int LoadLogState(const std::string& path, LogState& state, bool& found,
                               std::string& reason);
// Writes state to path through a new file beside it, flushed and renamed
// over it, so that a reader sees the old state or the new, never a part.
[[nodiscard]] int SaveLogState(const std::string& path, const LogState& state, std::string& reason);

// Holds path + ".lock" locked (an fcntl write lock), so that two runs with
// one state file, from cron and from a plugin runner, take turns instead of
// reading the same lines twice. Released when the object goes.
class LogStateLock {
 public:
  LogStateLock() = default;
  ~LogStateLock();
  LogStateLock(const LogStateLock&) = delete;
  LogStateLock& operator=(const LogStateLock&) = delete;
  // Waits for the lock. 0 with reason when the lock file cannot be made.
  [[nodiscard]] int Acquire(const std::string& path, std::string& reason);

 private:
  int fd_ = -1;
};

// Puts state into the parameter lines of ref (lines grows as needed). A
// state kept for another file is not used: the lines get the first call's
// zeros. 0 with reason when the lines already give a value of their own.
[[nodiscard]] int ApplyLogState(const CommandReference& ref, const LogState& state,
                                std::vector<std::string>& lines, std::string& reason);
// Puts state into the parameter lines of ref, whatever they held.
void SetLogState(const CommandReference& ref, const LogState& state,
                 std::vector<std::string>& lines);
// The state a "200" reply returns, for the file of the request lines.
// 0 when the reply lacks the values.
[[nodiscard]] int ReplyLogState(const CommandReference& ref, const std::vector<std::string>& lines,
                                const Reply& reply, LogState& state);

#endif  // OXA_TOOLS_OXAQ_LOG_STATE_H_
