// SPDX-License-Identifier: Apache-2.0
// The byte layout of the replay memory's file, as pure functions, so that a
// damaged file can be read as far as it is sound and fuzzed.
//
//   header (32 bytes)                      record (24 bytes), one per slot
//   +---------+----------+-------+------+  +--------+--------+------+-------+
//   | "OXARPL1\n" | capacity | check | salt |  | lo     | hi     | wall | check |
//   | 8       | 4        | 4     | 16   |  | 8      | 8      | 4    | 4     |
//   +---------+----------+-------+------+  +--------+--------+------+-------+
//
// Little-endian. lo and hi are the salted digest of a session key, wall the
// second of the system clock it was seen at, and each check a digest of the
// bytes before it in the same header or record; a record of zeros is an
// empty slot, sound and dated 0. Record i is slot i of the memory's ring, so
// a new entry costs one write of 24 bytes in place, and the file never holds
// more than capacity records.
#ifndef OXA_PROTOCOL_REPLAY_FILE_H_
#define OXA_PROTOCOL_REPLAY_FILE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/ostring.h"

constexpr int kReplayHeaderBytes = 32;
constexpr int kReplayRecordBytes = 24;
constexpr int kReplaySaltBytes = 16;

struct ReplayRecord {
  uint64_t lo = 0, hi = 0;
  uint32_t wall = 0;
};

String EncodeReplayHeader(const unsigned char* salt, uint32_t capacity);
// Exactly kReplayRecordBytes bytes.
void EncodeReplayRecord(const ReplayRecord& record, char* out);

struct ReplayFileContents {
  bool header_sound = false;  // salt and capacity were read
  unsigned char salt[kReplaySaltBytes] = {0};
  uint32_t capacity = 0;
  std::vector<ReplayRecord> records;  // by slot, at most the capacity
  std::vector<bool> sound;            // per slot: the record's check holds
  long damaged = 0;                   // records whose check fails
  bool cut_short = false;             // the file ends inside a record
  bool overlong = false;              // more records than the capacity
};

// Reads a whole file's bytes. With an unsound header nothing else is read.
// Never fails: what is not sound is counted and left out.
void ParseReplayFile(const char* data, size_t size, ReplayFileContents& out);

#endif  // OXA_PROTOCOL_REPLAY_FILE_H_
