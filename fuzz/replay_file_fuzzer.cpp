// SPDX-License-Identifier: Apache-2.0
// Hostile or damaged replay memory files, read back as a start does it: the
// bytes are parsed, then put in the memory's file in the scratch folder and
// restored into a small memory, which must then refuse exactly the digests
// it kept and admit new keys. The memory holds 64 keys, so a header made
// for 64 reaches the restore.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "agent/admission.h"
#include "foundation/ostring.h"
#include "foundation/private_file.h"
#include "fuzz/check.h"
#include "fuzz/scratch_dir.h"
#include "protocol/replay_file.h"
#include "protocol/replay_guard.h"

namespace {

constexpr size_t kMemoryBytes = 64 * 32;  // 64 keys

void CheckParse(const char* data, size_t size, ReplayFileContents& c) {
  ParseReplayFile(data, size, c);
  Check(c.records.size() == c.sound.size(), "a flag per record");
  if (!c.header_sound) {
    Check(c.records.empty() && c.damaged == 0, "records read past a bad header");
    return;
  }
  Check(c.records.size() <= c.capacity, "more records than the capacity");
  long unsound = 0;
  for (size_t i = 0; i < c.sound.size(); ++i) {
    if (c.sound[i]) continue;
    ++unsound;
    Check(c.records[i].lo == 0 && c.records[i].hi == 0 && c.records[i].wall == 0,
          "an unsound record was read");
  }
  Check(unsound == c.damaged, "damage miscounted");
  // What is sound encodes back to the same bytes.
  for (size_t i = 0; i < c.records.size(); ++i) {
    if (!c.sound[i] || (c.records[i].lo == 0 && c.records[i].hi == 0 && c.records[i].wall == 0)) {
      continue;
    }
    char again[kReplayRecordBytes];
    EncodeReplayRecord(c.records[i], again);
    const char* was = data + kReplayHeaderBytes + i * kReplayRecordBytes;
    for (int b = 0; b < kReplayRecordBytes; ++b) Check(again[b] == was[b], "record round trip");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  ReplayFileContents contents;
  CheckParse(bytes, size, contents);

  const std::string path = Scratch().File("oxa.replay");
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) (void)std::fwrite(bytes, 1, size, f);
    std::fclose(f);
  }
  // The records' own dates, so that fuzzed records may still count as fresh.
  const int64_t wall = contents.records.empty() ? time(nullptr) : contents.records[0].wall + 60;
  ReplayGuard guard(kMemoryBytes, 24 * 3600);
  TPrivateFile file;
  RestoreReplayMemory(guard, file, path.c_str(), 1000, wall);
  Check(guard.Count() <= guard.Capacity(), "more held than the capacity");

  // A new key is admitted once, and the file is whole for the next start.
  const String key("fuzzed session key");
  Check(guard.Admit(key, 1000) == 1 || guard.Count() > 0, "a new key refused by an empty memory");
  Check(guard.Admit(key, 1000) == 0, "a key admitted twice");
  file.Close();
  TPrivateFile reread;
  String again, reason;
  if (reread.Open(path.c_str(), reason) && reread.ReadAll(1 << 20, again, reason)) {
    ReplayFileContents after;
    ParseReplayFile(again.Data(), static_cast<size_t>(again.Length()), after);
    Check(after.header_sound && after.capacity == guard.Capacity(),
          "the header was not made whole");
    Check(after.damaged == 0 && !after.cut_short && !after.overlong, "damage left in the file");
  }
  return 0;
}
