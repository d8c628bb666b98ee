// SPDX-License-Identifier: Apache-2.0
#include "foundation/treewalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/deep_chain.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

// The descriptors this process holds.
int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* e = readdir(dir)) count += e->d_name[0] != '.';
  closedir(dir);
  return count - 1;  // the one reading the list
}

const char* KindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::Directory:
      return "dir";
    case EntryKind::Regular:
      return "file";
    case EntryKind::Special:
      return "special";
    case EntryKind::Symlink:
      return "link";
    default:
      return "unreadable";
  }
}

using Inside = std::set<std::pair<dev_t, ino_t>>;

// Whether the walks enter the entry read last in dir: every sub-folder, and
// a link to a folder, followed.
int Entered(TDirReader& dir, EntryKind kind) {
  const std::string name = dir.Name();
  if (kind == EntryKind::Directory) return name != "." && name != ".." ? 0 : -1;
  return kind == EntryKind::Symlink && dir.IsDirectoryAt(name.c_str()) ? 1 : -1;
}

// The entries of a tree in the order a depth-first walk meets them, folders
// entered where they are met and never twice on one path, as a plain
// recursion over TDirReader sees them.
void Reference(TDirReader& dir, int depth, Inside& inside, std::vector<std::string>& out) {
  while (dir.Next()) {
    const std::string name = dir.Name();
    const EntryKind kind = dir.Kind();
    out.push_back(std::to_string(depth) + " " + name + " " + KindName(kind));
    const int follow = Entered(dir, kind);
    if (follow < 0) continue;
    TDirReader sub;
    String reason;
    struct stat st;
    if (!sub.OpenAt(dir, name.c_str(), follow, reason) || fstat(sub.Fd(), &st) != 0) continue;
    if (!inside.insert({st.st_dev, st.st_ino}).second) continue;
    Reference(sub, depth + 1, inside, out);
    inside.erase({st.st_dev, st.st_ino});
  }
  out.push_back(std::to_string(depth) + " end");
}

// The same through a TTreeWalk; every status call goes through the current
// folder, so a parked folder that was not given its descriptor back fails it.
std::vector<std::string> Walked(const std::string& root, int held) {
  std::vector<std::string> out;
  TTreeWalk walk(held);
  String reason;
  if (!walk.Open(String(root.c_str()), reason)) return out;
  for (;;) {
    TDirReader& dir = walk.Folder();
    if (dir.Next()) {
      const std::string name = dir.Name();
      const EntryKind kind = dir.Kind();
      out.push_back(std::to_string(walk.Depth()) + " " + name + " " + KindName(kind));
      struct stat st;
      if (kind != EntryKind::Symlink && !dir.Stat(st)) out.push_back("no status for " + name);
      const int follow = Entered(dir, kind);
      if (follow >= 0) (void)walk.Descend(name.c_str(), follow, reason);
      continue;
    }
    out.push_back(std::to_string(walk.Depth()) + " end");
    if (walk.Depth() == 0) return out;
    if (!walk.Ascend(reason)) {
      out.push_back("lost: " + std::string(reason.SetZero().Data()));
      return out;
    }
  }
}

// Everything a walk learns of a tree, read through the batch reader or the
// portable one: each entry's kind, status and size, each folder's search
// permission and whether it could be entered, links to folders followed.
std::string Listing(const std::string& root, bool portable) {
  std::string out;
  TTreeWalk walk(3, portable);
  String reason;
  if (!walk.Open(String(root.c_str()), reason)) return "cannot open the root";
  for (;;) {
    TDirReader& dir = walk.Folder();
    if (dir.Next()) {
      const std::string name = dir.Name();
      const EntryKind kind = dir.Kind();
      struct stat st;
      int64_t size = -1;
      int64_t mtime = -1;
      const int statOk = dir.Stat(st);
      const int sizeOk = dir.Fields(&size, nullptr);
      const int timeOk = dir.Fields(nullptr, &mtime);
      out += std::to_string(walk.Depth()) + " " + name + " " + KindName(kind) + " stat " +
             std::to_string(statOk) + " size " + std::to_string(sizeOk) + ":" +
             std::to_string(size) + " time " + std::to_string(timeOk);
      if (statOk && sizeOk && st.st_size != size) out += " SIZES DIFFER";
      if (statOk && timeOk && st.st_mtime != mtime) out += " TIMES DIFFER";
      const int follow = Entered(dir, kind);
      if (follow >= 0) {
        const int entered = walk.Descend(name.c_str(), follow, reason);
        out += entered ? " entered\n" : " not entered\n";
        continue;
      }
      out += "\n";
      continue;
    }
    out += std::to_string(walk.Depth()) + " end, searchable " + std::to_string(dir.Searchable()) +
           "\n";
    if (walk.Depth() == 0) return out;
    if (!walk.Ascend(reason)) return out + "lost: " + reason.SetZero().Data();
  }
}

class TreeWalkTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& rel) const { return scratch_.Path(rel); }
  void Dir(const std::string& rel) { ASSERT_EQ(mkdir(Path(rel).c_str(), 0755), 0) << rel; }
  void File(const std::string& rel) {
    const int fd = open(Path(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << rel;
    close(fd);
  }
  void Link(const std::string& rel, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), Path(rel).c_str()), 0) << rel;
  }

  // Folders up to ten deep, entries added in random order so that folders
  // keep entries to read after a sub-folder, links, FIFOs and files.
  void RandomTree(const std::string& top, unsigned seed, int entries) {
    std::mt19937 gen(seed);
    Dir(top);
    std::vector<std::pair<std::string, int>> folders = {{top, 0}};
    for (int i = 0; i < entries; ++i) {
      // Favour the deepest folders, so that the tree grows deeper than held.
      const size_t pick = gen() % 3
                              ? folders.size() - 1 - gen() % std::min<size_t>(3, folders.size())
                              : gen() % folders.size();
      const auto [parent, depth] = folders[pick];
      const std::string rel = parent + "/n" + std::to_string(i);
      switch (gen() % 5) {
        case 0:
        case 1:
          if (depth < 10) {
            Dir(rel);
            folders.push_back({rel, depth + 1});
            break;
          }
          [[fallthrough]];
        case 2:
          File(rel);
          break;
        case 3:
          // A few links lead to other folders of the tree, to be followed.
          Link(rel, gen() % 8 == 0 ? Path(folders[gen() % folders.size()].first)
                    : gen() % 2    ? ".."
                                   : "nowhere");
          break;
        default:
          ASSERT_EQ(mkfifo(Path(rel).c_str(), 0644), 0);
      }
    }
  }

  ScratchDir scratch_{"treewalk"};
};

// The walk meets the same entries in the same order as a recursion, however
// few levels it holds open, through followed links as well.
TEST_F(TreeWalkTest, MeetsWhatARecursionMeetsWithAnyNumberOfHeldLevels) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const std::string top = "t" + std::to_string(seed);
    RandomTree(top, seed, 120);
    std::vector<std::string> expected;
    TDirReader root;
    String reason;
    ASSERT_TRUE(root.Open(String(Path(top).c_str()), reason));
    struct stat st;
    ASSERT_EQ(fstat(root.Fd(), &st), 0);
    Inside inside = {{st.st_dev, st.st_ino}};
    Reference(root, 0, inside, expected);
    for (const int held : {1, 2, 3, TTreeWalk::kHeldLevels}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", held " + std::to_string(held));
      EXPECT_EQ(Walked(Path(top), held), expected);
    }
  }
}

// The batch reader and the portable one see the same tree, for a caller
// whom permissions stop: every kind of entry, folders that cannot be read
// or searched, links, a chain deeper than the folders held open, and a
// folder of more entries than one batch holds.
TEST_F(TreeWalkTest, TheBatchReaderAgreesWithThePortableOne) {
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
  Dir("r");
  RandomTree("r/random", 3, 150);
  Dir("r/kinds");
  File("r/kinds/empty");
  const int kinds = open(Path("r/kinds").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(kinds, 0);
  ASSERT_TRUE(deepchain::PutFile(kinds, "sized", std::string(12345, 'x')));
  close(kinds);
  Link("r/kinds/to-folder", "../random");
  Link("r/kinds/to-file", "sized");
  Link("r/kinds/dangling", "nowhere");
  ASSERT_EQ(mkfifo(Path("r/kinds/fifo").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = Path("r/kinds/socket");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(sock);
  for (const auto& [name, mode] : {std::pair<const char*, mode_t>{"r/closed", 0},
                                   {"r/list-only", 0444},
                                   {"r/search-only", 0111}}) {
    Dir(name);
    File(std::string(name) + "/inside");
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }
  Dir("r/chain");
  ASSERT_GT(deepchain::Build(Path("r/chain"), 40, 7, "abc"), 0);
  Dir("r/many");
  const int many = open(Path("r/many").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(many, 0);
  for (int i = 0; i < 6000; ++i) {
    ASSERT_TRUE(deepchain::PutFile(many, ("entry-with-a-longer-name-" + std::to_string(i)).c_str(),
                                   std::string(static_cast<size_t>(i % 7), 'y')));
  }
  close(many);

  const std::string root = Path("r");
  const std::string both =
      RunUnprivileged([&root] { return Listing(root, false) + "\n=====\n" + Listing(root, true); });
  const size_t cut = both.find("\n=====\n");
  ASSERT_NE(cut, std::string::npos) << both;
  const std::string batches = both.substr(0, cut);
  const std::string portable = both.substr(cut + 7);
  EXPECT_EQ(batches, portable);
  // The listing reached what the tree was built to hold.
  for (const char* seen :
       {"1 sized file stat 1 size 1:12345", "1 socket special", "1 fifo special",
        "1 to-folder link", "closed dir stat 1 size 1", "1 end, searchable 0",
        "40 end, searchable 1", "1 entry-with-a-longer-name-5999 file stat 1 size 1:"}) {
    EXPECT_NE(batches.find(seen), std::string::npos) << seen;
  }
  EXPECT_EQ(batches.find("DIFFER"), std::string::npos);
  EXPECT_EQ(batches.find("lost"), std::string::npos);
}

TEST_F(TreeWalkTest, AChainDeeperThanPathMaxHoldsFewDescriptors) {
  constexpr int kDepth = 100000;
  deepchain::Scratch chain("treewalk");
  ASSERT_FALSE(chain.path().empty());
  ASSERT_EQ(deepchain::Build(chain.path(), kDepth, 1000, "x"), kDepth / 1000);
  const int before = OpenDescriptors();
  {
    TTreeWalk walk;
    String reason;
    ASSERT_TRUE(walk.Open(String(chain.path().c_str()), reason));
    int files = 0;
    int most = 0;
    for (;;) {
      TDirReader& dir = walk.Folder();
      if (dir.Next()) {
        if (std::strcmp(dir.Name(), "f") == 0) ++files;
        if (std::strcmp(dir.Name(), "d") == 0) {
          ASSERT_TRUE(walk.Descend("d", 0, reason));
        }
        if (walk.Depth() % 20000 == 0 && walk.Depth() > most) {
          most = walk.Depth();
          EXPECT_LE(OpenDescriptors(), before + TTreeWalk::kHeldLevels + 2) << "at " << most;
        }
        continue;
      }
      if (walk.Depth() == 0) break;
      ASSERT_TRUE(walk.Ascend(reason)) << "at " << walk.Depth() << ": " << reason.SetZero().Data();
    }
    EXPECT_EQ(most, kDepth);
    EXPECT_EQ(files, kDepth / 1000);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(deepchain::Remove(chain.path()));
}

// A folder entered through a link is found again from the root, by the
// names the walk took, not through its "..".
TEST_F(TreeWalkTest, ClimbsBackThroughAFollowedLink) {
  Dir("r");
  Dir("r/a");
  Dir("r/a/sub");
  Dir("r/b");
  Link("r/b/l", "../a");
  File("r/b/z");  // read after l, once the walk is back in b
  TTreeWalk walk(1);
  String reason;
  ASSERT_TRUE(walk.Open(String(Path("r").c_str()), reason));
  ASSERT_TRUE(walk.Descend("b", 0, reason));
  std::vector<std::string> rest;
  bool entered = false;
  while (walk.Folder().Next()) {
    const std::string name = walk.Folder().Name();
    if (name != "l") {
      rest.push_back(name);
      continue;
    }
    ASSERT_TRUE(walk.Descend("l", 1, reason));
    ASSERT_TRUE(walk.Descend("sub", 0, reason));
    ASSERT_TRUE(walk.Ascend(reason)) << reason.SetZero().Data();
    ASSERT_TRUE(walk.Ascend(reason)) << reason.SetZero().Data();
    entered = true;
  }
  EXPECT_TRUE(entered);
  EXPECT_NE(std::find(rest.begin(), rest.end(), "z"), rest.end());
  struct stat st;
  ASSERT_TRUE(walk.Folder().IsDirectoryAt(""));
  EXPECT_EQ(fstatat(walk.Folder().Fd(), "z", &st, 0), 0) << "back in b, not in a";
}

// A link back into the walk's own path is a loop: refused, and the walk
// stays where it was.
TEST_F(TreeWalkTest, RefusesFoldersItIsAlreadyInside) {
  Dir("r");
  Dir("r/a");
  Link("r/a/self", ".");
  Link("r/a/up", "..");
  Link("r/a/root", Path("r"));
  for (const char* name : {"self", "up", "root"}) {
    SCOPED_TRACE(name);
    TTreeWalk walk;
    String reason;
    ASSERT_TRUE(walk.Open(String(Path("r").c_str()), reason));
    ASSERT_TRUE(walk.Descend("a", 0, reason));
    EXPECT_FALSE(walk.Descend(name, 1, reason));
    EXPECT_NE(std::string(reason.SetZero().Data()).find(name), std::string::npos);
    EXPECT_EQ(walk.Depth(), 1);
    EXPECT_FALSE(walk.Descend(name, 0, reason)) << "a link is no sub-folder";
  }
}

ino_t Inode(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Folders moved while the walk is below them, holding one level open: it
// climbs back only into the folders it came through, or it ends.
TEST_F(TreeWalkTest, ClimbsOnlyIntoTheFoldersItCameThrough) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> moves;  // renames, then r/x/a removed if ""
    int climbs;  // Ascend calls that succeed before one fails; 4 = all
  } cases[] = {
      {"a moved with its sub-folders", {{"r/x/a", "r/y/a"}}, 4},
      {"b moved out, a removed", {{"r/x/a/b", "r/b2"}, {"r/x/a", ""}}, 1},
      {"a replaced by another folder", {{"r/x/a", "r/y/a"}, {"r/x/a/", ""}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("treewalk-move");
    const auto at = [&scratch](const std::string& rel) { return scratch.Path(rel); };
    for (const char* rel : {"r", "r/x", "r/x/a", "r/x/a/b", "r/x/a/b/c", "r/y"}) {
      ASSERT_EQ(mkdir(at(rel).c_str(), 0755), 0);
    }
    const int x = open(at("r/x").c_str(), O_RDONLY | O_DIRECTORY);
    const ino_t xIno = Inode(x);
    close(x);
    TTreeWalk walk(1);
    String reason;
    ASSERT_TRUE(walk.Open(String(at("r").c_str()), reason));
    for (const char* name : {"x", "a", "b", "c"}) ASSERT_TRUE(walk.Descend(name, 0, reason));
    for (const auto& [from, to] : c.moves) {
      if (to[0] != '\0') {
        ASSERT_EQ(rename(at(from).c_str(), at(to).c_str()), 0) << from;
      } else if (std::string(from).back() == '/') {
        ASSERT_EQ(mkdir(at(from).c_str(), 0755), 0) << from;  // a new folder in the old place
      } else {
        ASSERT_EQ(rmdir(at(from).c_str()), 0) << from;
      }
    }
    int climbs = 0;
    while (climbs < 4 && walk.Ascend(reason)) {
      ++climbs;
      if (walk.Depth() == 1) {
        EXPECT_EQ(Inode(walk.Folder().Fd()), xIno) << "back in x";
      }
    }
    EXPECT_EQ(climbs, c.climbs) << reason.SetZero().Data();
    if (c.climbs < 4) {
      EXPECT_NE(std::string(reason.SetZero().Data()).find("'a'"), std::string::npos)
          << reason.SetZero().Data();
    }
  }
}

}  // namespace
