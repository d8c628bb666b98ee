// TDirReader: one open folder read entry by entry through its descriptor,
// for the walks over large trees.
//
// An entry's kind comes from the directory read where the file system tells
// it, so a walk reads an entry's status only when it needs a size or a time.
// Sub-folders are opened relative to their parent, so a deep walk resolves no
// long paths. The reader gives the same entries, kinds and status as the
// directory search of dirsearch.h; it adds no mask and no attribute filter.
// One reader belongs to one caller; separate readers may run in parallel.
#ifndef OXA_FOUNDATION_DIRWALK_H_
#define OXA_FOUNDATION_DIRWALK_H_

#include <dirent.h>
#include <sys/stat.h>

#include "foundation/dirsearch.h"
#include "foundation/ostring.h"

enum class EntryKind {
  Directory,
  Regular,
  Special,  // device, pipe or socket
  Symlink,
  Unreadable  // the status that would tell the kind cannot be read
};

class TDirReader {
 public:
  TDirReader() = default;
  ~TDirReader();  // closes the folder
  TDirReader(const TDirReader&) = delete;
  TDirReader& operator=(const TDirReader&) = delete;

  // Opens the folder at path, following a symbolic link; an empty path opens
  // the working directory. Non-zero on success; on failure the reason names
  // the folder and the system's cause.
  [[nodiscard]] int Open(const String& path, String& reason);
  // Opens the sub-folder `name` of parent. With follow == 0 a symbolic link is
  // refused, as it is never a sub-folder of a walk.
  [[nodiscard]] int OpenAt(const TDirReader& parent, const char* name, int follow, String& reason);

  // Reads the next entry, "." and ".." included. 1 when one was read; 0 at
  // the end of the folder, on a read error, or when the folder is not open.
  int Next();
  // The entry read last, without its folder. REQUIRES: Next() returned 1.
  const char* Name() const { return entry_->d_name; }
  // The kind of the entry read last, not following a symbolic link; reads
  // the entry's status only when the directory read did not tell.
  EntryKind Kind();
  // The status of the entry read last, not following a symbolic link.
  // 1 on success, 0 when it cannot be read.
  int Stat(struct stat& st) const;
  // 1 when `name` inside this folder is a directory, following links. The
  // empty name, like a path ending in "/", names this folder itself.
  int IsDirectoryAt(const char* name) const;
  // 1 when the entries' status can be read (the folder grants search
  // permission). The search of dirsearch.h passes over every entry of a
  // folder that does not, so walks that mirror it ask once per folder.
  int Searchable() const;

 private:
  DIR* dir_ = nullptr;
  const dirent* entry_ = nullptr;
};

// 1 when name matches the wildcard mask as the directory search matches it
// (fnmatch without flags: "*" and "?" match a leading "." too).
int MaskMatches(const char* mask, const char* name);

#endif  // OXA_FOUNDATION_DIRWALK_H_
