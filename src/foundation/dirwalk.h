// SPDX-License-Identifier: Apache-2.0
// TDirReader: one open folder read entry by entry through its descriptor,
// for the walks over large trees.
//
// An entry's kind comes from the directory read where the file system tells
// it, so a walk reads an entry's status only when it needs a size or a time.
// Sub-folders are opened relative to their parent, so a deep walk resolves no
// long paths. The reader gives the same entries, kinds and status as the
// directory search of dirsearch.h; it adds no mask and no attribute filter.
// A reader can be parked: it keeps the entries it has yet to give in memory
// and closes its descriptor, so that a deep walk holds a bounded number.
// One reader belongs to one caller; separate readers may run in parallel.
#ifndef OXA_FOUNDATION_DIRWALK_H_
#define OXA_FOUNDATION_DIRWALK_H_

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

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
  const char* Name() const { return name_; }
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

  // The folder's descriptor, owned by the reader; -1 when it is not open or
  // parked. Kind, Stat, IsDirectoryAt, Searchable and OpenAt of a child need it.
  int Fd() const { return fd_; }
  // Reads the entries not yet read into memory and closes the descriptor;
  // Next() then goes on from memory. Parking a parked reader only closes a
  // descriptor given by Reattach. A read error ends the entries early, as it
  // ends Next().
  void Park();
  // Hands a parked reader fd, a descriptor of the same folder, which it then
  // owns and closes.
  void Reattach(int fd);

 private:
  struct ParkedEntry {
    std::string name;
    unsigned char type;
  };

  void Close();
  // Makes the open stream dir the folder read, closing the one before.
  void Adopt(DIR* dir);

  DIR* dir_ = nullptr;
  int fd_ = -1;  // dirfd(dir_), or the descriptor given by Reattach
  const char* name_ = nullptr;
  unsigned char type_ = 0;  // the entry's d_type; 0 (unknown) where the system does not tell
  bool parked_ = false;
  std::string parked_name_;  // the entry read last before parking
  std::vector<ParkedEntry> rest_;
  size_t next_ = 0;
};

// 1 when name matches the wildcard mask as the directory search matches it
// (fnmatch without flags: "*" and "?" match a leading "." too).
int MaskMatches(const char* mask, const char* name);

#endif  // OXA_FOUNDATION_DIRWALK_H_
