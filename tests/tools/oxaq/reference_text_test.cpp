// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/reference_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/text.h"

namespace {

// The part of text from the line begin up to and including the line end.
std::string Generated(const std::string& text, const std::string& begin, const std::string& end) {
  const size_t from = text.find(begin);
  const size_t to = text.find(end, from == std::string::npos ? 0 : from);
  if (from == std::string::npos || to == std::string::npos) return "(markers missing)";
  return text.substr(from, to + end.size() + 1 - from);
}

// The committed documents carry what the reference says; after a change to
// the reference, tools/update-reference.sh brings them up to date.
TEST(ReferenceTextTest, CommittedDocumentsMatchTheReference) {
  const std::string man = ReadAll(std::string(OXA_SOURCE_DIR) + "/man/oxa-commands.7");
  EXPECT_TRUE(Generated(man, kManBegin, kManEnd) == ManReference())
      << "man/oxa-commands.7 is out of date: run tools/update-reference.sh";
  const std::string readme = ReadAll(std::string(OXA_SOURCE_DIR) + "/README.md");
  EXPECT_TRUE(Generated(readme, kReadmeBegin, kReadmeEnd) == ReadmeReference())
      << "README.md is out of date: run tools/update-reference.sh";
}

TEST(ReferenceTextTest, EveryCommandIsListedAndHelped) {
  const std::string list = CommandList();
  const std::string man = ManReference();
  for (const CommandReference& ref : CommandReferences()) {
    SCOPED_TRACE(ref.name);
    EXPECT_NE(list.find(std::string("  ") + ref.name + " "), std::string::npos);
    const std::string help = CommandHelp(ref);
    EXPECT_EQ(help.rfind(std::string(ref.name) + ": ", 0), 0u);
    for (const ParamInfo& p : ref.params) {
      if (!ref.repeated) {
        EXPECT_NE(help.find(std::string(" ") + p.name + " "), std::string::npos);
      }
    }
    for (const FieldInfo& f : ref.fields) {
      EXPECT_NE(help.find(f.name), std::string::npos);
    }
  }
  // troff: minus signs escaped, no line starting with a stray control character.
  EXPECT_NE(man.find(".SS TEST\\-TextLog\n"), std::string::npos);
  EXPECT_EQ(man.find("\n'"), std::string::npos);
}

}  // namespace
