// SPDX-License-Identifier: Apache-2.0
#include "checks/file_tests.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "file_tree.h"
#include "foundation/dirsearch.h"
#include "foundation/file_reader.h"
#include "foundation/files.h"
#include "foundation/paths.h"

namespace {

using filetree::Ask;
using filetree::FileTree;
using filetree::SizeText;
using filetree::Str;
using Lines = std::vector<std::string>;

// The folder size as the directory search gives it, entry by entry: the
// measure that the descriptor walk must match.
double SearchFolderSize(const std::string& path, int recurse) {
  std::string folder = path;
  std::string mask = "*";
  if (!DirectoryExists(path.c_str())) {
    folder = Str(ExtractFilePath(String(path.c_str())));
    mask = Str(ExtractFileName(String(path.c_str())));
  }
  TSearchRec rec;
  // The search lists everything and the mask is applied afterwards, because sub-folders must be
  // entered even if their names do not match it.
  if (FindFirst(String(folder.c_str()), String("*"), ATTR_ANY, rec) != 0) return -1;
  SearchCloser closer(rec);
  double total = 0;
  do {
    const std::string name = rec.Name;
    if ((rec.Attributes & ATTR_DIRECTORY) == 0) {
      // With flags 0 a wildcard also matches a leading dot, so .h.log counts for *.log: 10 + 5
      // gives the expected 15.
      if (fnmatch(mask.c_str(), rec.Name, 0) == 0) total += static_cast<double>(rec.Size);
    } else if (recurse && name != "." && name != "..") {
      std::string sub = folder;
      // An empty folder stays empty, since a slash added to it would turn a relative path into one
      // from the root.
      if (!sub.empty() && sub.back() != '/') sub += '/';
      const double size = SearchFolderSize(sub + name + "/" + mask, recurse);
      // A sub-folder that cannot be searched returns -1 and is left out of the sum; only a failure
      // of the folder asked for reaches the caller.
      if (size >= 0) total += size;
    }
  } while (FindNext(rec) == 0);
  return total;
}

// The CRC of data as TCRC32 computes it: zlib's CRC-32 without its final
// inversion.
uint32_t ReferenceCRC(const std::string& data) {
  // The data goes through in one call, so its size has to fit into uInt; the largest case here is
  // 3 MiB and 7 bytes.
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  // The exclusive-or undoes zlib's last step. Empty data gives 0 from zlib and so 0xFFFFFFFF here,
  // the 4294967295 that KnownAnswers expects.
  return static_cast<uint32_t>(crc ^ 0xFFFFFFFFul);
}

// The same seed gives the same bytes on each run. All byte values can occur, zero included, so the
// contents are binary and not text.
std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// t/       a.log 10, b.txt 20, .h.log 5, fifo, big_link -> ../big, dir_link -> ../outside
// t/sub/   c.log 100, x.txt 7
// t/sub/deeper/  d.log 1000, a.log 3
// t/.hsub/ e.log 50        t/empty/
// big 5000, outside/f 3000, emptyfolder/
class FolderSizeTest : public FileTree {
 protected:
  // The sizes are chosen so that a sum reveals what was counted. The targets of both links lie
  // outside t and hold 5000 and 3000 bytes, so following a link would show at once.
  void SetUp() override {
    FileTree::SetUp();
    Dir("t");
    File("t/a.log", std::string(10, 'a'));
    File("t/b.txt", std::string(20, 'b'));
    File("t/.h.log", std::string(5, 'h'));
    Fifo("t/fifo");
    File("big", std::string(5000, 'g'));
    Dir("outside");
    File("outside/f", std::string(3000, 'f'));
    Link("t/big_link", "../big");
    Link("t/dir_link", "../outside");
    Dir("t/sub");
    File("t/sub/c.log", std::string(100, 'c'));
    File("t/sub/x.txt", std::string(7, 'x'));
    Dir("t/sub/deeper");
    File("t/sub/deeper/d.log", std::string(1000, 'd'));
    File("t/sub/deeper/a.log", std::string(3, 'a'));
    Dir("t/.hsub");
    File("t/.hsub/e.log", std::string(50, 'e'));
    Dir("t/empty");
    Dir("emptyfolder");
  }
};

// The recursive total of t is 35 + 107 + 1003 + 50 = 1195: its own files, sub, deeper and .hsub.
// For *.log it is 10 + 5 + 100 + 1000 + 3 + 50 = 1168. A mask without a match gives 0, not a
// failure.
TEST_F(FolderSizeTest, SumsTheFilesThatMatch) {
  struct Case {
    const char* path;
    int recurse;
    double expected;
  } cases[] = {
      {"t", 0, 35},
      {"t/", 0, 35},
      {"t", 1, 1195},
      {"t/*.log", 0, 15},
      {"t/*.log", 1, 1168},
      {"t/a.log", 0, 10},  // a file's name is the mask
      {"t/a.log", 1, 13},  // ... also below the folder
      {"t/deeper", 0, 0},
      {"t/deeper", 1, 1003},  // t/sub/deeper names a folder: all of it counts
      {"t/nomatch*", 1, 0},
      {"t/big_link", 0, 0},     // links are never counted
      {"t/dir_link", 1, 3000},  // but a link given as the folder is followed
      {"emptyfolder", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " recurse " + std::to_string(c.recurse));
    EXPECT_EQ(GetFolderSize(String(Path(c.path).c_str()), c.recurse), c.expected);
    // The reference walk is held to the same numbers, which justifies using it as the measure for
    // the generated trees below.
    EXPECT_EQ(SearchFolderSize(Path(c.path), c.recurse), c.expected);
  }
}

TEST_F(FolderSizeTest, AFolderThatCannotBeSearchedGivesMinusOne) {
  // In each path the part before the last slash is missing or is no folder. The slash matters:
  // "missing/" names a folder to be searched, while "missing" alone would be a mask in an existing
  // folder and give 0.
  const char* cases[] = {"missing/", "missing/x", "missing/*.log", "t/a.log/", "t/fifo/x"};
  for (const char* rel : cases) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(GetFolderSize(String(Path(rel).c_str()), 1), -1);
  }
}

TEST_F(FolderSizeTest, AnEmptyPathSumsBelowTheWorkingDirectory) {
  // The empty mask matches no file there; below, "sub/" names the folder.
  filetree::InFolder(Path("t"), [] {
    EXPECT_EQ(GetFolderSize(String(""), 0), 0);
    // This is the full 1195 less the 35 bytes at the top, which the empty mask leaves out.
    EXPECT_EQ(GetFolderSize(String(""), 1), 1160);
  });
}

TEST_F(FolderSizeTest, SkipsSubFoldersThatAnUnprivilegedAgentCannotSearch) {
  // The extra 400 and 800 bytes must not appear in the sum, which stays 1195. The two folders are
  // skipped when met below t, but each gives -1 when it is the folder asked for.
  Dir("t/sub/locked", -1, 0700);  // no access for others
  File("t/sub/locked/l", std::string(400, 'l'));
  Dir("t/sub/listonly", -1, 0744);  // names readable, entries not
  File("t/sub/listonly/m", std::string(800, 'm'));
  const std::string tree = Path("t");
  const std::string locked = Path("t/sub/locked");
  const std::string listonly = Path("t/sub/listonly");
  EXPECT_EQ(filetree::RunUnprivileged([&] {
              // The callback hands its result back as text, so the three sums are joined into one
              // string, without decimals.
              char out[128];
              std::snprintf(out, sizeof out, "%.0f %.0f %.0f",
                            GetFolderSize(String(tree.c_str()), 1),
                            GetFolderSize(String(locked.c_str()), 0),
                            GetFolderSize(String(listonly.c_str()), 0));
              return std::string(out);
            }),
            "1195 -1 -1");
}

// A generated tree with every kind of entry, hidden and unreadable ones
// among them, measured through both walks for several masks.
TEST_F(FolderSizeTest, MatchesTheDirectorySearchOnAGeneratedTree) {
  RandomTree("g", 7, 60);
  Dir("g/n.log");  // a folder named as a mask below the top
  File("g/n.log/inside", std::string(11, 'i'));
  for (const char* mask : {"", "*", "*.log", "n.log", "n1*", "?n*"}) {
    for (int recurse : {0, 1}) {
      // For the empty mask the slash is left out as well, so the path names the folder itself and
      // everything in it is measured.
      const std::string path = Path("g") + (std::string(mask).empty() ? "" : "/") + mask;
      SCOPED_TRACE(path + " recurse " + std::to_string(recurse));
      EXPECT_EQ(GetFolderSize(String(path.c_str()), recurse), SearchFolderSize(path, recurse));
      // Both walks run with the same reduced rights, since permission bits do not stop a
      // privileged process. Sums are whole numbers, so their text forms agree exactly when the
      // values do.
      EXPECT_EQ(filetree::RunUnprivileged(
                    [&] { return std::to_string(GetFolderSize(String(path.c_str()), recurse)); }),
                filetree::RunUnprivileged(
                    [&] { return std::to_string(SearchFolderSize(path, recurse)); }));
    }
  }
}

// The same below the levels that the walk keeps open, through a folder and
// a link named as the mask.
TEST_F(FolderSizeTest, MatchesTheDirectorySearchBelowTheLevelsKeptOpen) {
  DeepTree("deep", 50);
  // The pattern "?.*" takes names with a dot as second character; the empty mask and "*" cover the
  // whole tree when recursing.
  for (const char* mask : {"", "*", "*.log", "n.log", "?.*"}) {
    for (int recurse : {0, 1}) {
      const std::string path = Path("deep") + (std::string(mask).empty() ? "" : "/") + mask;
      SCOPED_TRACE(path + " recurse " + std::to_string(recurse));
      EXPECT_EQ(GetFolderSize(String(path.c_str()), recurse), SearchFolderSize(path, recurse));
    }
  }
}

class FileCRCTest : public FileTree {};

TEST_F(FileCRCTest, ChecksTheWholeContents) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"one", "a"},
      {"2048", Bytes(2048, 1)},
      {"4096", Bytes(4096, 2)},
      {"3MiB+7", Bytes(3 * 1024 * 1024 + 7, 3)},  // several blocks, the last one short
      {"two ranges", Bytes(static_cast<size_t>(2 * kMinRange + 4097), 4)},  // summed apart, joined
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File(c.name, c.content);
    uint32_t crc = 0;
    String message("stale");
    ASSERT_EQ(GetFileCRC(Path(c.name).c_str(), crc, message), 1);
    EXPECT_EQ(crc, ReferenceCRC(c.content));
    EXPECT_EQ(message.Length(), 0);
  }
}

// The expected values are fixed numbers, so this check does not depend on ReferenceCRC or on how
// it adapts zlib's result.
TEST_F(FileCRCTest, KnownAnswers) {
  // Check value of CRC-32/JAMCRC in the Catalogue of parametrised CRC
  // algorithms; no data leaves the register at its preset.
  File("check", "123456789");
  File("none", "");
  uint32_t crc = 0;
  String message;
  ASSERT_EQ(GetFileCRC(Path("check").c_str(), crc, message), 1);
  EXPECT_EQ(crc, 0x340BC6D9u);
  ASSERT_EQ(GetFileCRC(Path("none").c_str(), crc, message), 1);
  EXPECT_EQ(crc, 4294967295u);
}

TEST_F(FileCRCTest, Failures) {
  Dir("folder");
  Fifo("pipe");  // refused rather than waited on
  // Readable by its owner only, for the last check, where the open must fail for lack of rights
  // and not for lack of a file.
  File("secret", "x", -1, 0600);
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"", "File is not specified"},
      {"missing", "Cannot open file"},
      {"folder", "Read error"},
      {"pipe", "Cannot open file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The empty path is passed on as it is, since Path would put the tree in front of it and the
    // case would no longer be about an unspecified file.
    const std::string path = c.path[0] ? Path(c.path) : "";
    // Any value that a failure would not produce serves here: a failed call has to leave the
    // caller's number untouched.
    uint32_t crc = 7;
    String message;
    EXPECT_EQ(GetFileCRC(path.c_str(), crc, message), 0);
    EXPECT_EQ(Str(message), c.message);
    EXPECT_EQ(crc, 7u);
  }
  uint32_t crc = 0;
  String message;
  EXPECT_EQ(GetFileCRC(nullptr, crc, message), 0);
  EXPECT_EQ(Str(message), "File is not specified");
  const std::string secret = Path("secret");
  EXPECT_EQ(filetree::RunUnprivileged([&] {
              uint32_t c = 0;
              String m;
              const int rc = GetFileCRC(secret.c_str(), c, m);
              return std::to_string(rc) + " " + Str(m);
            }),
            "0 Cannot open file");
}

class FileHandlersTest : public FileTree {};

TEST_F(FileHandlersTest, RefuseWhenTheirSettingIsOff) {
  filetree::SetFileTests(0);
  for (auto handler :
       {ProcessTest_UNC, ProcessTest_FolderSize, ProcessTest_FileExists, ProcessTest_FileCRC}) {
    // The root folder exists, so the refusal cannot stem from the path.
    EXPECT_EQ(Ask(handler, {"/"}), (Lines{"600", "test is not allowed"}));
  }
}

TEST_F(FileHandlersTest, DriveSpaceReportsTheFileSystemOfThePath) {
  struct statvfs vfs;
  ASSERT_EQ(statvfs(root_.c_str(), &vfs), 0);
  // f_blocks is counted in units of f_frsize. Where a file system reports that as 0, the block
  // size takes its place, as the total would otherwise be 0.
  const double unit = static_cast<double>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
  const std::string total = SizeText(static_cast<double>(vfs.f_blocks) * unit);
  // A trailing backslash and surrounding blanks must not change the answer, so all three spellings
  // name the same file system.
  for (const std::string& path : {root_, root_ + "\\", " " + root_ + " "}) {
    SCOPED_TRACE(path);
    const Lines reply = Ask(ProcessTest_UNC, {path});
    // The length is asserted before the fields are read, so a shorter error reply ends the test
    // instead of being indexed past its end.
    ASSERT_EQ(reply.size(), 4u);
    EXPECT_EQ(reply[0], "200");
    EXPECT_EQ(reply[1], total);
  }
}

TEST_F(FileHandlersTest, DriveSpaceFailures) {
  struct Case {
    std::string path;
    // Blanks alone count as no path at all, but a lone backslash passes that check and fails later
    // as a path that does not exist.
    Lines expected;
  } cases[] = {
      {"", {"501", "Path not specified"}},
      {"   ", {"501", "Path not specified"}},
      {"\\", {"301", "No such file or directory"}},
      {Path("missing"), {"301", "No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Ask(ProcessTest_UNC, {c.path}), c.expected);
  }
}

TEST_F(FileHandlersTest, FolderSize) {
  Dir("m");
  Dir("m/old", 100);
  Dir("m/new");
  File("m/new/f", std::string(42, 'f'));
  File("m/top", std::string(8, 't'));
  // Creating m/new/f updates the time of its folder, so the folder's time can be set only after
  // the file is written. At 200 it is newer than m/old at 100.
  SetTime("m/new", 200);
  const std::string macro = Path("m/%newestfolder%");
  // The second parameter turns recursion on only when it is "1": "yes" gives the 8 bytes at the
  // top, "1" gives 8 + 42 = 50. Position 8 switches on the macro, which then leads to m/new and
  // its 42 bytes.
  struct Case {
    std::vector<std::string> params;
    Lines expected;
  } cases[] = {
      {{Path("m")}, {"200", SizeText(8)}},
      {{Path("m"), "1"}, {"200", SizeText(50)}},
      {{Path("m"), "yes"}, {"200", SizeText(8)}},
      {{macro, "0", "", "", "", "", "", "1"}, {"200", SizeText(42)}},
      {{macro}, {"200", SizeText(0)}},                 // the literal mask matches nothing
      {{Path("missing"), "1"}, {"200", SizeText(0)}},  // a mask in an existing folder
      {{Path("missing/"), "1"}, {"301", "Folder/File doesn`t exist or access denied"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params[0]);
    EXPECT_EQ(Ask(ProcessTest_FolderSize, c.params), c.expected);
  }
}

TEST_F(FileHandlersTest, FileExistsReportsTheEntryExamined) {
  // Ages are whole minutes cut towards zero: 30 seconds give 0, 90 give 1 and 150 in the future
  // give -2. The offsets lie about half a minute from the next change, so a short delay before the
  // request does not alter the result.
  const time_t now = time(nullptr);
  File("recent", std::string(12, 'r'), now - 30);
  File("older", "o", now - 90);
  File("future", "", now + 150);
  Link("link", "recent");
  Link("broken", "nowhere");
  Dir("folder");
  Dir("w");
  File("w/x1.dat", std::string(5, 'x'), now - 600);
  // This folder and the link next to it also match x*.dat, yet the mask has to settle on the
  // regular file x1.dat.
  Dir("w/x2.dat");
  Link("w/x3.dat", "x1.dat");
  Dir("w/y1.dat");
  struct Case {
    std::vector<std::string> params;
    std::string examined;  // relative to the tree
    // Empty where the time of the entry is not set by the test, so its age is not compared.
    std::string age;
  } cases[] = {
      {{Path("recent")}, "recent", "0"},
      {{Path("older")}, "older", "1"},
      {{Path("future")}, "future", "-2"},
      {{Path("link")}, "link", ""},  // the link itself
      {{Path("broken")}, "broken", ""},
      {{Path("folder")}, "folder", ""},
      {{Path("w/x*.dat")}, "w/x1.dat", "10"},
      {{Path("w/%oldestfile%"), "", "", "", "", "", "1"}, "w/x1.dat", "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.examined);
    const std::string path = Path(c.examined);
    struct stat st;
    // lstat describes the link itself, as the reply does. stat would report the target's values
    // for "link" and fail for "broken".
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    const Lines reply = Ask(ProcessTest_FileExists, c.params);
    ASSERT_EQ(reply.size(), 7u);
    EXPECT_EQ(reply[0], "200");
    EXPECT_EQ(reply[1], SizeText(static_cast<double>(st.st_size)));
    EXPECT_EQ(reply[2], filetree::TimeText(st.st_ctime));
    EXPECT_EQ(reply[3], filetree::TimeText(st.st_mtime));
    EXPECT_EQ(reply[4], path);
    EXPECT_EQ(reply[5], "min");
    if (!c.age.empty()) {
      EXPECT_EQ(reply[6], c.age);
    }
  }
}

TEST_F(FileHandlersTest, FileExistsFailures) {
  Dir("w");
  Dir("w/y1.dat");  // a mask that matches only folders
  // A link to a folder is no file for the mask either, so the search in w ends without a
  // candidate, by mask as well as by macro.
  Link("w/y2.dat", "y1.dat");
  for (const std::string& path :
       {std::string(""), Path("missing"), Path("w/y*.dat"), Path("w/%newestfile%")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Ask(ProcessTest_FileExists, {path, "", "", "", "", "", "1"}),
              (Lines{"301", "no such file or acess denied"}));
  }
}

TEST_F(FileHandlersTest, FileCRC) {
  File("check", "123456789");
  // The macro text is part of a real file name here. The request finds this file and returns the
  // CRC of "x", which an expansion to some other name would prevent.
  File("macro%newestfile%", "x");
  struct Case {
    std::string path;
    Lines expected;
  } cases[] = {
      {Path("check"), {"200", SizeText(0x340BC6D9u)}},
      {"  " + Path("check") + " ", {"200", SizeText(0x340BC6D9u)}},
      {Path("macro%newestfile%"), {"200", SizeText(ReferenceCRC("x"))}},  // never expanded
      {"", {"301", "File is not specified"}},
      {Path("missing"), {"301", "Cannot open file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Every further position is "1", so a flag that expanded macros at any of them would show in
    // the macro case.
    EXPECT_EQ(Ask(ProcessTest_FileCRC, {c.path, "1", "1", "1", "1", "1", "1", "1"}), c.expected);
  }
}

}  // namespace
