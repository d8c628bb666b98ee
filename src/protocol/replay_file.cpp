// SPDX-License-Identifier: Apache-2.0
#include "protocol/replay_file.h"

#include <cstring>

namespace {

constexpr char kMagic[8] = {'O', 'X', 'A', 'R', 'P', 'L', '1', '\n'};

void Put32(uint32_t v, char* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
void Put64(uint64_t v, char* p) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
uint32_t Get32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}
uint64_t Get64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// FNV-1a: it tells torn and garbled bytes from sound ones; it keeps nothing
// secret, which the file's mode does.
uint32_t Check(const char* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
  return h;
}

constexpr int kRecordChecked = 20;

bool AllZero(const char* r) {
  for (int i = 0; i < kReplayRecordBytes; ++i) {
    if (r[i] != 0) return false;
  }
  return true;
}

// Over the magic, the capacity and the salt.
uint32_t HeaderCheck(const char* h) {
  char checked[12 + kReplaySaltBytes];
  std::memcpy(checked, h, 12);
  std::memcpy(checked + 12, h + 16, kReplaySaltBytes);
  return Check(checked, sizeof checked);
}

}  // namespace

String EncodeReplayHeader(const unsigned char* salt, uint32_t capacity) {
  char h[kReplayHeaderBytes];
  std::memcpy(h, kMagic, sizeof kMagic);
  Put32(capacity, h + 8);
  std::memcpy(h + 16, salt, kReplaySaltBytes);
  Put32(HeaderCheck(h), h + 12);
  String s;
  s.AddData(h, sizeof h);
  return s;
}

void EncodeReplayRecord(const ReplayRecord& record, char* out) {
  Put64(record.lo, out);
  Put64(record.hi, out + 8);
  Put32(record.wall, out + 16);
  Put32(Check(out, kRecordChecked), out + kRecordChecked);
}

void ParseReplayFile(const char* data, size_t size, ReplayFileContents& out) {
  out = ReplayFileContents();
  if (size < static_cast<size_t>(kReplayHeaderBytes) ||
      std::memcmp(data, kMagic, sizeof kMagic) != 0 || Get32(data + 12) != HeaderCheck(data)) {
    return;
  }
  out.header_sound = true;
  out.capacity = Get32(data + 8);
  std::memcpy(out.salt, data + 16, kReplaySaltBytes);
  const size_t body = size - kReplayHeaderBytes;
  size_t n = body / kReplayRecordBytes;
  out.cut_short = body % kReplayRecordBytes != 0;
  if (n > out.capacity) {
    n = out.capacity;
    out.overlong = true;
  }
  out.records.resize(n);
  out.sound.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const char* r = data + kReplayHeaderBytes + i * kReplayRecordBytes;
    out.sound[i] = Get32(r + kRecordChecked) == Check(r, kRecordChecked) || AllZero(r);
    if (!out.sound[i]) {
      ++out.damaged;
      continue;
    }
    out.records[i].lo = Get64(r);
    out.records[i].hi = Get64(r + 8);
    out.records[i].wall = Get32(r + 16);
  }
}
