// SPDX-License-Identifier: Apache-2.0
// TTreeWalk: a depth-first walk over a folder tree that needs no recursion
// and a bounded number of descriptors, however deep the tree.
//
// The walk is a stack of open folders, the root at the bottom; the caller
// reads the current folder, descends into a sub-folder it names and ascends
// when it is done with one, keeping its own figures per level. Only the root
// and the `held` deepest folders keep a descriptor; a folder further up is
// parked (TDirReader::Park), its unread entries in memory. Climbing back to a
// parked folder opens it again through ".." of its child, or from the
// nearest open folder above by the names descended through, and checks that
// this is the folder (device and inode) met on the way down: a tree moved
// during the walk ends the walk instead of leading it elsewhere. Every path
// is relative to a descriptor, so a tree deeper than PATH_MAX is walked too.
// A walk holds held + 3 descriptors at most. One walk belongs to one caller.
#ifndef OXA_FOUNDATION_TREEWALK_H_
#define OXA_FOUNDATION_TREEWALK_H_

#include <sys/types.h>

#include <deque>
#include <set>
#include <string>
#include <utility>

#include "foundation/dirwalk.h"
#include "foundation/ostring.h"

class TTreeWalk {
 public:
  static constexpr int kHeldLevels = 16;

  // REQUIRES: held >= 1. portable: the folders are read as
  // TDirReader(true) reads them.
  explicit TTreeWalk(int held = kHeldLevels, bool portable = false)
      : held_(held), portable_(portable) {}
  TTreeWalk(const TTreeWalk&) = delete;
  TTreeWalk& operator=(const TTreeWalk&) = delete;

  // Starts the walk at the folder path, as TDirReader::Open. Non-zero on
  // success; on failure the reason names the folder and the system's cause.
  [[nodiscard]] int Open(const String& path, String& reason);
  // The current folder. REQUIRES: Open succeeded.
  TDirReader& Folder() { return levels_.back().dir; }
  // 0 in the root, one more for each folder descended into.
  int Depth() const { return static_cast<int>(levels_.size()) - 1; }

  // Opens the sub-folder `name` of the current folder, as TDirReader::OpenAt,
  // and makes it current. 0 with the reason set when it cannot be opened or
  // when it is a folder the walk is already inside (a loop through a link or
  // a mount): the current folder stays as it was.
  [[nodiscard]] int Descend(const char* name, int follow, String& reason);
  // Closes the current folder; its parent is current again, and goes on
  // with the entry after the one descended into. 0 with the reason set in
  // the root, or when the parent cannot be found again; the walk is then
  // over and the caller stops.
  [[nodiscard]] int Ascend(String& reason);

 private:
  struct Level {
    explicit Level(bool portable) : dir(portable) {}
    TDirReader dir;
    std::string name;  // by which it was entered from the level above
    bool followed = false;
    dev_t dev = 0;
    ino_t ino = 0;
  };

  // Gives the parked level i a descriptor again.
  [[nodiscard]] int Reopen(size_t i, String& reason);

  const int held_;
  const bool portable_;
  std::deque<Level> levels_;
  std::set<std::pair<dev_t, ino_t>> inside_;  // the folders on the stack
};

#endif  // OXA_FOUNDATION_TREEWALK_H_
