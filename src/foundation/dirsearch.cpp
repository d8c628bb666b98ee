// SPDX-License-Identifier: Apache-2.0
#include "foundation/dirsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/paths.h"

namespace {

// Data() of s, NUL-terminated, touching the buffer only when it must.
const char* Terminated(String& s) {
  if (s.Length() < s.Capacity() && s.Data()[s.Length()] == '\0') return s.Data();
  return s.SetZero().Data();
}

int TypeBits(mode_t mode) {
  if (S_ISDIR(mode)) return ATTR_DIRECTORY;
  if (S_ISREG(mode)) return 0;
  if (S_ISLNK(mode)) return ATTR_SPECIAL | ATTR_SYMLINK;
  return ATTR_SPECIAL;
}

// The type bits the directory read already tells, so that an entry certain
// to be skipped costs no status call; 0 when the system does not say.
int KnownTypeBits(const dirent* entry) {
#if defined(_DIRENT_HAVE_D_TYPE) && !defined(OXA_PORTABLE)
  switch (entry->d_type) {
    case DT_UNKNOWN:
    case DT_REG:
      return 0;
    case DT_DIR:
      return ATTR_DIRECTORY;
    case DT_LNK:
      return ATTR_SPECIAL | ATTR_SYMLINK;
    default:
      return ATTR_SPECIAL;
  }
#else
  (void)entry;
  return 0;
#endif
}

}  // namespace

int FindFirst(const String& folder, const String& mask, int attr, TSearchRec& rec) {
  // Copies first: the caller may pass the record's own strings.
  String dir = folder;
  String pattern = mask;
  rec.DirHandle = nullptr;
  rec.SkipMask = ~(attr & ATTR_ANY);
  if (dir.Length() == 0) {
    String cwd = GetCurrentDir();
    int err = errno;
    // Searching "/" instead would list the wrong folder.
    if (cwd.Length() == 0) return err != 0 ? err : ENOENT;
    dir = cwd;
  }
  rec.Folder = IncludeTrailingPathDelimiter(dir);
  rec.Mask = pattern;

  DIR* stream = opendir(Terminated(rec.Folder));
  if (stream == nullptr) {
    int err = errno;
    return err != 0 ? err : ENOENT;
  }
  rec.DirHandle = stream;
  int found = FindNext(rec);
  if (found != 0) FindClose(rec);
  return found;
}

int FindFirst(const char* path, int attr, TSearchRec& rec) {
  String full(path);
  return FindFirst(ExtractFilePath(full), ExtractFileName(full), attr, rec);
}

int FindNext(TSearchRec& rec) {
  if (rec.DirHandle == nullptr) return -1;
  const int dirFd = dirfd(rec.DirHandle);
  const char* mask = Terminated(rec.Mask);
  for (;;) {
    const dirent* entry = readdir(rec.DirHandle);
    if (entry == nullptr) return -1;
    const char* name = entry->d_name;
    if (fnmatch(mask, name, 0) != 0) continue;

    int bits = IsHiddenEntryName(name) ? ATTR_HIDDEN : 0;
    if ((bits | KnownTypeBits(entry)) & rec.SkipMask) continue;
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bits |= TypeBits(st.st_mode);
    if (bits & rec.SkipMask) continue;
    // Symbolic links never get here, so the check cannot follow one.
    if (faccessat(dirFd, name, W_OK, 0) != 0) bits |= ATTR_READONLY;
    if (bits & rec.SkipMask) continue;

    rec.Size = static_cast<int64_t>(st.st_size);
    rec.Attributes = bits;
    rec.Mode = static_cast<uint32_t>(st.st_mode);
    const size_t nameLen = strnlen(name, sizeof rec.Name - 1);
    std::memcpy(rec.Name, name, nameLen);
    rec.Name[nameLen] = '\0';
    rec.ModTime = static_cast<int32_t>(st.st_mtime);
    return 0;
  }
}

void FindClose(TSearchRec& rec) {
  if (rec.DirHandle == nullptr) return;
  closedir(rec.DirHandle);
  rec.DirHandle = nullptr;
}

String GetFirstMatchedFile(const String& pattern) {
  String folder = ExtractFilePath(pattern);
  TSearchRec rec;
  if (FindFirst(folder, ExtractFileName(pattern), ATTR_ANY & ~ATTR_DIRECTORY, rec) != 0) {
    return String();
  }
  FindClose(rec);
  return folder + rec.Name;
}
