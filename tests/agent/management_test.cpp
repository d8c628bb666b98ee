// SPDX-License-Identifier: Apache-2.0
#include "agent/management.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/settings.h"
#include "tests/support/handlers.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

// A configuration file loaded into the settings in force, as at start-up.
class ManagementHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    WriteFile(scratch_.Path("oxa"), "#!/bin/sh\n");
    Reset();
  }
  void TearDown() override { OXASettings.Publish(TOXASettings()); }

  void Reset() {
    WriteFile(cfg(), "oxapath=" + scratch_.Path("oxa") + "\npassword=secret\nport=1055\n" +
                         "comment=old\ntmpdir=" + scratch_.path() + "\n");
    TOXASettings s;
    std::strncpy(s.cfgfile, cfg().c_str(), sizeof s.cfgfile - 1);
    OXASettings.Publish(s);
    String msg;
    ASSERT_EQ(LoadOptions(msg), 1) << Str(msg);
  }

  std::string cfg() const { return scratch_.Path("oxa.cfg"); }

  static std::string Value(const TOXASettings& s, const char* key) {
    const SettingKey* row = FindConfigKey(key);
    return row->type == SettingType::Text ? Str(s.*row->text) : std::to_string(s.*row->number);
  }

  ScratchDir scratch_{"management_test"};
};

struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> reply;           // result code, then its text
  std::map<std::string, std::string> held;  // configuration key -> value in force afterwards
};

TEST_F(ManagementHandlerTest, SetSettingsRejectsAPasswordThatWouldLockTheServerOut) {
  const Case cases[] = {
      {"empty",
       {"Comment=changed", "Password="},
       {"300", "Empty password refused, settings not changed"},
       {}},
      {"blanks only",
       {"Password= \t "},
       {"300", "Empty password refused, settings not changed"},
       {}},
      {"emptied by a later line",
       {"Password=new", "Password="},
       {"300", "Empty password refused, settings not changed"},
       {}},
      {"carriage return",
       {"Comment=changed", "Password=a\rb"},
       {"300", "Password with a line break refused, settings not changed"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const TSettingsHolder::Snapshot before = OXASettings.Get();
    const std::string file = ReadAll(cfg());
    EXPECT_EQ(Ask(SetAgentSettings, c.lines), c.reply);
    EXPECT_EQ(OXASettings.Get(), before) << "nothing may change";
    EXPECT_EQ(ReadAll(cfg()), file);
  }
}

TEST_F(ManagementHandlerTest, SetSettingsHoldsWhatAReloadOfTheSavedFileGives) {
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"a later password wins", {"Password=", "Password=new"}, {"200"}, {{"password", "new"}}},
      {"NUL inside the name",
       {"Password" + nul + "x=foo", "Comment=applied"},
       {"300", "Line 1 holds a NUL byte and was skipped"},
       {{"password", "secret"}, {"comment", "applied"}}},
      {"NUL inside the value",
       {"TCP=0", "Comment=a" + nul + "b"},
       {"300", "Line 2 holds a NUL byte and was skipped"},
       {{"comment", "old"}, {"tcp", "0"}}},
      {"NUL at the end",
       {"Comment=x" + nul},
       {"300", "Line 1 holds a NUL byte and was skipped"},
       {{"comment", "old"}}},
      {"line breaks in a text", {"Comment=a\rb\r\rc"}, {"200"}, {{"comment", "a b  c"}}},
      {"line feed in the filter list",
       {"IPFilterAddr=10.0.0.1%0A10.0.0.2", "IPFilterMarks=11"},
       {"200"},
       {{"filterlist", "10.0.0.1\r\n10.0.0.2"}}},
      {"time-out 0", {"Timeout=0"}, {"200"}, {{"timeout", "4000"}}},
      {"refusals are listed together",
       {"Port=x\ry", "Comment=new", "Port=0" + nul},
       {"300",
        "Invalid port number (x?y), port not changed; Line 3 holds a NUL byte and was "
        "skipped"},
       {{"port", "1055"}, {"comment", "new"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const std::vector<std::string> reply = Ask(SetAgentSettings, c.lines);
    EXPECT_EQ(reply, c.reply);
    const TOXASettings held = *OXASettings.Get();
    for (const auto& [key, value] : c.held) EXPECT_EQ(Value(held, key.c_str()), value) << key;
    const std::string file = ReadAll(cfg());
    EXPECT_EQ(file.find('\0'), std::string::npos) << "a NUL byte reached the file";

    String msg;
    ASSERT_EQ(LoadOptions(msg), 1) << Str(msg);
    for (int i = 0; i < kSettingKeyCount; ++i) {
      const char* key = kSettingKeys[i].key;
      if (key == nullptr || std::strcmp(key, "port") == 0) continue;
      EXPECT_EQ(Value(*OXASettings.Get(), key), Value(held, key)) << key << " changed on reload";
    }
  }
}

TEST_F(ManagementHandlerTest, GetInfoCarriesNoRawCarriageReturnFromAComment) {
  ASSERT_EQ(Ask(SetAgentSettings, {"Comment=first\rsecond"}), std::vector<std::string>{"200"});
  const std::string info = Call(GetAgentStatus, {});
  EXPECT_EQ(info.find('\r'), std::string::npos);
  EXPECT_NE(info.find("\nComment=first second\n"), std::string::npos) << info;
}

}  // namespace
