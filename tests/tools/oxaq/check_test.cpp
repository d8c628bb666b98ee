// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/reply.h"

namespace {

CheckThresholds Limits(const char* warning, const char* critical) {
  CheckThresholds t;
  std::string reason;
  if (warning) {
    EXPECT_TRUE(ParseThresholdRange(warning, t.warning, reason));
  }
  if (critical) {
    EXPECT_TRUE(ParseThresholdRange(critical, t.critical, reason));
  }
  return t;
}

struct Case {
  const char* command;
  Reply reply;
  const char* warning;
  const char* critical;
  int status;
  const char* line;
};

TEST(CheckTest, VerdictsAndStatusLines) {
  const Case cases[] = {
      {"TEST-CPU", MakeReply("200", {"12.5000"}), "80", "90", kPluginOk,
       "OXA TEST-CPU OK - cpu 12.5000% | 'cpu'=12.5000%;80;90;0;100"},
      {"TEST-CPU", MakeReply("200", {"85.0000"}), "80", "90", kPluginWarning,
       "OXA TEST-CPU WARNING - cpu 85.0000% | 'cpu'=85.0000%;80;90;0;100"},
      {"TEST-CPU", MakeReply("200", {"95.0000"}), "80", "90", kPluginCritical,
       "OXA TEST-CPU CRITICAL - cpu 95.0000% | 'cpu'=95.0000%;80;90;0;100"},
      // Fewer processes than one is critical; no thresholds, no alert.
      {"TEST-Process", MakeReply("200", {"0"}), nullptr, "1:", kPluginCritical,
       "OXA TEST-Process CRITICAL - processes 0 | 'processes'=0;;1:;0"},
      {"TEST-Process", MakeReply("200", {"3"}), nullptr, nullptr, kPluginOk,
       "OXA TEST-Process OK - processes 3 | 'processes'=3;;;0"},
      {"TEST-FolderSize", MakeReply("200", {"  1024"}), "@1000:2000", nullptr, kPluginWarning,
       "OXA TEST-FolderSize WARNING - size 1024B | 'size'=1024B;@1000:2000;;0"},
      {"TEST-TCP", MakeReply("200", {"12", ""}), "100", "1000", kPluginOk,
       "OXA TEST-TCP OK - time 12ms | 'time'=12ms;100;1000;0"},
      // The test's own failures.
      {"TEST-TCP", MakeReply("301", {"Connection refused", "-6"}), nullptr, nullptr,
       kPluginCritical, "OXA TEST-TCP CRITICAL - 301 Connection refused (error_code -6)"},
      {"TEST-FileExists", MakeReply("301", {"no such file or acess denied"}), nullptr, nullptr,
       kPluginCritical, "OXA TEST-FileExists CRITICAL - 301 no such file or acess denied"},
      // A test that cannot be carried out, or is refused, is unknown.
      {"TEST-Process", MakeReply("301", {"ProcCnt script doesn't exist"}), nullptr, nullptr,
       kPluginUnknown, "OXA TEST-Process UNKNOWN - 301 ProcCnt script doesn't exist"},
      {"TEST-FileExists", MakeReply("600", {"test is not allowed"}), nullptr, nullptr,
       kPluginUnknown, "OXA TEST-FileExists UNKNOWN - 600 test is not allowed"},
      {"TEST-CPU", MakeReply("200", {"busy"}), nullptr, nullptr, kPluginUnknown,
       "OXA TEST-CPU UNKNOWN - the reply holds no usage"},
      // Without a figure, "200" is all there is to judge; "|" would start perfdata.
      {"GetInfo", MakeReply("200", {"AgentName=a|b"}), nullptr, nullptr, kPluginOk,
       "OXA GetInfo OK - AgentName=a/b"},
      // The monitoring server keeps status lines: the password stays out of them.
      {"GetSettings", MakeReply("200", {"Port=1055", "Password=TopSecret9", "IPFiltering=0"}),
       nullptr, nullptr, kPluginOk,
       "OXA GetSettings OK - Port=1055, Password=********, IPFiltering=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const CheckOutcome out = JudgeReply(c.command, FindCommandReference(c.command), c.reply,
                                        Limits(c.warning, c.critical));
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.line, c.line);
  }
}

TEST(CheckTest, LogMatches) {
  const CommandReference& ref = *FindCommandReference("TEST-TextLog");
  CheckOutcome out = JudgeMatches("TEST-TextLog", ref, 0, "", true, Limits(nullptr, "0"));
  EXPECT_EQ(out.status, kPluginOk);
  EXPECT_NE(out.line.find("first look"), std::string::npos);
  out = JudgeMatches("TEST-TextLog", ref, 2, "disk%0D%0Afull | now", false, Limits("0", "5"));
  EXPECT_EQ(out.status, kPluginWarning);
  EXPECT_EQ(out.line,
            "OXA TEST-TextLog WARNING - 2 matching lines, last: disk  full / now | "
            "'matches'=2;0;5;0");
}

}  // namespace
