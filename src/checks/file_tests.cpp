#include "checks/file_tests.h"

#include <cerrno>
#include <ctime>
#include <memory>
#include <new>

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

double SumFolder(TDirReader& dir, const String& mask, int recurse);

// The sum for the path parent/name/mask, which is a folder of its own when
// the mask names one there.
double SumSubFolder(const TDirReader& parent, const char* name, String mask, int recurse) {
  TDirReader sub;
  String reason;
  if (!sub.OpenAt(parent, name, 0, reason)) return -1;
  if (!sub.IsDirectoryAt(mask.SetZero().Data())) return SumFolder(sub, mask, recurse);
  TDirReader named;
  if (!named.OpenAt(sub, mask.Data(), 1, reason)) return -1;
  return SumFolder(named, String("*"), recurse);
}

// One folder's share of GetFolderSize. Sub-folders come from the entry type
// alone, and only the files that match take a status call.
double SumFolder(TDirReader& dir, const String& mask, int recurse) {
  // The search passes over every entry of a folder it may not search,
  // which then counts as not searchable.
  if (!dir.Searchable()) return -1;
  String pattern = mask;
  pattern.SetZero();
  double total = 0;
  bool searched = false;
  while (dir.Next()) {
    const char* name = dir.Name();
    const EntryKind kind = dir.Kind();
    if (kind == EntryKind::Symlink || kind == EntryKind::Unreadable) continue;
    searched = true;
    if (kind == EntryKind::Directory) {
      if (!recurse || IsDotName(name)) continue;
      const double sub = SumSubFolder(dir, name, mask, recurse);
      if (sub >= 0) total += sub;
      continue;
    }
    if (!MaskMatches(pattern.Data(), name)) continue;
    struct stat st;
    if (dir.Stat(st)) total += static_cast<double>(st.st_size);
  }
  return searched ? total : -1;
}

void ReplyFailure(OXAReply& reply, const char* message) { reply.SetResult("301") += message; }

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
  return SumFolder(dir, mask, recurse);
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
  std::unique_ptr<char[]> block(new (std::nothrow) char[kFileReadBlock]);
  if (!block) {
    message = "Read error";
    return 0;
  }
  TCRC32 sum;
  for (;;) {
    const int64_t n = file.Fill(block.get(), kFileReadBlock, reason);
    if (n < 0) {
      message = "Read error";
      return 0;
    }
    sum.UpdateCRC64(block.get(), static_cast<size_t>(n));
    if (file.AtEnd()) break;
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
