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
// On Linux the entries come from getdents64 in large batches; the portable
// reader, readdir(3), gives the same entries and is used where the platform
// or the build (OXA_PORTABLE) has no other, or when asked for.
// One reader belongs to one caller; separate readers may run in parallel.
#ifndef OXA_FOUNDATION_DIRWALK_H_
#define OXA_FOUNDATION_DIRWALK_H_

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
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
  // portable: read through readdir(3) even where a faster way exists.
  explicit TDirReader(bool portable = false);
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
  int Next() {
    // A walk reads most entries from the batch in hand: no call for those.
    if (batch_pos_ < batch_len_) return TakeFromBatch();
    return NextEntry();
  }
  // The entry read last, without its folder. REQUIRES: Next() returned 1.
  const char* Name() const { return name_; }
  // The kind of the entry read last, not following a symbolic link; reads
  // the entry's status only when the directory read did not tell.
  EntryKind Kind() {
#if defined(_DIRENT_HAVE_D_TYPE) && !defined(OXA_PORTABLE)
    if (type_ == DT_REG) return EntryKind::Regular;
    if (type_ == DT_DIR) return EntryKind::Directory;
#endif
    return KindOfEntry();
  }
  // The status of the entry read last, not following a symbolic link.
  // 1 on success, 0 when it cannot be read.
  int Stat(struct stat& st) const;
  // The size and the modification time (in seconds) of the entry read last
  // as Stat gives them, each where its pointer is not null; where it can
  // (statx), the system is asked for those alone. 1 on success, 0 when they
  // cannot be read.
  int Fields(int64_t* size, int64_t* mtime) const;
  // 1 when `name` inside this folder is a directory, following links. The
  // empty name, like a path ending in "/", names this folder itself.
  int IsDirectoryAt(const char* name) const;
  // 1 when the entries' status can be read (the folder grants search
  // permission). The search of dirsearch.h passes over every entry of a
  // folder that does not, so walks that mirror it ask once per folder.
  // Asks the system once per folder opened; Identity answers it too.
  int Searchable();
  // The status of the folder itself (its device and inode above all),
  // read in a way that also settles Searchable. 1 on success, 0 when it
  // cannot be read. REQUIRES: the folder is open and not parked.
  [[nodiscard]] int Identity(struct stat& st);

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
  // Makes the open folder fd the folder read, closing the one before; 0
  // with errno set (and fd closed) when it cannot.
  int Adopt(int fd);
  // Reads the next entry from the open folder into name_ and type_.
  int ReadEntry();
  int NextEntry();
  EntryKind KindOfEntry();
  // The next record of the batch in hand. REQUIRES: batch_pos_ < batch_len_.
  int TakeFromBatch() {
#if defined(__linux__) && !defined(OXA_PORTABLE)
    const auto* entry = reinterpret_cast<const struct dirent64*>(batch_.get() + batch_pos_);
    batch_pos_ += entry->d_reclen;
    name_ = entry->d_name;
    type_ = entry->d_type;
    return 1;
#else
    return 0;  // no batches without getdents64
#endif
  }

  const bool portable_;
  DIR* dir_ = nullptr;             // the portable stream
  bool streaming_ = false;         // entries are read from fd_, in batches or through dir_
  std::unique_ptr<char[]> batch_;  // the records of the last batch read
  size_t batch_len_ = 0;
  size_t batch_pos_ = 0;
  int searchable_ = -1;  // -1 until asked
  int fd_ = -1;          // dirfd(dir_), the descriptor read, or the one given by Reattach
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
