// SPDX-License-Identifier: Apache-2.0
#include "checks/file_compare.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "file_tree.h"
#include "foundation/file_reader.h"
#include "tests/support/text.h"

namespace {

using filetree::Ask;
using filetree::FileTree;
using filetree::Str;
using Lines = std::vector<std::string>;

// A signed copy of the block size, so that offsets such as kBlock + 6 - 3 and the int64_t
// parameters below are computed in one type, with no unsigned wrap-around.
constexpr int64_t kBlock = static_cast<int64_t>(kFileReadBlock);

// The cast is required: isalnum is undefined for negative values other than EOF, which bytes from
// 0x80 up become where char is signed. An underscore is not a word character here, which the case
// "a_err_b" relies on.
bool IsWord(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// The 1-based position of the first occurrence of text in content that no
// letter or digit touches on either side (any occurrence without
// wholeWord), 0 when none.
double ReferencePosition(const std::string& content, const std::string& text, bool wholeWord) {
  // The search resumes one byte after a rejected candidate, not after its end, because a good
  // match may overlap it. For "a a" in "ba a a" the candidate at index 1 touches the b; the one at
  // index 3 overlaps it and is accepted, giving 4.
  for (size_t p = content.find(text); p != std::string::npos; p = content.find(text, p + 1)) {
    // The start and the end of the content count as free. Each bound is tested before the
    // neighbour is indexed, so no byte outside the content is read.
    const bool leftFree = p == 0 || !IsWord(content[p - 1]);
    const bool rightFree = p + text.size() == content.size() || !IsWord(content[p + text.size()]);
    // p counts from 0 and the result from 1, which keeps 0 available for "not found".
    if (!wholeWord || (leftFree && rightFree)) return static_cast<double>(p + 1);
  }
  return 0;
}

// Fixture for the comparison functions called directly. The files are written into the tree of the
// base class, and the functions get full paths from Path.
class CompareTest : public FileTree {
 protected:
  double Find(const std::string& content, const std::string& text, int caseSensitive,
              int wholeWord) {
    // Each call writes the same name again, so a loop over cases depends on File replacing the
    // earlier contents.
    File("haystack", content);
    // FindStrInFile may lower its text argument in place, so it gets a local String and the text
    // of the case stays unchanged for trace messages.
    String t = S(text);
    return FindStrInFile(Path("haystack").c_str(), t, caseSensitive, wholeWord);
  }
};

TEST_F(CompareTest, CompareFilesLooksAtTheCommonLength) {
  // Two blocks and one byte, so the last byte lies alone behind two full blocks. A difference
  // there shows only if the short remainder is compared too; the one at index kBlock is the first
  // byte of the second block.
  const std::string big(2 * kBlock + 1, 'q');
  std::string lastDiffers = big;
  lastDiffers.back() = 'r';
  std::string secondBlockDiffers = big;
  secondBlockDiffers[kBlock] = 'r';
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    // 1 means equal over the length of the shorter file, so a prefix and even an empty file count
    // as the same; 0 means that some byte within that length differs.
    int expected;
  } cases[] = {
      {"same", "hello", "hello", 1},
      {"differ", "hello", "hellp", 0},
      {"prefix", "hello", "hello world", 1},
      {"longer", "hello world", "hello", 1},
      {"empty", "", "anything", 1},
      {"large same", big, big, 1},
      {"last byte", big, lastDiffers, 0},
      {"second block", big, secondBlockDiffers, 0},
      {"prefix over blocks", big, big.substr(0, kBlock + 3), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File("a", c.a);
    File("b", c.b);
    EXPECT_EQ(CompareFiles(Path("a").c_str(), Path("b").c_str()), c.expected);
  }
}

TEST_F(CompareTest, CompareFilesFailures) {
  File("a", "x");
  Dir("folder");
  // The cases hold raw pointers into these three strings, so the strings must outlive the loop.
  // Pointers taken from temporaries would dangle once the table was built.
  const std::string a = Path("a");
  const std::string missing = Path("missing");
  const std::string folder = Path("folder");
  struct Case {
    const char* name;
    const char* first;
    const char* second;
  } cases[] = {
      {"empty first", "", a.c_str()},
      {"empty second", a.c_str(), ""},
      {"null", nullptr, a.c_str()},
      {"missing first", missing.c_str(), a.c_str()},
      {"missing second", a.c_str(), missing.c_str()},
      {"folder", a.c_str(), folder.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value -1 keeps a failure apart from 0, the answer for files that were read and differ.
    EXPECT_EQ(CompareFiles(c.first, c.second), -1);
  }
}

TEST_F(CompareTest, FindStrInFileFindsTheFirstOccurrence) {
  struct Case {
    // std::string and not const char*, because one case holds zero bytes and needs its explicit
    // length. In "a\0b\0c" the text "\0c" starts at index 3, so the expected position is 4.
    std::string content;
    std::string text;
    int caseSensitive;
    int wholeWord;
    double expected;
  } cases[] = {
      {"there is an error here", "error", 1, 0, 13},
      {"ERROR", "error", 1, 0, 0},
      {"ERROR", "error", 0, 0, 1},
      {"error", "ERROR", 0, 0, 1},
      {"abc", "bc", 1, 0, 2},
      {"ab", "abc", 1, 0, 0},  // longer than the file
      {std::string("a\0b\0c", 5), std::string("\0c", 2), 1, 0, 4},
      {"error", "err", 1, 1, 0},
      {"err: ok", "err", 1, 1, 1},
      {"xerr", "err", 1, 1, 0},
      {"err9", "err", 1, 1, 0},
      {"error err", "err", 1, 1, 7},  // the search goes on after a rejection
      {"a_err_b", "err", 1, 1, 3},    // only letters and digits join words
      {"ERRor Err.", "err", 0, 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "' in '" + c.content + "' cs " + std::to_string(c.caseSensitive) +
                 " ww " + std::to_string(c.wholeWord));
    // Positions are returned as double. Whole numbers of this size are exact in a double, so plain
    // equality is enough and no tolerance is needed.
    EXPECT_EQ(Find(c.content, c.text, c.caseSensitive, c.wholeWord), c.expected);
  }
}

// The first read fills len + kBlock bytes; the cases put a match across, or
// a word against, that end.
TEST_F(CompareTest, FindStrInFileAcrossReads) {
  // Builds a file of dots with the piece laid over it at offset. Dots are neither letters nor
  // digits, so only the piece itself decides whether a word is free. The size must cover offset
  // plus piece, since replace would otherwise lengthen the string.
  const auto at = [](int64_t offset, const std::string& piece, int64_t size) {
    std::string s(static_cast<size_t>(size), '.');
    s.replace(static_cast<size_t>(offset), piece.size(), piece);
    return s;
  };
  // A 3-byte text at end3 - 3 has its last byte at the end of the first read, so its right
  // neighbour is known only after the next read or at the end of the file.
  const int64_t end3 = kBlock + 3;  // where the first read ends for a 3-byte text
  // The 6-byte needle starts at kBlock + 3 while its first read ends at kBlock + 6: three bytes
  // fall on each side, and the position is kBlock + 4. In "error err" placed at end3 - 3, the
  // first err is rejected and the second starts 6 bytes on, at end3 + 3, hence position end3 + 4.
  struct Case {
    const char* name;
    std::string content;
    std::string text;
    int caseSensitive;
    int wholeWord;
    double expected;
  } cases[] = {
      {"straddles", at(kBlock + 6 - 3, "needle", 3 * kBlock), "needle", 1, 0,
       static_cast<double>(kBlock + 4)},
      {"straddles, any case", at(kBlock + 6 - 3, "NEEDLE", 3 * kBlock), "needle", 0, 0,
       static_cast<double>(kBlock + 4)},
      {"in a later read", at(2 * kBlock + 100, "needle", 3 * kBlock), "needle", 1, 0,
       static_cast<double>(2 * kBlock + 101)},
      {"word goes on after the read", at(end3 - 3, "error", 2 * kBlock), "err", 1, 1, 0},
      {"word ends with the read", at(end3 - 3, "err ", 2 * kBlock), "err", 1, 1,
       static_cast<double>(end3 - 2)},
      {"word began before the read", at(end3 - 4, "xerr ", 2 * kBlock), "err", 1, 1, 0},
      {"word at the end of the file", at(end3 - 3, "err", end3), "err", 1, 1,
       static_cast<double>(end3 - 2)},
      {"word after a rejected one", at(end3 - 3, "error err", 2 * kBlock), "err", 1, 1,
       static_cast<double>(end3 + 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(c.content, c.text, c.caseSensitive, c.wholeWord), c.expected);
  }
}

TEST_F(CompareTest, FindStrInFileAgreesWithAPlainSearch) {
  // The fixed seed produces the same rounds on every run, so the round number in the trace is
  // enough to repeat a failure.
  std::mt19937 gen(5);
  for (int round = 0; round < 40; ++round) {
    // Every fourth round draws a size of up to three blocks so that reads are crossed; the others
    // stay within 64 bytes, where matches at the very start or end of the file are frequent.
    const size_t size = 1 + gen() % static_cast<size_t>(round % 4 == 0 ? 3 * kBlock : 64);
    std::string content(size, 'a');
    // Half of the draws give a, the rest b or a space in equal parts. Such a small alphabet yields
    // many near matches and many word boundaries.
    for (char& ch : content) ch = "ab a"[gen() % 4];
    std::string text;
    const size_t len = 1 + gen() % 6;
    // About half of the texts are cut from the content, so they surely occur, though wholeWord may
    // still reject them. The test size >= len comes first because size - len + 1 is unsigned and
    // would wrap for a text longer than the file.
    if (gen() % 2 && size >= len) {
      text = content.substr(gen() % (size - len + 1), len);
    } else {
      for (size_t i = 0; i < len; ++i) text += "ab"[gen() % 2];
    }
    const int wholeWord = static_cast<int>(gen() % 2);
    SCOPED_TRACE("round " + std::to_string(round) + " text '" + text + "' size " +
                 std::to_string(size) + " ww " + std::to_string(wholeWord));
    // The search is case-sensitive in every round because ReferencePosition compares bytes
    // exactly.
    EXPECT_EQ(Find(content, text, 1, wholeWord), ReferencePosition(content, text, wholeWord != 0));
  }
}

// Every byte starts a candidate that its neighbours reject; going back to
// the byte after each one would read the long text again for every byte of
// the file, so these searches would not end in any useful time.
TEST_F(CompareTest, FindStrInFileWholeWordInARepetitiveFile) {
  // With 64 KiB of text against 8 MiB of the same letter, the run holds more than eight million
  // candidates. In "free at the end" the word starts after the run and one space, at index
  // run.size() + 1, so the position is run.size() + 2.
  const std::string word(64 * 1024, 'a');
  const std::string run(8 * 1024 * 1024, 'a');
  struct Case {
    const char* name;
    std::string content;
    double expected;
  } cases[] = {
      {"never free", run, 0},
      {"free at the end", run + " " + word, static_cast<double>(run.size() + 2)},
      {"free at the start", word + " " + run, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(c.content, word, 1, 1), c.expected);
  }
}

TEST_F(CompareTest, FindStrInFileLowersTheTextInPlace) {
  File("f", "x");
  // The change reaches the caller's string even though the text is not in the file. A caller that
  // needs the original spelling after a search in any case has to keep its own copy.
  String text("MiXeD");
  FindStrInFile(Path("f").c_str(), text, 0, 0);
  EXPECT_EQ(Str(text), "mixed");
  String kept("MiXeD");
  FindStrInFile(Path("f").c_str(), kept, 1, 0);
  EXPECT_EQ(Str(kept), "MiXeD");
}

TEST_F(CompareTest, FindStrInFileFailures) {
  File("f", "some text");
  Dir("folder");
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  } cases[] = {
      {"empty text", Path("f"), ""},
      {"empty path", "", "text"},
      {"missing", Path("missing"), "text"},
      {"folder", Path("folder"), "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    String text(c.text.c_str());
    // An empty text is a failure here and not a match at position 1, unlike an empty contained
    // file in FindFileInFile. Plain absence would be 0.
    EXPECT_EQ(FindStrInFile(c.path.c_str(), text, 1, 0), -1);
  }
}

TEST_F(CompareTest, FindFileInFile) {
  File("container", "the quick brown fox");
  File("fox", "brown fox");
  File("cat", "brown cat");
  File("empty", "");
  struct Case {
    const char* contained;
    const char* container;
    bool found;
  } cases[] = {
      {"fox", "container", true},       {"cat", "container", false}, {"empty", "container", true},
      {"empty", "missing", true},  // an empty file is in every file
      {"container", "container", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.contained) + " in " + c.container);
    // The container is the first argument of the call although the table names the contained file
    // first. Any position above 0 counts as found, which turns both 0 and -1 into false.
    EXPECT_EQ(FindFileInFile(Path(c.container).c_str(), Path(c.contained).c_str()) > 0, c.found);
  }
  EXPECT_EQ(FindFileInFile(Path("container").c_str(), Path("missing").c_str()), -1);
  // A missing container is reported only when there is something to look for: with the empty file
  // the same container gave a match above.
  EXPECT_EQ(FindFileInFile(Path("missing").c_str(), Path("fox").c_str()), -1);
  EXPECT_EQ(FindFileInFile(Path("container").c_str(), ""), -1);
}

TEST_F(CompareTest, FindFileInFileTakesUpToEightMebibytes) {
  // The closing z differs from the filler, so a match is confirmed only by its last byte. Behind
  // the four bytes of "head" the contents start at index 4, hence the position 5.
  std::string limit(static_cast<size_t>(kMaxContainedFileSize), 'm');
  limit.back() = 'z';
  File("limit", limit);
  File("over", limit + "z");
  File("container", "head" + limit + "tail");
  EXPECT_EQ(FindFileInFile(Path("container").c_str(), Path("limit").c_str()), 5);
  // One byte more gives -1 and not 0, which shows that the size is refused and the file is not
  // merely searched for in vain.
  EXPECT_EQ(FindFileInFile(Path("container").c_str(), Path("over").c_str()), -1);
}

// a and b hold the same text, b dated otherwise; c is a prefix of a; d
// differs; mac/ holds a copy of a as its only file.
class CompareHandlerTest : public FileTree {
 protected:
  void SetUp() override {
    // The base class has to set up the tree first, since File and Dir below create their entries
    // in it.
    FileTree::SetUp();
    File("a", "hello world", 1000);
    File("b", "hello world", 2000);
    File("a2", "hello world", 1000);
    File("c", "hello", 1000);
    File("d", "jello world", 1000);
    File("w", "world");
    File("empty", "");
    Dir("folder");
    Dir("mac");
    // With a single file in the folder, %newestfile% can resolve to nothing else, whatever the
    // times are.
    File("mac/only", "hello world", 1000);
  }
  // Parameters from position 1 on; positions past the given ones are empty,
  // and `at` sets single positions (1-based).
  std::vector<std::string> P(std::vector<std::string> params,
                             const std::vector<std::pair<int, std::string>>& at = {}) {
    for (const auto& [pos, value] : at) {
      // The list grows before the write, and the gap is filled with empty strings. Six parameters
      // with positions 12 and 13 set become 13 entries, of which 7 to 11 are empty.
      if (params.size() < static_cast<size_t>(pos)) params.resize(static_cast<size_t>(pos));
      params[static_cast<size_t>(pos - 1)] = value;
    }
    return params;
  }
};

// The first parameter selects the mode. Mode 1 compares two files, with positions 4, 5 and 6
// switching on times, sizes and contents; if none is on, any two existing files count as the same.
// Mode 2 looks for the second file inside the first. Mode 3 looks for a text, with case
// sensitivity at 4 and whole word at 5. A search without a match is still a 200, with value 0.
TEST_F(CompareHandlerTest, AnswersEachMode) {
  const std::string a = Path("a");
  // The macro is expanded only if the position that belongs to the mode is "1": 9 in mode 2, 11 in
  // mode 3, 12 in mode 4, and 12 with 13 for the two paths of mode 1.
  const std::string mac = Path("mac/%newestfile%");
  struct Case {
    const char* name;
    std::vector<std::string> params;
    Lines expected;
  } cases[] = {
      {"same contents", P({"1", a, Path("b"), "0", "0", "1"}), {"200", "1"}},
      {"prefix counts as same", P({"1", a, Path("c"), "0", "0", "1"}), {"200", "1"}},
      {"sizes tell a prefix", P({"1", a, Path("c"), "0", "1", "1"}), {"200", "0"}},
      {"contents differ", P({"1", a, Path("d"), "0", "0", "1"}), {"200", "0"}},
      {"nothing compared", P({"1", a, Path("d"), "0", "0", "0"}), {"200", "1"}},
      {"times differ", P({"1", a, Path("b"), "1", "0", "0"}), {"200", "0"}},
      {"times, sizes, contents", P({"1", a, Path("a2"), "1", "1", "1"}), {"200", "1"}},
      {"macros 12 and 13", P({"1", mac, mac, "1", "1", "1"}, {{12, "1"}, {13, "1"}}), {"200", "1"}},
      {"contained", P({"2", a, Path("w")}), {"200", "1"}},
      {"not contained", P({"2", Path("w"), a}), {"200", "0"}},
      {"empty is contained", P({"2", a, Path("empty")}), {"200", "1"}},
      {"macro 9", P({"2", mac, Path("w")}, {{9, "1"}}), {"200", "1"}},
      {"text, any case", P({"3", a, "WORLD", "0"}), {"200", "1"}},
      {"text, case-sensitive", P({"3", a, "WORLD", "1"}), {"200", "0"}},
      {"text, whole word", P({"3", a, "wor", "0", "1"}), {"200", "0"}},
      {"text trimmed", P({"3", a, "  world  ", "1", "1"}), {"200", "1"}},
      {"macro 11", P({"3", mac, "hello"}, {{11, "1"}}), {"200", "1"}},
      {"empty text", P({"3", a, "", "1"}), {"301", "I/O Error"}},
      {"mode 4", P({"4", a}), {"501", "Wrong parameter"}},
      {"mode 4, macro 12", P({"4", mac}, {{12, "1"}}), {"501", "Wrong parameter"}},
      {"mode x", P({"x", a}), {"501", "Wrong parameter"}},
      {"no mode", P({"", a}), {"501", "Wrong parameter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(ProcessTest_FileCompare, c.params), c.expected);
  }
}

// Existence is answered ahead of the mode: mode x gives 301 for a missing file but 501 for one
// that exists. A folder does not count as a file.
TEST_F(CompareHandlerTest, AMissingFileLeavesTheFirstAnswer) {
  const std::string a = Path("a");
  const std::string missing = Path("missing");
  // Left unexpanded, this path names a file literally called %newestfile%, which mac does not
  // hold. The macro cases switch on positions of other modes or paths, so an expansion by the
  // wrong flag would change the answer.
  const std::string mac = Path("mac/%newestfile%");
  const Lines absent = {"301", "File doesn`t exist"};
  struct Case {
    const char* name;
    std::vector<std::string> params;
  } cases[] = {
      {"mode 1, first", P({"1", missing, a, "1", "1", "1"})},
      {"mode 1, second", P({"1", a, missing, "1", "1", "1"})},
      {"mode 1, a folder", P({"1", a, Path("folder")})},
      {"mode 2, first", P({"2", missing, a})},
      {"mode 2, second", P({"2", a, missing})},
      {"mode 2, never expands the second", P({"2", a, mac}, {{9, "1"}, {13, "1"}})},
      {"mode 3", P({"3", missing, "text"})},
      {"mode 4", P({"4", missing})},
      {"mode x", P({"x", missing})},
      {"mode 1, macro without its flag", P({"1", mac, a}, {{9, "1"}, {11, "1"}})},
      {"mode 4, macro without its flag", P({"4", mac}, {{9, "1"}, {11, "1"}, {13, "1"}})},
      {"mode x never expands", P({"x", mac}, {{9, "1"}, {11, "1"}, {12, "1"}, {13, "1"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(ProcessTest_FileCompare, c.params), absent);
  }
}

TEST_F(CompareHandlerTest, LimitsTheContainedFileToEightMebibytes) {
  File("limit", std::string(static_cast<size_t>(kMaxContainedFileSize), 'm'));
  File("over", std::string(static_cast<size_t>(kMaxContainedFileSize) + 1, 'm'));
  // A contained file of exactly the limit is accepted and looked for. It is far longer than the 11
  // bytes of a, so the answer is a plain 0.
  EXPECT_EQ(Ask(ProcessTest_FileCompare, {"2", Path("a"), Path("limit")}), (Lines{"200", "0"}));
  EXPECT_EQ(Ask(ProcessTest_FileCompare, {"2", Path("a"), Path("over")}),
            (Lines{"301", "The size of the second file cannot exceed 8Mb"}));
}

TEST_F(CompareHandlerTest, RefusesWhenTheSettingIsOff) {
  // Comparing a file with itself would otherwise succeed, so the 600 can come only from the
  // setting.
  OXASettings.Update([](TOXASettings& s) { s.comparefiles = 0; });
  EXPECT_EQ(Ask(ProcessTest_FileCompare, {"1", Path("a"), Path("a")}),
            (Lines{"600", "test is not allowed"}));
}

}  // namespace
