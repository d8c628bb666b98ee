// SPDX-License-Identifier: Apache-2.0
#include "foundation/dirsearch.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/paths.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

// "name=attr" pairs in name order, so that a wrong listing reads as a diff.
using Listing = std::map<std::string, int>;

// Renders a listing as text that EXPECT_EQ can compare and print, and that a RunUnprivileged
// callback can return. Each entry becomes name=hex and a trailing blank, in the map's name order:
// {"sub", 0x10} gives "sub=0x10 ". %#x puts no prefix on zero, so a plain file reads "a.txt=0 ".
// An empty listing gives an empty string.
std::string Format(const Listing& listing) {
  std::string out;
  for (const auto& [name, attr] : listing) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", attr);
    out += name + "=" + hex + " ";
  }
  return out;
}

// Walks one whole search; `first` receives FindFirst's result.
Listing Search(const std::string& folder, const char* mask, int attr, int* first = nullptr) {
  // The result stays empty when FindFirst fails, so callers that must tell "no match" from "cannot
  // read" pass `first`.
  Listing listing;
  TSearchRec rec;
  int rc = FindFirst(folder.c_str(), mask, attr, rec);
  if (first) *first = rc;
  if (rc != 0) {
    EXPECT_EQ(rec.DirHandle, nullptr) << "a failed search left its stream open";
    return listing;
  }
  // Built only after FindFirst returned 0, because the failure path above expects that no stream
  // is left to close.
  SearchCloser closer(rec);
  // FindFirst has already filled rec with the first match, so the body runs before the first
  // FindNext; a plain while loop would lose that entry.
  do {
    // emplace reports false when the name is already in the map, so an entry returned twice fails
    // here instead of being merged unseen.
    EXPECT_TRUE(listing.emplace(rec.Name, rec.Attributes).second) << "twice: " << rec.Name;
  } while (FindNext(rec) == 0);
  return listing;
}

// Owns a temporary folder with a tree of every kind of entry a search meets:
//   tree/a.txt  tree/b.log  tree/.hidden  tree/sub/  tree/.hdir/  tree/pipe
//   tree/lnk_file -> a.txt  tree/lnk_dir -> sub  tree/lnk_dangling -> nowhere
//   tree/.lnk_hidden -> a.txt
class DirSearchTest : public ::testing::Test {
 protected:
  // Builds the tree before each test. A fatal failure here keeps the test body from running. An
  // assertion inside MakeFile leaves only MakeFile, but it still counts as fatal, so a half-built
  // tree is not searched.
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    ASSERT_TRUE(saved_cwd_.ok());
    // Open to everyone, so that ".." reads the same to an unprivileged subject.
    ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
    tree_ = root_ + "/tree";
    ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
    MakeFile(tree_ + "/a.txt", "hello", 0640);
    MakeFile(tree_ + "/b.log", "", 0644);
    MakeFile(tree_ + "/.hidden", "", 0644);
    ASSERT_EQ(mkdir((tree_ + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree_ + "/.hdir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((tree_ + "/pipe").c_str(), 0644), 0);
    // Link targets are relative to the folder that holds the link, so these resolve inside tree_
    // whatever the working directory is.
    ASSERT_EQ(symlink("a.txt", (tree_ + "/lnk_file").c_str()), 0);
    ASSERT_EQ(symlink("sub", (tree_ + "/lnk_dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (tree_ + "/lnk_dangling").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", (tree_ + "/.lnk_hidden").c_str()), 0);
    // A fixed access and modification time for a.txt, which RecordHoldsTheEntryAndTheSearch
    // compares with rec.ModTime. It is set after the content is written, since writing would move
    // it.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tree_ + "/a.txt").c_str(), times, 0), 0);
  }

  // Creates or truncates a file with exact content and permissions. It returns void because the
  // ASSERT macros need that.
  static void MakeFile(const std::string& path, const std::string& content, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    // The umask may take bits from the mode given to open: 0666 under umask 022 becomes 0644.
    // chmod is not subject to it, so the tests can compare exact modes.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  // The order of these members matters. root_ refers to scratch_'s path, so scratch_ comes first.
  // saved_cwd_ comes last and is therefore destroyed first, while scratch_ still exists.
  ScratchDir scratch_{"dirsearch_test"};
  const std::string& root_ = scratch_.path();
  std::string tree_;
  SavedCwd saved_cwd_;
};

// The rows follow one rule: an entry is returned when it has no attribute bit outside attr. With
// 0x10, sub (0x10) and a.txt (0) pass, while .hdir (0x12) fails on bit 0x02 and pipe (0x04) fails
// on its own bit. Masks are case-sensitive, "*" also matches names that start with a dot, and an
// empty mask matches nothing.
TEST_F(DirSearchTest, AttributeSetsAndMasks) {
  // Eight entries: the six in the tree that are not links, plus "." and "..", which carry 0x10
  // without the 0x02 of other dot names. The four links are absent.
  const Listing everything = {{".", 0x10},       {"..", 0x10},  {"a.txt", 0},    {"b.log", 0},
                              {".hidden", 0x02}, {"sub", 0x10}, {".hdir", 0x12}, {"pipe", 0x04}};
  struct Case {
    int attr;
    const char* mask;
    Listing want;
  };
  const Case cases[] = {
      {0x3F, "*", everything},
      {0xFF, "*", everything},  // only the low six bits count
      {0x2F, "*", {{"a.txt", 0}, {"b.log", 0}, {".hidden", 0x02}, {"pipe", 0x04}}},
      {0x10, "*", {{".", 0x10}, {"..", 0x10}, {"a.txt", 0}, {"b.log", 0}, {"sub", 0x10}}},
      {0x00, "*", {{"a.txt", 0}, {"b.log", 0}}},
      {0x02, "*", {{"a.txt", 0}, {"b.log", 0}, {".hidden", 0x02}}},
      {0x3F, ".*", {{".", 0x10}, {"..", 0x10}, {".hidden", 0x02}, {".hdir", 0x12}}},
      {0x3F, "*.txt", {{"a.txt", 0}}},
      {0x3F, "?.txt", {{"a.txt", 0}}},
      {0x3F, "[ab].*", {{"a.txt", 0}, {"b.log", 0}}},
      {0x3F, "?hidden", {{".hidden", 0x02}}},
      {0x3F, "a.txt", {{"a.txt", 0}}},
      {0x3F, "A.TXT", {}},
      {0x3F, "", {}},
      {0x2F, "sub", {}},
      {0x3F, "nothing*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("attr=" + std::to_string(c.attr) + " mask='" + c.mask + "'");
    int first = 0;
    Listing got = Search(tree_, c.mask, c.attr, &first);
    EXPECT_EQ(Format(got), Format(c.want));
    // -1 means that the folder was read but nothing matched; a folder that cannot be opened gives
    // an errno value instead, as FolderThatCannotBeSearched checks.
    EXPECT_EQ(first, c.want.empty() ? -1 : 0);
  }
}

// Links stay out whether they point to a file, a folder or nothing, and also when the mask is the
// link's exact name. Bits above the low six, as in 0x7F and 0xFF, do not bring them in.
TEST_F(DirSearchTest, SymbolicLinksAreNeverReturned) {
  const char* const masks[] = {"lnk*", ".lnk*", "lnk_file", "lnk_dir", "lnk_dangling"};
  const int attrs[] = {0x3F, 0x2F, 0x10, 0x04, 0x7F, 0xFF};
  for (const char* mask : masks) {
    for (int attr : attrs) {
      SCOPED_TRACE("attr=" + std::to_string(attr) + " mask='" + mask + "'");
      int first = 0;
      EXPECT_EQ(Format(Search(tree_, mask, attr, &first)), "");
      EXPECT_EQ(first, -1);
    }
  }
}

TEST_F(DirSearchTest, RecordHoldsTheEntryAndTheSearch) {
  TSearchRec rec;
  // The folder is given with its slash here and without it in the second search below; rec.Folder
  // must end in exactly one slash both times.
  ASSERT_EQ(FindFirst((tree_ + "/").c_str(), "a.txt", ATTR_ANY, rec), 0);
  EXPECT_STREQ(rec.Name, "a.txt");
  EXPECT_EQ(rec.Size, 5);
  EXPECT_EQ(rec.ModTime, 1000000000);
  EXPECT_EQ(rec.Attributes, 0);
  EXPECT_EQ(rec.Mode, static_cast<uint32_t>(S_IFREG | 0640));
  EXPECT_EQ(Str(rec.Folder), tree_ + "/");
  EXPECT_EQ(Str(rec.Mask), "a.txt");
  EXPECT_NE(rec.DirHandle, nullptr);

  // An exact name still opens a search that can be stepped; since a.txt is its one match, the next
  // step reports the end.
  EXPECT_EQ(FindNext(rec), -1);
  EXPECT_EQ(FindNext(rec), -1) << "the end stays the end";
  EXPECT_NE(rec.DirHandle, nullptr) << "only FindClose closes the stream";
  FindClose(rec);
  EXPECT_EQ(rec.DirHandle, nullptr);
  // Closing a closed record and stepping it must both be harmless, and the same record can then
  // start a new search.
  FindClose(rec);
  EXPECT_EQ(FindNext(rec), -1);

  ASSERT_EQ(FindFirst(tree_.c_str(), "sub", 0x10, rec), 0);
  SearchCloser closer(rec);
  EXPECT_TRUE(S_ISDIR(rec.Mode));
  EXPECT_EQ(Str(rec.Folder), tree_ + "/");
}

TEST_F(DirSearchTest, LongestNameIsKeptWhole) {
  // 255 bytes is the usual limit for one name, so rec.Name needs room for 256 with the terminator.
  // The wildcard mask makes the name come from the folder listing, not from the caller.
  const std::string name(255, 'n');
  MakeFile(tree_ + "/" + name, "", 0644);
  TSearchRec rec;
  ASSERT_EQ(FindFirst(tree_.c_str(), "nnn*", ATTR_ANY, rec), 0);
  SearchCloser closer(rec);
  EXPECT_EQ(std::string(rec.Name), name);
}

// The overload without a folder argument cuts the path after its last slash. The folder part is
// kept as written, so "sub/../b.*" yields "sub/../". A path without a slash searches the working
// directory and reports it as an absolute folder.
TEST_F(DirSearchTest, PathFormSplitsFolderAndMask) {
  struct Case {
    std::string path;
    const char* cwd;  // relative to tree_, or null
    std::string folder;
    const char* mask;
    const char* name;
  };
  const Case cases[] = {
      {tree_ + "/*.txt", nullptr, tree_ + "/", "*.txt", "a.txt"},
      {"sub/../b.*", "", "sub/../", "b.*", "b.log"},
      {"b.log", "", tree_ + "/", "b.log", "b.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // An empty cwd is not null: it changes into tree_ itself. The first row has null and an
    // absolute path, so it does not depend on the working directory.
    if (c.cwd) {
      ASSERT_EQ(chdir((tree_ + "/" + c.cwd).c_str()), 0);
    }
    TSearchRec rec;
    ASSERT_EQ(FindFirst(c.path.c_str(), ATTR_ANY, rec), 0);
    SearchCloser closer(rec);
    EXPECT_STREQ(rec.Name, c.name);
    EXPECT_EQ(Str(rec.Folder), c.folder);
    EXPECT_EQ(Str(rec.Mask), c.mask);
  }
}

TEST_F(DirSearchTest, EmptyFolderMeansTheWorkingDirectory) {
  ASSERT_EQ(chdir(tree_.c_str()), 0);
  TSearchRec rec;
  ASSERT_EQ(FindFirst("", "*.log", ATTR_ANY, rec), 0);
  SearchCloser closer(rec);
  EXPECT_STREQ(rec.Name, "b.log");
  EXPECT_EQ(Str(rec.Folder), tree_ + "/");
}

// The result is the errno value of the failed open. A link given as the folder is followed, which
// is why a link to a file gives ENOTDIR and a dangling one ENOENT.
TEST_F(DirSearchTest, FolderThatCannotBeSearched) {
  struct Case {
    const char* what;
    std::string folder;
    int want;
  };
  const std::string gone = root_ + "/gone";
  const Case cases[] = {
      {"missing", root_ + "/missing", ENOENT},
      {"a file", tree_ + "/a.txt", ENOTDIR},
      {"under a file", tree_ + "/a.txt/x", ENOTDIR},
      {"link to a file", tree_ + "/lnk_file", ENOTDIR},
      {"dangling link", tree_ + "/lnk_dangling", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TSearchRec rec;
    EXPECT_EQ(FindFirst(c.folder.c_str(), "*", ATTR_ANY, rec), c.want);
    EXPECT_EQ(rec.DirHandle, nullptr);
  }

  // A removed working directory must not turn into a search of "/".
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  // The process must stand in the folder before it is removed; afterwards its working directory
  // has no path that could be looked up.
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  TSearchRec rec;
  EXPECT_EQ(FindFirst("", "*", ATTR_ANY, rec), ENOENT);
  EXPECT_EQ(rec.DirHandle, nullptr);
}

// The result joins the pattern's folder part, as written, to the first match: "*.log" gives
// "b.log", not an absolute path. Folders and links are passed over, so "s*" gives nothing although
// sub matches, and ".h*" must give .hidden even if .hdir is listed first. A pipe and a hidden file
// count. Failure and no match both give an empty string.
TEST_F(DirSearchTest, FirstMatchedFile) {
  struct Case {
    std::string pattern;
    std::string want;
  };
  const Case cases[] = {
      {tree_ + "/*.txt", tree_ + "/a.txt"},
      {tree_ + "/p*", tree_ + "/pipe"},
      {tree_ + "/.h*", tree_ + "/.hidden"},
      {tree_ + "/s*", ""},
      {tree_ + "/lnk_file", ""},
      {tree_ + "/nothing*", ""},
      {tree_ + "/", ""},
      {root_ + "/missing/*", ""},
      {"*.log", "b.log"},
      {"sub/../a.*", "sub/../a.txt"},
  };
  ASSERT_EQ(chdir(tree_.c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Str(GetFirstMatchedFile(c.pattern.c_str())), c.want);
  }
}

// Bit 0x01 marks an entry that the caller may not write. Root passes such permission checks, so
// the searches run as an unprivileged user. Folders combine the bits: rodir and closed are 0x10 +
// 0x01 = 0x11, and attr 0x10 therefore leaves them out.
TEST_F(DirSearchTest, ReadOnlyEntriesAndUnreadableFolderForAnUnprivilegedUser) {
  const std::string priv = root_ + "/priv";
  ASSERT_EQ(mkdir(priv.c_str(), 0777), 0);
  ASSERT_EQ(chmod(priv.c_str(), 0777), 0);
  MakeFile(priv + "/ro.txt", "", 0444);
  MakeFile(priv + "/rw.txt", "", 0666);
  struct Dir {
    const char* name;
    mode_t mode;
  };
  for (const Dir& d : {Dir{"rodir", 0555}, Dir{"rwdir", 0777}, Dir{"closed", 0}}) {
    std::string dir = priv + "/" + d.name;
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // As in MakeFile, chmod gives the exact bits that mkdir would pass through the umask.
    ASSERT_EQ(chmod(dir.c_str(), d.mode), 0);
  }

  struct Case {
    int attr;
    Listing want;
  };
  const Case cases[] = {
      {0x3F,
       {{".", 0x10},
        {"..", 0x10},
        {"ro.txt", 0x01},
        {"rw.txt", 0},
        {"rodir", 0x11},
        {"rwdir", 0x10},
        {"closed", 0x11}}},
      {0x10, {{".", 0x10}, {"..", 0x10}, {"rw.txt", 0}, {"rwdir", 0x10}}},
      {0x2F, {{"ro.txt", 0x01}, {"rw.txt", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("attr=" + std::to_string(c.attr));
    std::string got = RunUnprivileged([&] { return Format(Search(priv, "*", c.attr)); });
    EXPECT_EQ(got, Format(c.want));
  }

  // The callback returns text, so the result code and the state of the handle travel in one
  // string, for example "13 closed" where EACCES is 13.
  std::string closed = RunUnprivileged([&] {
    TSearchRec rec;
    int rc = FindFirst((priv + "/closed").c_str(), "*", ATTR_ANY, rec);
    return std::to_string(rc) + (rec.DirHandle ? " open" : " closed");
  });
  EXPECT_EQ(closed, std::to_string(EACCES) + " closed");
}

// Eight threads run fifty searches each over the same tree. State shared between searches, such as
// a static record or buffer, could show up as a differing listing.
TEST_F(DirSearchTest, ConcurrentSearchesKeepTheirOwnState) {
  const Listing want = Search(tree_, "*", ATTR_ANY);
  ASSERT_EQ(want.size(), 8u);
  constexpr int kThreads = 8;
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed. A slot stays empty unless that thread saw a mismatch.
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        std::string got = Format(Search(tree_, "*", ATTR_ANY));
        if (got != Format(want)) {
          results[t] = got;
          return;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], "") << "thread " << t;
}

}  // namespace
