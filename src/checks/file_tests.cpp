#include "checks/file_tests.h"

#include <cerrno>
#include <cstring>
#include <ctime>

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
#include "protocol/handler.h"

namespace {

// SumFolder's answer when the folder holds a folder named as the mask.
constexpr double kMaskNamesFolder = -2;

// One folder's share of GetFolderSize, or -1 when it cannot be searched.
// Sub-folders come from the entry type alone; only the files that match take
// a status call. With watchMask, an entry named as the mask that is a folder
// (links followed) gives kMaskNamesFolder, since the path folder/mask then
// names that folder.
double SumFolder(TDirReader& dir, const char* mask, int recurse, bool watchMask);

// The sum for the path sub/mask, given the open folder sub.
double SumSubFolder(TDirReader& sub, const char* mask, int recurse) {
  // "sub/" followed by nothing names sub itself.
  if (mask[0] == '\0') return SumFolder(sub, "*", recurse, false);
  const double size = SumFolder(sub, mask, recurse, true);
  if (size != kMaskNamesFolder) return size;
  TDirReader named;
  String reason;
  if (!named.OpenAt(sub, mask, 1, reason)) return -1;
  return SumFolder(named, "*", recurse, false);
}

double SumFolder(TDirReader& dir, const char* mask, int recurse, bool watchMask) {
  double total = 0;
  bool found = false;   // the directory search would have found an entry
  bool proven = false;  // an entry was reached, so the folder grants search
  while (dir.Next()) {
    const char* name = dir.Name();
    if (watchMask && std::strcmp(name, mask) == 0 && dir.IsDirectoryAt(name)) {
      return kMaskNamesFolder;
    }
    const EntryKind kind = dir.Kind();
    if (kind == EntryKind::Symlink || kind == EntryKind::Unreadable) continue;
    found = true;
    if (kind == EntryKind::Directory) {
      if (!recurse || IsDotName(name)) continue;
      TDirReader sub;
      String reason;
      if (!sub.OpenAt(dir, name, 0, reason)) continue;
      proven = true;
      const double size = SumSubFolder(sub, mask, recurse);
      if (size >= 0) total += size;
      continue;
    }
    if (!MaskMatches(mask, name)) continue;
    struct stat st;
    if (!dir.Stat(st)) continue;
    proven = true;
    total += static_cast<double>(st.st_size);
  }
  // The search passes over every entry of a folder that grants no search.
  if (!proven && !dir.Searchable()) return -1;
  return found ? total : -1;
}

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
  TDirReader dir;
  String reason;
  if (!dir.Open(folder, reason)) return -1;
  return SumFolder(dir, mask.SetZero().Data(), recurse, false);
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
  TCRC32 sum;
  const auto update = [&sum](const char* data, size_t n) { sum.UpdateCRC64(data, n); };
  if (!file.ForEachBlock(update, reason)) {
    message = "Read error";
    return 0;
  }
  crc = sum.GetCRC();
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
