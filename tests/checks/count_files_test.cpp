// SPDX-License-Identifier: Apache-2.0
#include "checks/count_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "file_tree.h"
#include "foundation/dirsearch.h"
#include "foundation/files.h"

namespace {

using filetree::Ask;
using filetree::FileTree;
using filetree::Str;
using Lines = std::vector<std::string>;
using CountMode = TCountFilesMode;

// The count as the directory search gives it, step by step, with the
// sub-folder walk taking read-only folders too (attribute set 0x11).
int SearchCount(std::string folder, const std::string& mask, int recurse, CountMode mode,
                int limit) {
  constexpr int kSubFolders = ATTR_DIRECTORY | ATTR_READONLY;
  // Names are appended to the folder directly, so it must end in a slash. An empty folder stays
  // empty, which leaves the names relative to the working directory.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const String where(folder.c_str());
  // Both times are cut to whole minutes before they are compared. At 12:10:00 a file dated
  // 12:00:59 is ten minutes old, though only 541 seconds have passed.
  const int64_t nowMinute = time(nullptr) / 60;
  int count = 0;
  TSearchRec rec;
  if (FindFirst(where, String(mask.c_str()), ATTR_ANY, rec) != 0) {
    // Finding no match can mean an unsearchable folder or just a mask that fits nothing. A second
    // search for "*" tells them apart: -1 for the first, 0 for the second. With recursion the
    // sub-folder search further down makes the same distinction.
    if (!recurse) {
      TSearchRec check;
      if (FindFirst(where, String("*"), kSubFolders, check) != 0) return -1;
      FindClose(check);
      return 0;
    }
  } else {
    do {
      const std::string name = rec.Name;
      const bool folderEntry = (rec.Attributes & ATTR_DIRECTORY) != 0;
      const int64_t minute = FileAge((folder + name).c_str()) / 60;
      bool counted = false;
      switch (mode) {
        case CountMode::AllFiles:
          counted = !folderEntry;
          break;
        case CountMode::OlderThan:
          counted = !folderEntry && minute < nowMinute - limit;
          break;
        case CountMode::NewerThan:
          // The comparison is strict, so with limit 0 a file dated in the current minute isn't
          // newer.
          counted = !folderEntry && minute > nowMinute - limit;
          break;
        case CountMode::BiggerThan:
          counted = !folderEntry && rec.Size > limit;
          break;
        case CountMode::SmallerThan:
          counted = !folderEntry && rec.Size < limit;
          break;
        case CountMode::SubFolders:
          counted = folderEntry && name != "." && name != "..";
          break;
      }
      if (counted) ++count;
    } while (FindNext(rec) == 0);
    FindClose(rec);
  }
  if (!recurse) return count;
  TSearchRec sub;
  // A failure here gives -1 even if files were counted above. The caller one level up drops that
  // value; at the top it is the answer.
  if (FindFirst(where, String("*"), kSubFolders, sub) != 0) return -1;
  SearchCloser closer(sub);
  do {
    const std::string name = sub.Name;
    // Going into "." would recurse without end, and ".." would climb out of the tree. The
    // attribute is tested as well because the search may also hand back entries that aren't
    // folders.
    if ((sub.Attributes & ATTR_DIRECTORY) == 0 || name == "." || name == "..") continue;
    // The mask isn't applied to the folder names on the way down, so files are found below folders
    // that don't match it themselves.
    const int n = SearchCount(folder + name, mask, recurse, mode, limit);
    // A sub-folder that can't be searched adds nothing; adding its -1 would lower the total by
    // one.
    if (n >= 0) count += n;
  } while (FindNext(sub) == 0);
  return count;
}

class CountFilesTest : public FileTree {
 protected:
  int Count(const std::string& rel, const std::string& mask, int recurse, CountMode mode,
            int limit = 0) {
    return CountFiles(String(Path(rel).c_str()), String(mask.c_str()), recurse, mode, limit);
  }
};

TEST_F(CountFilesTest, AgeModesCompareWholeMinutesStrictly) {
  Dir("age");
  // A folder among the files: AllFiles must give 5 here, not 6.
  Dir("age/folder");
  // Files k minutes old, each in the middle of its minute; a tick of the
  // clock between building and counting makes the round start again.
  const int ages[] = {0, 5, 10, 11, 100};
  struct Case {
    CountMode mode;
    int limit;
    int expected;
  } cases[] = {
      {CountMode::OlderThan, 10, 2},  // 11 and 100; 10 is on the limit
      {CountMode::NewerThan, 10, 2},  // 0 and 5
      {CountMode::OlderThan, 0, 4},    {CountMode::NewerThan, 0, 0},
      {CountMode::NewerThan, -1, 0},  // nothing is dated in the future
      {CountMode::OlderThan, 1000, 0}, {CountMode::NewerThan, 1000, 5},
      {CountMode::AllFiles, 0, 5},
  };
  for (int round = 0; round < 3; ++round) {
    const int64_t minute = time(nullptr) / 60;
    for (int age : ages) {
      // Second 30 keeps each file inside its intended minute after the division by 60. The file of
      // age 0 may lie up to 30 seconds ahead of the clock, yet it shares the current minute and so
      // doesn't count as newer with limit 0 or -1.
      File("age/f" + std::to_string(age), "", (minute - age) * 60 + 30);
    }
    // The counts are collected first and compared only once the clock is known to have stayed in
    // the same minute. Otherwise a tick between two calls would shift the ages by one and look
    // like a wrong count.
    std::vector<int> got;
    for (const Case& c : cases) got.push_back(Count("age", "*", 0, c.mode, c.limit));
    if (time(nullptr) / 60 != minute) continue;
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("mode " + std::to_string(static_cast<int>(cases[i].mode)) + " limit " +
                   std::to_string(cases[i].limit));
      EXPECT_EQ(got[i], cases[i].expected);
    }
    // One undisturbed round is enough; the failure below is reached only after three rounds were
    // thrown away.
    return;
  }
  FAIL() << "the minute changed during every round";
}

TEST_F(CountFilesTest, SizeFolderAndAllModes) {
  Dir("size");
  File("size/s0", "");
  // The sizes 100 and 101 sit on both sides of the limits used below, so a comparison that took in
  // the limit itself would change a count.
  File("size/s100", std::string(100, 'x'));
  File("size/s101", std::string(101, 'x'));
  File("size/s5000", std::string(5000, 'x'));
  Dir("size/logA");
  Dir("size/logB");
  Dir("size/other");
  Dir("size/.loghidden");
  File("size/log1", "");
  Fifo("size/pipe");
  File("size/.hidden", "");
  // The link points to a file of 5000 bytes. Its name doesn't fit "s*", so the size rows see just
  // the four files made above.
  Link("size/link", "s5000");
  // For the mask "*" AllFiles counts s0, s100, s101, s5000, log1, pipe and .hidden, which makes 7.
  // SubFolders counts logA, logB, other and .loghidden, which makes 4.
  struct Case {
    const char* mask;
    CountMode mode;
    int limit;
    int expected;
  } cases[] = {
      {"s*", CountMode::BiggerThan, 100, 2},   // 101 and 5000, not 100
      {"s*", CountMode::SmallerThan, 101, 2},  // 0 and 100
      {"s*", CountMode::SmallerThan, 100, 1},
      {"s*", CountMode::BiggerThan, -1, 4},  // a negative limit takes every size
      {"s*", CountMode::SmallerThan, -1, 0},
      {"*", CountMode::AllFiles, 0, 7},        // files, hidden and special ones; no link
      {"log*", CountMode::SubFolders, 0, 2},   // the mask applies to folder names
      {"*log*", CountMode::SubFolders, 0, 3},  // hidden folders count
      {"*", CountMode::SubFolders, 0, 4},      // never "." or ".."
      {"log1", CountMode::SubFolders, 0, 0},   // files never count in this mode
      {"", CountMode::AllFiles, 0, 0},         // an empty mask matches nothing
      {"nothing*", CountMode::AllFiles, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " mode " + std::to_string(static_cast<int>(c.mode)) +
                 " limit " + std::to_string(c.limit));
    EXPECT_EQ(Count("size", c.mask, 0, c.mode, c.limit), c.expected);
    // A slash at the end of the folder must not change the answer.
    EXPECT_EQ(Count("size/", c.mask, 0, c.mode, c.limit), c.expected);
    // The reference count has to meet the same fixed numbers, which gives weight to the later
    // tests that compare the two counts with nothing but each other.
    EXPECT_EQ(SearchCount(Path("size"), c.mask, 0, c.mode, c.limit), c.expected);
  }
}

// r/ f1, s1/{f2, s2/{f3}}, .hid/{f4}, link -> s1, ro/{f5} (read-only)
TEST_F(CountFilesTest, SubFoldersAreWalkedButNotHiddenOnesOrLinks) {
  Dir("r");
  File("r/f1", "");
  Dir("r/s1");
  File("r/s1/f2", "");
  Dir("r/s1/s2");
  File("r/s1/s2/f3", "");
  Dir("r/.hid");
  File("r/.hid/f4", "");
  Link("r/link", "s1");
  Dir("r/ro");
  File("r/ro/f5", "");
  // The mode is set last because a folder without write permission would refuse the new file f5 to
  // an ordinary user.
  Mode("r/ro", 0555);
  // Counts f1, f2, f3 and f5. The file f4 is left out because .hid isn't entered, and f2 counts
  // once because the link to s1 isn't followed.
  EXPECT_EQ(Count("r", "*", 1, CountMode::AllFiles), 4);
  // Finds f1 and f3. The second lies below s1 and s2, whose names don't fit the mask, so the mask
  // must not steer the walk.
  EXPECT_EQ(Count("r", "f[13]", 1, CountMode::AllFiles), 2);
  // A hidden folder is counted as an entry of its parent although the walk doesn't go into it.
  EXPECT_EQ(Count("r", "*", 1, CountMode::SubFolders), 4);  // s1, .hid, ro, s2
  // No match in a tree that can be searched gives 0; -1 is kept for a folder that can't be.
  EXPECT_EQ(Count("r", "nothing", 1, CountMode::AllFiles), 0);
}

TEST_F(CountFilesTest, AnEmptyFolderCountsTheWorkingDirectory) {
  Dir("w");
  File("w/a", "");
  File("w/b", "");
  // The relative search depends on the working directory, so the calls run inside w. Both give 2,
  // for a and b, because w has no sub-folders to add.
  filetree::InFolder(Path("w"), [] {
    EXPECT_EQ(CountFiles(String(""), String("*"), 0, CountMode::AllFiles, 0), 2);
    EXPECT_EQ(CountFiles(String(""), String("*"), 1, CountMode::AllFiles, 0), 2);
  });
}

TEST_F(CountFilesTest, AFolderThatCannotBeSearchedGivesMinusOne) {
  File("file", "");
  // A plain file given as the folder must fail like a missing one, with or without the slash and
  // in both recursion settings, rather than pass as a folder with no matches.
  for (const char* rel : {"missing", "missing/", "file", "file/"}) {
    for (int recurse : {0, 1}) {
      SCOPED_TRACE(std::string(rel) + " recurse " + std::to_string(recurse));
      EXPECT_EQ(Count(rel, "*", recurse, CountMode::AllFiles), -1);
    }
  }
}

// As a user who may write none of it: read-only folders count as existing
// and are entered, closed ones add nothing, and a folder whose names can
// be listed but whose entries cannot be reached counts as not searchable.
TEST_F(CountFilesTest, ReadOnlyFoldersAreCountedByAnUnprivilegedAgent) {
  Dir("p");
  File("p/f1", "");
  Dir("p/q");
  File("p/q/f2", "");
  File("p/q/f3", "");
  // Mode 0700 lets other users neither list the folder nor enter it.
  Dir("p/locked", -1, 0700);
  File("p/locked/f4", "");
  // Mode 0744 gives other users read permission without search permission: the names come back,
  // but looking up the entries behind them fails.
  Dir("p/listonly", -1, 0744);
  File("p/listonly/f5", "");
  const std::string p = Path("p");
  const std::string q = Path("p/q");
  const std::string listonly = Path("p/listonly");
  const std::string locked = Path("p/locked");
  const auto count = [](const std::string& folder, int recurse) {
    return std::to_string(
        CountFiles(String(folder.c_str()), String("*"), recurse, CountMode::AllFiles, 0));
  };
  // The recursive count of p is 3, from f1, q/f2 and q/f3, while locked and listonly add nothing.
  // Without recursion p gives 1, and q gives 2. Asked for directly, listonly gives -1 in both
  // recursion settings, and so does locked.
  EXPECT_EQ(filetree::RunUnprivileged([&] {
              return count(p, 1) + " " + count(p, 0) + " " + count(q, 1) + " " +
                     count(listonly, 0) + " " + count(listonly, 1) + " " + count(locked, 0);
            }),
            "3 1 2 -1 -1 -1");
}

TEST_F(CountFilesTest, MatchesTheDirectorySearchOnAGeneratedTree) {
  RandomTree("g", 11, 80, time(nullptr));
  struct Rule {
    CountMode mode;
    int limit;
  } rules[] = {{CountMode::AllFiles, 0},      {CountMode::OlderThan, 30},
               {CountMode::NewerThan, 30},    {CountMode::BiggerThan, 150},
               {CountMode::SmallerThan, 150}, {CountMode::SubFolders, 0}};
  // The empty mask is included so that both counts must also agree where nothing matches.
  for (const char* mask : {"*", "*.log", "n1*", "?n*", ""}) {
    for (const Rule& r : rules) {
      for (int recurse : {0, 1}) {
        SCOPED_TRACE(std::string(mask) + " mode " + std::to_string(static_cast<int>(r.mode)) +
                     " recurse " + std::to_string(recurse));
        const std::string folder = Path("g");
        EXPECT_EQ(CountFiles(String(folder.c_str()), String(mask), recurse, r.mode, r.limit),
                  SearchCount(folder, mask, recurse, r.mode, r.limit));
        // The comparison is repeated as an unprivileged user, where permissions can close parts of
        // the tree. Both sides run under the same rights, since a count made with other rights
        // could differ for that reason alone.
        EXPECT_EQ(filetree::RunUnprivileged([&] {
                    return std::to_string(
                        CountFiles(String(folder.c_str()), String(mask), recurse, r.mode, r.limit));
                  }),
                  filetree::RunUnprivileged([&] {
                    return std::to_string(SearchCount(folder, mask, recurse, r.mode, r.limit));
                  }));
      }
    }
  }
}

// The same below the levels that the walk keeps open.
TEST_F(CountFilesTest, MatchesTheDirectorySearchBelowTheLevelsKeptOpen) {
  DeepTree("deep", 50);
  const std::string folder = Path("deep");
  for (const char* mask : {"*", "*.log", "L*", ".*"}) {
    // The limit of 20 passed below matters to BiggerThan; the reference count doesn't read it in
    // the other two modes.
    for (const CountMode mode :
         {CountMode::AllFiles, CountMode::BiggerThan, CountMode::SubFolders}) {
      for (int recurse : {0, 1}) {
        SCOPED_TRACE(std::string(mask) + " mode " + std::to_string(static_cast<int>(mode)) +
                     " recurse " + std::to_string(recurse));
        EXPECT_EQ(CountFiles(String(folder.c_str()), String(mask), recurse, mode, 20),
                  SearchCount(folder, mask, recurse, mode, 20));
      }
    }
  }
}

// These tests go through the request handler: parameters arrive as text, and the reply is compared
// line by line, with the status code first.
class CountFilesHandlerTest : public FileTree {};

TEST_F(CountFilesHandlerTest, DecodesModeAndLimit) {
  Dir("c");
  File("c/a", std::string(10, 'a'));
  File("c/b", "");
  Dir("c/sub");
  File("c/sub/x", "");
  const std::string folder = Path("c");
  // The parameters are folder, mask, recursion, mode and limit. Mode 3 with limit 5 counts a with
  // its 10 bytes but not the empty b, so the answer is 1. Modes 6 and -1 lie just outside the
  // valid range. The limit "12a" is refused even with mode 0, which has no use for a limit.
  struct Case {
    std::vector<std::string> params;
    Lines expected;
  } cases[] = {
      {{folder, "*", "0", "0", ""}, {"200", "2"}},
      {{folder + "/", "*", "1", "0", "0"}, {"200", "3"}},
      {{folder, "*", "0", "x", ""}, {"200", "2"}},  // not a number: mode 0
      {{folder, "*", "0", "3", "5"}, {"200", "1"}},
      {{folder, "*", "0", "4", "-5"}, {"200", "0"}},
      {{folder, "*", "0", "3", "1-2"}, {"200", "1"}},  // digits and '-' only
      {{folder, "*", "0", "5", ""}, {"200", "1"}},
      {{folder, "*", "yes", "0", ""}, {"200", "2"}},  // only "1" is true
      {{folder, "", "0", "0", ""}, {"200", "0"}},
      {{folder, "*", "0", "6", ""}, {"501", "Wrong parameter"}},
      {{folder, "*", "0", "-1", ""}, {"501", "Wrong parameter"}},
      {{folder, "*", "0", "0", "12a"}, {"501", "Wrong parameter"}},
      {{folder, "*", "0", "1", "1.5"}, {"501", "Wrong parameter"}},
      {{Path("missing"), "*", "0", "0", ""}, {"301", "Folder doesn`t exist or access denied"}},
      {{Path("missing"), "*", "1", "0", ""}, {"301", "Folder doesn`t exist or access denied"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params[0] + " | " + c.params[1] + " | " + c.params[2] + " | " + c.params[3] +
                 " | " + c.params[4]);
    EXPECT_EQ(Ask(ProcessTest_CountFiles, c.params), c.expected);
  }
}

TEST_F(CountFilesHandlerTest, ExpandsMacrosInTheFolderWithParameterEleven) {
  Dir("m");
  Dir("m/old", 100);
  Dir("m/new");
  File("m/new/a", "");
  File("m/new/b", "");
  // Creating a and b changes the folder's own modification time, so it is set after them. With 200
  // against 100, m/new is the newest folder.
  SetTime("m/new", 200);
  // The eleventh parameter, at index 10, switches macro expansion on; the empty strings just fill
  // the places before it.
  std::vector<std::string> params = {
      Path("m/%newestfolder%"), "*", "0", "0", "0", "", "", "", "", "", "1"};
  EXPECT_EQ(Ask(ProcessTest_CountFiles, params), (Lines{"200", "2"}));
  // Without expansion the macro text is taken as a literal folder name, and no such folder exists.
  params[10] = "0";
  EXPECT_EQ(Ask(ProcessTest_CountFiles, params),
            (Lines{"301", "Folder doesn`t exist or access denied"}));
}

TEST_F(CountFilesHandlerTest, RefusesWhenTheSettingIsOff) {
  OXASettings.Update([](TOXASettings& s) { s.countfiles = 0; });
  EXPECT_EQ(Ask(ProcessTest_CountFiles, {root_, "*"}), (Lines{"600", "test is not allowed"}));
}

// One listed entry, as parsed from the reply.
struct Entry {
  std::string name;
  std::vector<std::string> fields;  // the lines after the name
};

// The two numbers stay at -1 when the reply has no listing, so a refusal can't be mistaken for an
// empty folder.
struct Listing {
  std::string code;
  std::string folder;
  int count = -1;
  int linesPerEntry = -1;
  std::vector<Entry> entries;
};

// Reads a four-line header of code, folder, entry count and lines per entry, then cuts the
// remaining lines into entries of that length.
Listing List(const std::vector<std::string>& params) {
  const Lines lines = Ask(ProcessInfo_GetFileList, params);
  Listing listing;
  // A refusal such as 600 is shorter than the header, so just its code is kept.
  if (lines.size() < 4) {
    listing.code = lines.empty() ? "" : lines[0];
    return listing;
  }
  listing.code = lines[0];
  listing.folder = lines[1];
  listing.count = std::stoi(lines[2]);
  listing.linesPerEntry = std::stoi(lines[3]);
  // An incomplete entry at the end isn't read; the check of the total below reports it instead.
  for (size_t i = 4; i + listing.linesPerEntry <= lines.size(); i += listing.linesPerEntry) {
    Entry e;
    e.name = lines[i];
    e.fields.assign(lines.begin() + i + 1, lines.begin() + i + listing.linesPerEntry);
    listing.entries.push_back(e);
  }
  // One entry of five lines needs 4 + 1 * 5 = 9 lines. A mismatch marks the calling test as failed
  // but still returns the listing.
  EXPECT_EQ(4 + listing.count * listing.linesPerEntry, static_cast<int>(lines.size()));
  return listing;
}

// Keeps the order of the reply, on which the folders-first check relies.
std::vector<std::string> Names(const Listing& l) {
  std::vector<std::string> names;
  for (const Entry& e : l.entries) names.push_back(e.name);
  return names;
}

// l/ da/, .dh/, f1.txt (3 bytes), .fh, p (a pipe), lk -> f1.txt
class FileListTest : public FileTree {
 protected:
  void SetUp() override {
    FileTree::SetUp();
    Dir("l");
    Dir("l/da");
    Dir("l/.dh");
    File("l/f1.txt", "abc", 1000000000);
    File("l/.fh", "");
    Fifo("l/p");
    Link("l/lk", "f1.txt");
  }
  // Turns each character into one parameter after folder and mask. The first four flags select
  // folders, files, hidden entries and special ones; the last three ask for size, change time and
  // modification time.
  std::vector<std::string> Flags(const std::string& folder, const std::string& mask,
                                 const char* flags) {
    std::vector<std::string> params = {folder, mask};
    for (const char* f = flags; *f; ++f) params.push_back(std::string(1, *f));
    return params;
  }
};

TEST_F(FileListTest, ListsFoldersFirstThenFiles) {
  // The parent ".." is listed among the folders but "." isn't, and the link lk is missing from
  // every row.
  struct Case {
    const char* mask;
    const char* flags;  // parameters 3 to 9
    std::set<std::string> folders;
    std::set<std::string> files;
  } cases[] = {
      {"", "1100000", {"..", "da"}, {"f1.txt"}},
      {"", "1111000", {"..", "da", ".dh"}, {"f1.txt", ".fh", "p"}},
      {"", "1010000", {"..", "da", ".dh"}, {}},
      {"", "0110000", {}, {"f1.txt", ".fh"}},
      {"", "0101000", {}, {"f1.txt", "p"}},
      {"*.txt", "1100000", {"..", "da"}, {"f1.txt"}},  // the mask is for files only
      {"x*", "1100000", {"..", "da"}, {}},
      {"", "0000000", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " flags " + c.flags);
    const Listing l = List(Flags(Path("l"), c.mask, c.flags));
    ASSERT_EQ(l.code, "200");
    EXPECT_EQ(l.folder, Path("l") + "/");
    // This has to stop the test on a mismatch, because the split below would run past the end of a
    // shorter list.
    ASSERT_EQ(l.count, static_cast<int>(c.folders.size() + c.files.size()));
    EXPECT_EQ(l.linesPerEntry, 2);
    const std::vector<std::string> names = Names(l);
    // The first names must be exactly the expected folders, which proves that they precede the
    // files. Sets are compared because the order within either group isn't fixed.
    const std::set<std::string> folders(names.begin(), names.begin() + c.folders.size());
    const std::set<std::string> files(names.begin() + c.folders.size(), names.end());
    EXPECT_EQ(folders, c.folders);
    EXPECT_EQ(files, c.files);
  }
}

TEST_F(FileListTest, GivesTheRequestedFieldsOfEachEntry) {
  // The change time can't be chosen by a test, so it is read from the file; the modification time
  // was fixed in SetUp.
  struct stat st;
  ASSERT_EQ(lstat(Path("l/f1.txt").c_str(), &st), 0);
  const Listing all = List(Flags(Path("l"), "f1.txt", "0100111"));
  ASSERT_EQ(all.count, 1);
  EXPECT_EQ(all.linesPerEntry, 5);
  EXPECT_EQ(all.entries[0].name, "f1.txt");
  EXPECT_EQ(all.entries[0].fields,
            (Lines{"0", filetree::SizeText(3), filetree::TimeText(st.st_ctime),
                   filetree::TimeText(1000000000)}));
  // Name and attributes make two lines, and each requested field adds one: "0100011" asks for both
  // times and gives 4.
  struct Case {
    const char* flags;
    int lines;
  } cases[] = {{"0100100", 3}, {"0100010", 3}, {"0100001", 3}, {"0100011", 4}, {"0100000", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(List(Flags(Path("l"), "f1.txt", c.flags)).linesPerEntry, c.lines);
  }
}

TEST_F(FileListTest, ReportsAttributeBits) {
  const Listing l = List(Flags(Path("l"), "", "1111000"));
  std::set<std::string> seen;
  // The attributes come right after the name even though no optional field was requested. The bits
  // add up: .dh is 16 for a folder plus 2 for hidden, while ".." isn't marked hidden despite its
  // leading dot.
  for (const Entry& e : l.entries) seen.insert(e.name + "=" + e.fields.at(0));
  EXPECT_EQ(seen, (std::set<std::string>{"..=16", "da=16", ".dh=18", "f1.txt=0", ".fh=2", "p=4"}));
}

TEST_F(FileListTest, ChoosesTheFolderToList) {
  // The folder is what stands before the last slash, whether or not it exists. Text without a
  // slash, or no text, lists the root.
  struct Case {
    std::string folder;
    std::string listed;
  } cases[] = {
      {Path("l"), Path("l") + "/"},
      {Path("l") + "/", Path("l") + "/"},
      {Path("l/f1.txt"), Path("l") + "/"},  // a file lists the folder that holds it
      {Path("missing/x"), Path("missing") + "/"},
      {"nosuchname", "/"},
      {"", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const Listing l = List({c.folder, "", "1", "1"});
    EXPECT_EQ(l.code, "200");
    EXPECT_EQ(l.folder, c.listed);
  }
  // A missing folder gives code 200 with no entries, unlike the file count, which answers 301.
  EXPECT_EQ(List({Path("missing/x"), "", "1", "1"}).count, 0);
}

TEST_F(FileListTest, IsAllowedByAnyOfTheFileTestSettings) {
  // With the file tests switched off the request is refused; turning on textlog alone is then
  // enough to allow it.
  filetree::SetFileTests(0);
  EXPECT_EQ(Ask(ProcessInfo_GetFileList, {root_}), (Lines{"600", "test is not allowed"}));
  OXASettings.Update([](TOXASettings& s) { s.textlog = 1; });
  EXPECT_EQ(List({root_}).code, "200");
}

}  // namespace
