// SPDX-License-Identifier: Apache-2.0
#include "foundation/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

// Owns a fresh folder (its real path, symbolic links resolved) and moves the
// process into it; the previous working directory and the folder are
// restored and removed afterwards.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test creates folders or
    // changes directory from the wrong place.
    ASSERT_FALSE(root_.empty());
    ASSERT_TRUE(saved_cwd_.ok());
    ASSERT_EQ(chdir(root_.c_str()), 0);
  }

  ScratchDir scratch_{"paths_test"};
  // Refers to the string held by scratch_, so scratch_ has to be declared, and thus built, before
  // it.
  const std::string& root_ = scratch_.path();
  // Declared last so that it is destroyed first: the process leaves the scratch folder before
  // scratch_ removes it.
  SavedCwd saved_cwd_;
};

TEST(PathDelimiterTest, PositionsInsideAndOutsideTheText) {
  struct Case {
    const char* delims;  // null: IsPathDelimiter
    std::string text;
    int index;
    int want;
  };
  // Indexes count from 1, so in "a/" the slash is at 2. Zero, negative and past-the-end indexes
  // give 0 instead of reading outside the text. A NUL byte in the text matches no set, although
  // strchr would find one at the end of any delimiter string.
  const Case cases[] = {
      {nullptr, "/a", 1, 1},
      {nullptr, "/a", 2, 0},
      {nullptr, "a/", 2, 1},
      {nullptr, "/a", 0, 0},
      {nullptr, "/a", -1, 0},
      {nullptr, "/a", 3, 0},
      {nullptr, "", 1, 0},
      {".:", "a.b", 2, 1},
      {".:", "a:b", 2, 1},
      {".:", "a.b", 1, 0},
      {".:", "a.b", 4, 0},
      {".:", "a.b", 0, 0},
      {"x", std::string("a\0b", 3), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("delims=" + std::string(c.delims ? c.delims : "(path)") + " text='" + c.text +
                 "' index=" + std::to_string(c.index));
    String s = S(c.text);
    int got = c.delims ? IsDelimiter(c.delims, s, c.index) : IsPathDelimiter(s, c.index);
    EXPECT_EQ(got, c.want);
  }
}

TEST(PathDelimiterTest, LastDelimiterScansBackAndIgnoresNulBytes) {
  struct Case {
    const char* delims;
    std::string text;
    int want;
  };
  // The result is the 1-based position of the last byte found in the set, or 0. In "/a/c.tar.gz"
  // the second dot is byte 9 and wins over the slash at 3. In "/" followed by NUL the scan passes
  // over the NUL and stops at 1.
  const Case cases[] = {
      {"/", "/a/b", 3},
      {"./", "/a.b/c", 5},
      {"./", "/a/c.tar.gz", 9},
      {"/", "abc", 0},
      {"/", "", 0},
      {"/", std::string("a\0b", 3), 0},
      {"/", std::string("/\0", 2), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("delims=" + std::string(c.delims) + " text='" + c.text + "'");
    EXPECT_EQ(LastDelimiter(c.delims, S(c.text)), c.want);
  }
}

TEST(PathSplitTest, TrailingDelimiter) {
  struct Case {
    const char* text;
    const char* included;
    const char* excluded;
  };
  // Adding happens only when no delimiter ends the text, and removing takes off just one, so
  // "/a//" becomes "/a/". The root keeps its slash, while empty text turns into "/" when a
  // delimiter is included.
  const Case cases[] = {
      {"", "/", ""},       {"/", "/", ""},       {"a", "a/", "a"},
      {"/a", "/a/", "/a"}, {"/a/", "/a/", "/a"}, {"/a//", "/a//", "/a/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text='") + c.text + "'");
    EXPECT_EQ(Str(IncludeTrailingPathDelimiter(c.text)), c.included);
    EXPECT_EQ(Str(ExcludeTrailingPathDelimiter(c.text)), c.excluded);
  }
}

TEST(PathSplitTest, FolderNameAndExtension) {
  struct Case {
    const char* text;
    const char* path;
    const char* name;
    const char* ext;
  };
  // Folder and name together give back the text in each case. The extension runs from the last dot
  // of the name, dot included; a dot in a folder, as in "/a.b/c", does not count, and ".profile"
  // is all extension.
  const Case cases[] = {
      {"", "", "", ""},
      {"name", "", "name", ""},
      {"/", "/", "", ""},
      {"/a/b", "/a/", "b", ""},
      {"/a/b/", "/a/b/", "", ""},
      {"a/b.txt", "a/", "b.txt", ".txt"},
      {"/a.b/c", "/a.b/", "c", ""},
      {"/a/c.tar.gz", "/a/", "c.tar.gz", ".gz"},
      {"/a/.profile", "/a/", ".profile", ".profile"},
      {"c.", "", "c.", "."},
      {"//x", "//", "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text='") + c.text + "'");
    EXPECT_EQ(Str(ExtractFilePath(c.text)), c.path);
    EXPECT_EQ(Str(ExtractFileName(c.text)), c.name);
    EXPECT_EQ(Str(ExtractFileExt(c.text)), c.ext);
  }
}

// The limit applies to the returned part, not the whole path: "/dir/" costs the name nothing,
// while the extension's dot uses one byte and leaves room for 4094 letters.
TEST(PathSplitTest, NameAndExtensionAreCutTo4095Bytes) {
  const std::string longName(5000, 'n');
  String name = ExtractFileName(("/dir/" + longName).c_str());
  EXPECT_EQ(Str(name), longName.substr(0, 4095));
  String ext = ExtractFileExt(("/dir/x." + longName).c_str());
  EXPECT_EQ(Str(ext), ("." + longName).substr(0, 4095));
}

TEST(ExpandFileNameTest, AbsoluteNames) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A final slash survives and a final dot segment leaves none: "/a/b/../" gives "/a/" but
  // "/a/b/.." gives "/a". Climbing above the root stays there, and a leading "~" returns the text
  // untouched, even with ".." inside.
  const Case cases[] = {
      {"", ""},
      {"~", "~"},
      {"~/a/../b", "~/a/../b"},
      {"/", "/"},
      {"//", "/"},
      {"/usr/./lib/../bin/x", "/usr/bin/x"},
      {"/a//b///c", "/a/b/c"},
      {"/a/b/", "/a/b/"},
      {"/a/b//", "/a/b/"},
      {"/a/b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/./", "/a/"},
      {"/a/..", "/"},
      {"/a/../..", "/"},
      {"/a/../../b", "/b"},
      {"/a/.profile", "/a/.profile"},
      {"/a/...", "/a/..."},
      {"/a/..b/.c./", "/a/..b/.c./"},
      // Kept as given, right after the root only.
      {"/../a", "/../a"},
      {"/./a", "/./a"},
      {"//../a", "/../a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("in='") + c.in + "'");
    EXPECT_EQ(Str(ExpandFileName(c.in)), c.want);
  }
}

TEST_F(PathsTest, ExpandFileNameResolvesRelativeNamesAgainstTheWorkingDirectory) {
  // Cutting at the last slash yields the parent only if the scratch folder lies at least two
  // levels below the root. For "x/../../y" the first ".." cancels x and the second leaves the
  // scratch folder, giving parent + "/y".
  const std::string parent = root_.substr(0, root_.rfind('/'));
  struct Case {
    const char* in;
    std::string want;
  };
  const Case cases[] = {
      {"a//b", root_ + "/a/b"},        {"dir/..", root_}, {".", root_},
      {"./x/", root_ + "/x/"},         {"..", parent},    {"x/../../y", parent + "/y"},
      {".hidden", root_ + "/.hidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("in='") + c.in + "'");
    EXPECT_EQ(Str(ExpandFileName(c.in)), c.want);
  }
}

TEST_F(PathsTest, GetCurrentDirGivesThePhysicalWorkingDirectory) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(symlink("sub", "link"), 0);
  ASSERT_EQ(chdir("link"), 0);
  EXPECT_EQ(Str(GetCurrentDir()), root_ + "/sub");
}

TEST_F(PathsTest, RemovedWorkingDirectoryGivesEmptyResults) {
  ASSERT_EQ(mkdir("gone", 0755), 0);
  ASSERT_EQ(chdir("gone"), 0);
  // The absolute path is needed because the process is standing inside the folder being removed.
  ASSERT_EQ(rmdir((root_ + "/gone").c_str()), 0);
  // Cleared first, so the ENOENT checked below must come from GetCurrentDir and not from an
  // earlier call.
  errno = 0;
  EXPECT_EQ(Str(GetCurrentDir()), "");
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Str(ExpandFileName("a")), "");
  // An absolute name never needs the working directory, so it still expands.
  EXPECT_EQ(Str(ExpandFileName("/abs/./a")), "/abs/a");
}

TEST_F(PathsTest, WorkingDirectoryFitsIn4094Bytes) {
  struct Case {
    size_t length;
    bool readable;
  };
  const Case cases[] = {{4094, true}, {4095, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("length=" + std::to_string(c.length));
    ASSERT_EQ(chdir(root_.c_str()), 0);
    std::string where = root_;
    // Both chains start in the same scratch folder; different letters keep the second mkdir from
    // meeting the first chain's folders.
    const char fill = c.readable ? 'r' : 'u';
    while (where.size() < c.length) {
      // The 1 is for the slash. With room for 201, taking 200 would leave a single byte for the
      // next slash and no name, so 100 is taken and the next round takes the remaining 100.
      size_t room = c.length - where.size() - 1;
      // A segment needs a "/" and one byte, so never leave a remainder of 1.
      size_t take = room <= 200 ? room : (room - 200 < 2 ? 100 : 200);
      std::string seg(take, fill);
      ASSERT_EQ(mkdir(seg.c_str(), 0755), 0) << std::strerror(errno);
      // Descending one short segment at a time means no call is handed the long full path.
      ASSERT_EQ(chdir(seg.c_str()), 0);
      where += "/" + seg;
    }
    ASSERT_EQ(where.size(), c.length);
    EXPECT_EQ(Str(GetCurrentDir()), c.readable ? where : "");
  }
}

TEST(SingleByteTest, AnsiPosTakesTheSoughtTextFirst) {
  struct Case {
    const char* sub;
    const char* text;
    int want;
  };
  const Case cases[] = {
      {"b", "abc", 2}, {"x", "abc", 0}, {"abc", "abc", 1},
      {"c", "abc", 3}, {"bc", "ab", 0}, {"abc", "b", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("sub='") + c.sub + "' text='" + c.text + "'");
    EXPECT_EQ(AnsiPos(c.sub, c.text), c.want);
    const char* found = AnsiStrPos(c.text, c.sub);
    // Compares addresses, not text: the result must point into c.text itself. "c" in "abc" is at
    // position 3, hence text + 2.
    EXPECT_EQ(found, c.want ? c.text + c.want - 1 : nullptr);
  }
}

}  // namespace
