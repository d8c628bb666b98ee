// SPDX-License-Identifier: Apache-2.0
#include "protocol/replay_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const unsigned char kSalt[kReplaySaltBytes] = {1, 2,  3,  4,  5,  6,  7,  8,
                                               9, 10, 11, 12, 13, 14, 15, 16};

std::string File(uint32_t capacity, int records) {
  const String header = EncodeReplayHeader(kSalt, capacity);
  std::string f(header.Data(), static_cast<size_t>(header.Length()));
  for (int i = 0; i < records; ++i) {
    char r[kReplayRecordBytes];
    EncodeReplayRecord(ReplayRecord{uint64_t(i) + 1, ~uint64_t(i), 1000u + i}, r);
    f.append(r, sizeof r);
  }
  return f;
}

TEST(ReplayFileTest, ReadsBackWhatWasWritten) {
  const std::string f = File(8, 3);
  ReplayFileContents c;
  ParseReplayFile(f.data(), f.size(), c);
  ASSERT_TRUE(c.header_sound);
  EXPECT_EQ(c.capacity, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.salt), 16),
            std::string(reinterpret_cast<const char*>(kSalt), 16));
  ASSERT_EQ(c.records.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(c.sound[i]);
    EXPECT_EQ(c.records[i].lo, uint64_t(i) + 1);
    EXPECT_EQ(c.records[i].hi, ~uint64_t(i));
    EXPECT_EQ(c.records[i].wall, 1000u + i);
  }
  EXPECT_EQ(c.damaged, 0);
  EXPECT_FALSE(c.cut_short || c.overlong);
}

TEST(ReplayFileTest, DamagedInputIsReadAsFarAsItIsSound) {
  const size_t at1 = kReplayHeaderBytes + kReplayRecordBytes;  // record 1
  struct Case {
    const char* name;
    std::string bytes;
    bool header;
    size_t records;
    std::vector<bool> sound;
    long damaged;
    bool cut_short, overlong;
  } cases[] = {
      {"empty", "", false, 0, {}, 0, false, false},
      {"header cut short", File(8, 0).substr(0, 31), false, 0, {}, 0, false, false},
      {"a byte of the salt changed", File(8, 2), false, 0, {}, 0, false, false},
      {"another magic", File(8, 2), false, 0, {}, 0, false, false},
      {"last record cut short",
       File(8, 3).substr(0, at1 + 2 * kReplayRecordBytes - 5),
       true,
       2,
       {true, true},
       0,
       true,
       false},
      {"a record garbled", File(8, 3), true, 3, {true, false, true}, 1, false, false},
      {"an empty slot, all zeros", File(8, 3), true, 3, {true, true, true}, 0, false, false},
      {"more records than the capacity", File(2, 4), true, 2, {true, true}, 0, false, true},
  };
  cases[2].bytes[20] ^= 1;
  cases[3].bytes[0] = 'X';
  cases[5].bytes[at1 + 9] ^= 0x40;
  cases[6].bytes.replace(at1, kReplayRecordBytes, std::string(kReplayRecordBytes, '\0'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayFileContents out;
    ParseReplayFile(c.bytes.data(), c.bytes.size(), out);
    EXPECT_EQ(out.header_sound, c.header);
    ASSERT_EQ(out.records.size(), c.records);
    for (size_t i = 0; i < c.records; ++i) EXPECT_EQ(out.sound[i], c.sound[i]) << i;
    if (out.records.size() > 1 && c.name == std::string("an empty slot, all zeros")) {
      EXPECT_EQ(out.records[1].wall, 0u);
    }
    EXPECT_EQ(out.damaged, c.damaged);
    EXPECT_EQ(out.cut_short, c.cut_short);
    EXPECT_EQ(out.overlong, c.overlong);
  }
}

}  // namespace
