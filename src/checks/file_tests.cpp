// SPDX-License-Identifier: Apache-2.0
#include "checks/file_tests.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "checks/macros.h"
#include "config/settings.h"
#include "foundation/crc32.h"
#include "foundation/dirsearch.h"
#include "foundation/dirwalk.h"
#include "foundation/file_reader.h"
#include "foundation/files.h"
#include "foundation/fsinfo.h"
#include "foundation/paths.h"
#include "foundation/syserr.h"
#include "foundation/treewalk.h"
#include "protocol/handler.h"

namespace {

// One folder's share of GetFolderSize while the walk is inside it.
struct SumLevel {
  const char* mask;
  // An entry named as the mask that is a folder (links followed) stands for
  // this folder, since the path folder/mask then names it.
  bool watchMask;
  double total = 0;
  bool found = false;   // the directory search would have found an entry
  bool proven = false;  // an entry was reached, so the folder grants search
  bool named = false;   // its sum is that of the folder named as the mask
};

// The level for the path sub/mask, for a sub-folder of a folder summed with mask.
SumLevel SubLevel(const char* mask) {
  // "sub/" followed by nothing names sub itself.
  if (mask[0] == '\0') return {"*", false};
  return {mask, true};
}

// The sum of a folder read to its end, or -1 when it cannot be searched.
double FolderTotal(TDirReader& dir, const SumLevel& level) {
  // The search passes over every entry of a folder that grants no search.
  if (!level.proven && !dir.Searchable()) return -1;
  return level.found ? level.total : -1;
}

// Counts the entry read last in dir into level; true when it is a sub-folder
// to descend into. Sub-folders come from the entry type alone; only the
// files that match take a status call.
bool AddEntry(TDirReader& dir, SumLevel& level, int recurse) {
  const char* name = dir.Name();
  const EntryKind kind = dir.Kind();
  if (kind == EntryKind::Symlink || kind == EntryKind::Unreadable) return false;
  level.found = true;
  if (kind == EntryKind::Directory) return recurse && !IsDotName(name);
  if (!MaskMatches(level.mask, name)) return false;
  int64_t size = 0;
  if (!dir.Fields(&size, nullptr)) return false;
  level.proven = true;
  level.total += static_cast<double>(size);
  return false;
}

// GetFolderSize over the folder at the root of walk. A sub-folder that
// cannot be opened adds nothing.
double SumTree(TTreeWalk& walk, const char* mask, int recurse) {
  std::vector<SumLevel> levels{{mask, false}};
  String reason;
  for (;;) {
    TDirReader& dir = walk.Folder();
    SumLevel& level = levels.back();
    double result = -1;
    if (dir.Next()) {
      const char* name = dir.Name();
      if (level.watchMask && std::strcmp(name, level.mask) == 0 && dir.IsDirectoryAt(name)) {
        if (walk.Descend(name, 1, reason)) {
          level.named = true;
          levels.push_back({"*", false});
          continue;
        }
      } else {
        if (AddEntry(dir, level, recurse) && walk.Descend(name, 0, reason)) {
          level.proven = true;
          levels.push_back(SubLevel(level.mask));
        }
        continue;
      }
    } else {
      result = FolderTotal(dir, level);
    }
    // The folder is done: hand its sum up, through the folders that stand
    // for their named sub-folder.
    for (;;) {
      if (levels.size() == 1) return result;
      levels.pop_back();
      if (!walk.Ascend(reason)) return -1;
      SumLevel& parent = levels.back();
      if (parent.named) continue;
      if (result >= 0) parent.total += result;
      break;
    }
  }
}

// The calling thread and one more read a large file for its CRC: reading
// and summing on two cores beats a single core's copy alone.
constexpr int kCrcRanges = 2;

void ReplyFailure(OXAReply& reply, const char* message) {
  reply.SetResult("301") += message;
}

}  // namespace

double GetFolderSize(String path, int recurse) {
  String folder = path;
  String mask = "*";
  if (!DirectoryExists(path.SetZero().Data())) {
    folder = ExtractFilePath(path);
    mask = ExtractFileName(path);
  }
  TTreeWalk walk;
  String reason;
  if (!walk.Open(folder, reason)) return -1;
  return SumTree(walk, mask.SetZero().Data(), recurse);
}

int GetFileCRC(const char* path, uint32_t& crc, String& message) {
  message = "";
  if (path == nullptr || path[0] == '\0') {
    message = "File is not specified";
    return 0;
  }
  TFileReader file;
  String reason;
  if (!file.Open(path, reason)) {
    message = "Cannot open file";
    return 0;
  }
  // Each range is summed apart, the first from the preset register and the
  // others from 0, and the sums are joined in order.
  TCRC32 sums[kCrcRanges];
  for (int i = 1; i < kCrcRanges; ++i) sums[i].SetCRC(0);
  std::vector<int64_t> counted;
  const auto update = [&sums](int range, const char* data, size_t n) {
    sums[range].UpdateCRC64(data, n);
  };
  if (!file.ForEachRange(kCrcRanges, update, counted, reason)) {
    message = "Read error";
    return 0;
  }
  uint32_t total = sums[0].GetCRC();
  for (size_t i = 1; i < counted.size(); ++i) {
    if (counted[i] > 0) {
      total = Crc32Combine(total, sums[i].GetCRC(), static_cast<uint64_t>(counted[i]));
    }
  }
  crc = total;
  return 1;
}

void ProcessTest_UNC(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->unc, reply)) return;
  String path = params.GetParam(1, 1);
  if (path.Length() == 0) {
    WrongParameter(reply, "Path not specified");
    return;
  }
  if (path[path.Length()] == '\\') path.Delete(path.Length(), 1);
  double total = 0;
  double freeSpace = 0;
  double available = 0;
  if (!GetUNCDriveInfo(path.SetZero().Data(), total, freeSpace, available)) {
    const int err = errno;
    char text[256];
    oxa::strerror_r(err, text, sizeof text);
    reply.SetResult("301");
    reply.AddStringParam(text, 1);
    return;
  }
  reply.SetResult("200");
  reply.AddIntParam(total);
  reply.AddIntParam(freeSpace);
  reply.AddIntParam(available);
}

void ProcessTest_FolderSize(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->foldersize, reply)) return;
  const String path = GetPathParam(params, 1, 8);
  const int recurse = oxaDecodeBool(params.GetParam(2, 1));
  const double size = GetFolderSize(path, recurse);
  if (size < 0) {
    ReplyFailure(reply, "Folder/File doesn`t exist or access denied");
    return;
  }
  reply.SetResult("200");
  reply.AddIntParam(size);
}

void ProcessTest_FileExists(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->fileexists, reply)) return;
  String path = GetPathParam(params, 1, 7);
  int64_t size = 0;
  time_t changed = 0;
  time_t modified = 0;
  if (!GetFileInfo(path.SetZero().Data(), size, changed, modified)) {
    path = GetFirstMatchedFile(path);
    if (path.Length() == 0 || !GetFileInfo(path.SetZero().Data(), size, changed, modified)) {
      ReplyFailure(reply, "no such file or acess denied");
      return;
    }
  }
  reply.SetResult("200");
  reply.AddIntParam(static_cast<double>(size));
  reply.AddTimeParam(static_cast<long>(changed));
  reply.AddTimeParam(static_cast<long>(modified));
  reply.AddStringParam(path, 0);
  reply.AddStringParam("min", 0);
  reply.AddIntParam(static_cast<int>((time(nullptr) - modified) / 60));
}

void ProcessTest_FileCRC(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->filecrc, reply)) return;
  String path = params.GetParam(1, 1);
  uint32_t crc = 0;
  String message;
  if (!GetFileCRC(path.SetZero().Data(), crc, message)) {
    ReplyFailure(reply, message.SetZero().Data());
    return;
  }
  reply.SetResult("200");
  reply.AddIntParam(static_cast<double>(crc));
}
