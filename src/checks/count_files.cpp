// SPDX-License-Identifier: Apache-2.0
#include "checks/count_files.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "checks/macros.h"
#include "config/settings.h"
#include "foundation/dirwalk.h"
#include "foundation/files.h"
#include "foundation/fsinfo.h"
#include "foundation/paths.h"
#include "foundation/treewalk.h"
#include "protocol/handler.h"

namespace {

struct CountRule {
  const char* mask;
  int recurse;
  TCountFilesMode mode;
  int64_t limit;
  int64_t nowMinute;  // taken once, so that one walk judges every file alike
};

// Whether the entry read last in dir is counted. Only the age and size
// modes read the entry's status; the others are answered by its kind.
// proven is set when the status was read.
bool Counted(const TDirReader& dir, EntryKind kind, const CountRule& rule, bool& proven) {
  if (rule.mode == TCountFilesMode::SubFolders) {
    return kind == EntryKind::Directory && !IsDotName(dir.Name());
  }
  if (kind == EntryKind::Directory) return false;
  if (rule.mode == TCountFilesMode::AllFiles) return true;
  const bool byTime =
      rule.mode == TCountFilesMode::OlderThan || rule.mode == TCountFilesMode::NewerThan;
  int64_t size = 0;
  int64_t mtime = 0;
  if (!dir.Fields(byTime ? nullptr : &size, byTime ? &mtime : nullptr)) return false;
  proven = true;
  switch (rule.mode) {
    case TCountFilesMode::OlderThan:
      return static_cast<int>(mtime) / 60 < rule.nowMinute - rule.limit;
    case TCountFilesMode::NewerThan:
      return static_cast<int>(mtime) / 60 > rule.nowMinute - rule.limit;
    case TCountFilesMode::BiggerThan:
      return size > rule.limit;
    case TCountFilesMode::SmallerThan:
      return size < rule.limit;
    default:
      return false;
  }
}

// One folder's share of CountFiles while the walk is inside it.
struct CountLevel {
  int count = 0;
  bool matched = false;  // the counting search would have found an entry
  bool listed = false;   // the sub-folder search would have found an entry
  bool proven = false;   // an entry was reached, so the folder grants search
};

// Counts the entry read last in dir into level, in a single pass that
// serves both the counting search (any entry, the mask) and the sub-folder
// search (entries neither hidden nor special, "*"); true when it is a
// sub-folder to descend into. Folders the agent may not write are entered
// and count as existing: an agent that does not run as root would otherwise
// find no readable folder such as /var/log at all.
bool CountEntry(TDirReader& dir, const CountRule& rule, CountLevel& level) {
  const char* name = dir.Name();
  const EntryKind kind = dir.Kind();
  if (kind == EntryKind::Symlink || kind == EntryKind::Unreadable) return false;
  const bool hidden = IsHiddenEntryName(name);
  if (!hidden && kind != EntryKind::Special) level.listed = true;
  if (MaskMatches(rule.mask, name)) {
    level.matched = true;
    if (Counted(dir, kind, rule, level.proven)) ++level.count;
  }
  return rule.recurse && kind == EntryKind::Directory && !hidden && !IsDotName(name);
}

// The count of a folder read to its end, or -1 when it cannot be searched.
int FolderCount(TDirReader& dir, const CountRule& rule, const CountLevel& level) {
  // The searches pass over every entry of a folder that grants no search.
  if (!level.proven && !dir.Searchable()) return -1;
  if (rule.recurse) return level.listed ? level.count : -1;
  return level.matched || level.listed ? level.count : -1;
}

// CountFiles over the folder at the root of walk. A sub-folder that cannot
// be opened adds nothing.
int CountTree(TTreeWalk& walk, const CountRule& rule) {
  std::vector<CountLevel> levels(1);
  String reason;
  for (;;) {
    TDirReader& dir = walk.Folder();
    if (dir.Next()) {
      if (CountEntry(dir, rule, levels.back()) && walk.Descend(dir.Name(), 0, reason)) {
        levels.back().proven = true;
        levels.emplace_back();
      }
      continue;
    }
    const int n = FolderCount(dir, rule, levels.back());
    if (levels.size() == 1) return n;
    levels.pop_back();
    if (!walk.Ascend(reason)) return -1;
    if (n >= 0) levels.back().count += n;
  }
}

// The folder that a file list shows: a path that is not a folder lists the
// folder that holds it.
String ListedFolder(const String& given) {
  String folder = given.Length() == 0 ? String("/") : given;
  if (folder[folder.Length()] != '/' && !DirectoryExists(folder.SetZero().Data())) {
    folder = ExtractFilePath(folder);
  }
  return IncludeTrailingPathDelimiter(folder);
}

struct ListFlags {
  int size;
  int ctime;
  int mtime;
};

// Adds the folders (".." among them, never ".") or the files of folder
// that the search finds; returns how many.
int ListEntries(OXAReply& entries, const String& folder, const String& mask, int attr, bool folders,
                const ListFlags& flags) {
  TSearchRec rec;
  if (FindFirst(folder, mask, attr, rec) != 0) return 0;
  SearchCloser closer(rec);
  int count = 0;
  do {
    if (((rec.Attributes & ATTR_DIRECTORY) != 0) != folders) continue;
    if (folders && std::strcmp(rec.Name, ".") == 0) continue;
    AddFileStr(entries, folder, rec, flags.size, flags.ctime, flags.mtime);
    ++count;
  } while (FindNext(rec) == 0);
  return count;
}

}  // namespace

int CountFiles(String folder, const String& mask, int recurse, TCountFilesMode mode, int limit) {
  if (folder.Length() > 0 && folder[folder.Length()] != '/') folder += "/";
  TTreeWalk walk;
  String reason;
  if (!walk.Open(folder, reason)) return -1;
  String pattern = mask;
  const CountRule rule{pattern.SetZero().Data(), recurse, mode, limit, time(nullptr) / 60};
  return CountTree(walk, rule);
}

void AddFileStr(OXAReply& reply, const String& folder, TSearchRec rec, int size, int ctime,
                int mtime) {
  reply.AddStringParam(rec.Name, 0);
  reply.AddIntParam(static_cast<int>(rec.Attributes));
  if (size) reply.AddIntParam(static_cast<double>(rec.Size));
  if (ctime) {
    String full = folder + rec.Name;
    int64_t ignoredSize = 0;
    time_t changed = 0;
    time_t ignoredTime = 0;
    if (!GetFileInfo(full.SetZero().Data(), ignoredSize, changed, ignoredTime)) changed = 0;
    reply.AddTimeParam(static_cast<long>(changed));
  }
  if (mtime) reply.AddTimeParam(static_cast<long>(rec.ModTime));
}

void ProcessTest_CountFiles(const QVRequest& params, OXAReply& reply) {
  if (!TestAllowed(OXASettings->countfiles, reply)) return;
  const String folder = GetPathParam(params, 1, 11);
  const String mask = params.GetParam(2, 1);
  const int recurse = oxaDecodeBool(params.GetParam(3, 1));
  const int mode = oxaDecodeInt(params.GetParam(4, 1));
  int limit = 0;
  if (mode < 0 || mode > 5 || !oxaDecodeInt(params.GetParam(5, 1), &limit)) {
    WrongParameter(reply);
    return;
  }
  const int count = CountFiles(folder, mask, recurse, static_cast<TCountFilesMode>(mode), limit);
  if (count < 0) {
    reply.SetResult("301") += "Folder doesn`t exist or access denied";
    return;
  }
  reply.SetResult("200");
  reply.AddIntParam(count);
}

void ProcessInfo_GetFileList(const QVRequest& params, OXAReply& reply) {
  const auto settings = OXASettings.Get();
  const int allowed = settings->foldersize || settings->countfiles || settings->fileexists ||
                      settings->filecrc || settings->comparefiles || settings->textlog;
  if (!TestAllowed(allowed, reply)) return;
  const String folder = ListedFolder(params.GetParam(1, 1));
  String mask = params.GetParam(2, 1);
  if (mask.Length() == 0) mask = "*";
  int attr = ATTR_ANY;
  if (!oxaDecodeBool(params.GetParam(5, 1))) attr -= ATTR_HIDDEN;
  if (!oxaDecodeBool(params.GetParam(6, 1))) attr -= ATTR_SPECIAL;
  const ListFlags flags{oxaDecodeBool(params.GetParam(7, 1)), oxaDecodeBool(params.GetParam(8, 1)),
                        oxaDecodeBool(params.GetParam(9, 1))};

  OXAReply entries;
  int count = 0;
  if (oxaDecodeBool(params.GetParam(3, 1))) {
    count += ListEntries(entries, folder, String("*"), attr, true, flags);
  }
  if (oxaDecodeBool(params.GetParam(4, 1))) {
    count += ListEntries(entries, folder, mask, attr, false, flags);
  }
  reply.SetResult("200");
  reply.AddStringParam(folder, 0);
  reply.AddIntParam(count);
  reply.AddIntParam(2 + flags.size + flags.ctime + flags.mtime);
  reply += entries;
}
