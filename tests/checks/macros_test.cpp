// SPDX-License-Identifier: Apache-2.0
#include "checks/macros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_tree.h"

namespace {

using filetree::FileTree;
using filetree::Str;

// Index of name in the directory order of folder, or -1.
int OrderOf(const std::string& folder, const std::string& name) {
  const std::vector<std::string> order = filetree::DirectoryOrder(folder);
  const auto it = std::find(order.begin(), order.end(), name);
  return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

// A tree with known modification times:
//   logs/    app1.log 1000, app2.log 3000, app3.log 2000, sub/ 8000,
//            newer -> app1.log (a link dated 9000)
//   data/    old/ 100 {o1 5, o2 6}, mid/ 500 {m1 1}, new/ 900 {n1 10, n2 20}, f 7000
//   hidden/  .secret 7000, visible 6000
//   pre/app/ z 1
//   empty/   onlydirs/ {d/}
class MacrosTest : public FileTree {
 protected:
  void SetUp() override {
    FileTree::SetUp();
    Dir("logs");
    File("logs/app1.log", "1", 1000);
    File("logs/app2.log", "2", 3000);
    File("logs/app3.log", "3", 2000);
    Dir("logs/sub", 8000);
    Link("logs/newer", "app1.log", 9000);
    Dir("data");
    Dir("data/old");
    File("data/old/o1", "", 5);
    File("data/old/o2", "", 6);
    Dir("data/mid");
    File("data/mid/m1", "", 1);
    Dir("data/new");
    File("data/new/n1", "", 10);
    File("data/new/n2", "", 20);
    SetTime("data/old", 100);
    SetTime("data/mid", 500);
    SetTime("data/new", 900);
    File("data/f", "", 7000);
    Dir("hidden");
    File("hidden/.secret", "", 7000);
    File("hidden/visible", "", 6000);
    Dir("pre");
    Dir("pre/app");
    File("pre/app/z", "", 1);
    Dir("empty");
    Dir("onlydirs");
    Dir("onlydirs/d");
  }

  std::string Expand(const std::string& rel) {
    return Str(GetFileUsingSpecialMacros(String(Path(rel).c_str())));
  }
};

TEST_F(MacrosTest, ResolvesEachMacroInItsFolder) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"logs/%newestfile%", "logs/app2.log"},
      {"logs/%oldestfile%", "logs/app1.log"},
      {"logs/%NewestFile%.bak", "logs/app2.log.bak"},
      {"LOGS/../logs/%OLDESTFILE%", "LOGS/../logs/app1.log"},
      {"data/%newestfolder%", "data/new"},
      {"data/%OldestFolder%/x", "data/old/x"},
      {"data/%newestfolder%/%oldestfile%", "data/new/n1"},
      {"data/%oldestfolder%/%newestfile%", "data/old/o2"},
      {"hidden/%newestfile%", "hidden/.secret"},
      {"hidden/%oldestfile%", "hidden/visible"},
      {"pre/app%newestfile%", "pre/appz"},
      {"logs/app1.log", "logs/app1.log"},
  };
  ASSERT_EQ(mkdir(Path("LOGS").c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Expand(c.path), Path(c.expected));
  }
}

TEST_F(MacrosTest, GivesThePathBackWhenAnyMacroCannotBeResolved) {
  const char* cases[] = {
      "empty/%newestfile%",              // no entry at all
      "onlydirs/%oldestfile%",           // sub-folders only, for a file macro
      "pre/app/%newestfolder%",          // files only, for a folder macro
      "missing/%newestfile%",            // no such folder
      "logs/%newestfile%/%newestfile%",  // the first resolves to a file
      "data/%newestfolder%/x/%oldestfile%",
  };
  for (const char* rel : cases) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(Expand(rel), Path(rel));
  }
}

TEST_F(MacrosTest, AMacroAtTheStartSearchesTheWorkingDirectory) {
  filetree::InFolder(Path("logs"), [] {
    EXPECT_EQ(Str(GetFileUsingSpecialMacros(String("%newestfile%"))), "app2.log");
    EXPECT_EQ(Str(GetFileUsingSpecialMacros(String("%newestfolder%/"))), "sub/");
  });
}

TEST_F(MacrosTest, TiesKeepTheEntryMetFirst) {
  Dir("ties");
  for (const char* name : {"t1", "t2", "t3", "t4"}) File(std::string("ties/") + name, "", 4242);
  const std::vector<std::string> order = filetree::DirectoryOrder(Path("ties"));
  std::string first;
  for (const std::string& name : order) {
    if (name[0] == 't') {
      first = name;
      break;
    }
  }
  EXPECT_EQ(Expand("ties/%newestfile%"), Path("ties/" + first));
  EXPECT_EQ(Expand("ties/%oldestfile%"), Path("ties/" + first));
}

TEST_F(MacrosTest, AnEntryDatedZeroCountsAsNoChoiceYet) {
  Dir("zero");
  File("zero/z0", "", 0);
  File("zero/z1", "", 50);
  // Whichever of the two comes second replaces the first: a best time of 0
  // means nothing has been chosen, and z0 is older than z1.
  const bool z0First = OrderOf(Path("zero"), "z0") < OrderOf(Path("zero"), "z1");
  EXPECT_EQ(Expand("zero/%oldestfile%"), Path(z0First ? "zero/z1" : "zero/z0"));
  EXPECT_EQ(Expand("zero/%newestfile%"), Path("zero/z1"));
}

TEST_F(MacrosTest, AnUnreadableFolderGivesThePathBack) {
  Mode("logs", 0700);
  const std::string path = Path("logs/%newestfile%");
  EXPECT_EQ(filetree::RunUnprivileged(
                [&] { return Str(GetFileUsingSpecialMacros(String(path.c_str()))); }),
            path);
}

TEST_F(MacrosTest, PathParameterExpandsOnlyWhenItsFlagIsExactlyOne) {
  const std::string path = Path("logs/%newestfile%");
  const QVRequest params = filetree::Params({"  " + path + "  ", "1", "yes", " 1 "});
  EXPECT_EQ(Str(GetPathParam(params, 1, 2)), Path("logs/app2.log"));
  EXPECT_EQ(Str(GetPathParam(params, 1, 4)), Path("logs/app2.log"));  // trimmed
  EXPECT_EQ(Str(GetPathParam(params, 1, 3)), path);
  EXPECT_EQ(Str(GetPathParam(params, 1, 5)), path);
  EXPECT_EQ(Str(GetPathParam(params, 1, 0)), path);
}

}  // namespace
