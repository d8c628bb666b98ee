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

struct FactCase {
  const char* command;
  Reply reply;
  const char* warning;
  const char* critical;
  std::vector<std::string> request;
  double elapsed_s;
  int status;
  const char* line;
};

// What the plugin users of check_disk, check_tcp and the core expect: shares
// and sizes with units, a maximum where the reply has one, the measured time
// in seconds, the host and port of a failure, GetInfo's counters as data.
TEST(CheckTest, SharesTimesAndCounters) {
  const Reply unc = MakeReply("200", {"10000", "5000", "1500"});
  const std::vector<std::string> tcp = {"127.0.0.1", "8080", "0", "", "0"};
  const FactCase cases[] = {
      {"TEST-UNC",
       unc,
       "20%",
       "10%",
       {},
       -1,
       kPluginWarning,
       "OXA TEST-UNC WARNING - available 1500B (15.0% of 10000B) | "
       "'available'=1500B;2000:;1000:;0;10000"},
      {"TEST-UNC",
       unc,
       "10%",
       "5%",
       {},
       -1,
       kPluginOk,
       "OXA TEST-UNC OK - available 1500B (15.0% of 10000B) | "
       "'available'=1500B;1000:;500:;0;10000"},
      {"TEST-UNC",
       unc,
       "2KB:",
       "1KiB:",
       {},
       -1,
       kPluginWarning,
       "OXA TEST-UNC WARNING - available 1500B (15.0% of 10000B) | "
       "'available'=1500B;2000:;1024:;0;10000"},
      {"TEST-UNC",
       unc,
       "@0:20%",
       nullptr,
       {},
       -1,
       kPluginWarning,
       "OXA TEST-UNC WARNING - available 1500B (15.0% of 10000B) | "
       "'available'=1500B;@2000;;0;10000"},
      // A plain range keeps its meaning: bytes, alert outside 0..N.
      {"TEST-UNC",
       unc,
       "1000",
       nullptr,
       {},
       -1,
       kPluginWarning,
       "OXA TEST-UNC WARNING - available 1500B (15.0% of 10000B) | "
       "'available'=1500B;1000;;0;10000"},
      {"TEST-UNC",
       MakeReply("200", {"0", "0", "0"}),
       "20%",
       nullptr,
       {},
       -1,
       kPluginUnknown,
       "OXA TEST-UNC UNKNOWN - the reply holds no total to take a share of"},
      {"TEST-FolderSize",
       MakeReply("200", {"3000000"}),
       "1MiB",
       "1GB",
       {},
       -1,
       kPluginWarning,
       "OXA TEST-FolderSize WARNING - size 3000000B | 'size'=3000000B;1048576;1000000000;0"},
      {"TEST-TCP", MakeReply("200", {"0", ""}), "0.5", "1", tcp, 0.000412, kPluginOk,
       "OXA TEST-TCP OK - 0.000412 second response time on 127.0.0.1 port 8080 | "
       "'time'=0.000412s;0.5;1;0.000000"},
      {"TEST-TCP", MakeReply("200", {"1200", ""}), "0.5", "1", tcp, 1.2034567, kPluginCritical,
       "OXA TEST-TCP CRITICAL - 1.203457 second response time on 127.0.0.1 port 8080 | "
       "'time'=1.203457s;0.5;1;0.000000"},
      {"TEST-UDP",
       MakeReply("200", {"3", "pong"}),
       "0.002",
       nullptr,
       {"127.0.0.1", "53", "1000", "1", "x", "0"},
       0.0031,
       kPluginWarning,
       "OXA TEST-UDP WARNING - 0.003100 second response time on 127.0.0.1 port 53 | "
       "'time'=0.003100s;0.002;;0.000000"},
      {"TEST-TCP", MakeReply("301", {"Connection refused", "-6"}), nullptr, nullptr, tcp, 0.001,
       kPluginCritical,
       "OXA TEST-TCP CRITICAL - 301 Connection refused (error_code -6) on 127.0.0.1 port 8080"},
      {"GetInfo",
       MakeReply("200", {"AgentName=ZY Tervane", "AgentVersion=1.29", "ActiveConnections=1",
                         "OpenedConnections=57", "FailedConnections=3", "Port=1055"}),
       nullptr,
       nullptr,
       {},
       0.01,
       kPluginOk,
       "OXA GetInfo OK - ZY Tervane 1.29, 1 active connection | 'ActiveConnections'=1;;;0 "
       "'OpenedConnections'=57c;;;0 'FailedConnections'=3c;;;0"},
      {"GetInfo",
       MakeReply("200", {"AgentName=a|b", "AgentVersion=2", "ActiveConnections=2",
                         "OpenedConnections=5", "FailedConnections=0"}),
       nullptr,
       nullptr,
       {},
       0.01,
       kPluginOk,
       "OXA GetInfo OK - a/b 2, 2 active connections | 'ActiveConnections'=2;;;0 "
       "'OpenedConnections'=5c;;;0 'FailedConnections'=0c;;;0"},
  };
  for (const FactCase& c : cases) {
    SCOPED_TRACE(c.line);
    CheckFacts facts;
    facts.request = c.request;
    facts.elapsed_s = c.elapsed_s;
    const CheckOutcome out = JudgeReply(c.command, FindCommandReference(c.command), c.reply,
                                        Limits(c.warning, c.critical), facts);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.line, c.line);
  }
}

TEST(CheckTest, UnitsOnlyWhereTheFigureTakesThem) {
  const struct {
    const char* command;
    const char* range;
    bool fits;
  } cases[] = {
      {"TEST-UNC", "20%", true},         {"TEST-UNC", "10GiB:", true},
      {"TEST-FolderSize", "1GB", true},  {"TEST-FolderSize", "20%", false},
      {"TEST-CPU", "80%", false},        {"TEST-CPU", "80", true},
      {"TEST-CountFiles", "1KB", false}, {"TEST-TCP", "1MB", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.range);
    std::string reason;
    EXPECT_EQ(ThresholdsFit(*FindCommandReference(c.command), Limits(c.range, nullptr), reason),
              c.fits ? 1 : 0);
    if (!c.fits) {
      EXPECT_NE(reason.find(c.command), std::string::npos) << reason;
    }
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
