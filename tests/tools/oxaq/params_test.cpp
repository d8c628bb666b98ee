// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

struct Case {
  const char* command;  // nullptr: a command without a reference row
  Words words;
  Words lines;
};

TEST(BuildParamsTest, NamesFillTheirPositionsAndDefaultsTheRest) {
  const Case cases[] = {
      // The name of the process is the second line; the first stays empty.
      {"TEST-Process", {"name=oxa"}, {"", "oxa"}},
      // Positional values keep their places, as they always did.
      {"TEST-Process", {"", "oxa"}, {"", "oxa"}},
      {"TEST-Process", {"oxa"}, {"oxa"}},
      // Gaps between described positions stay empty; defaults fill the rest.
      {"TEST-FolderSize", {"path=/var", "macros=1"}, {"/var", "0", "", "", "", "", "", "1"}},
      {"TEST-TCP", {"host=h.invalid", "port=80"}, {"h.invalid", "80", "0", "", "0"}},
      {"TEST-UDP", {"host=h", "port=53", "data=x"}, {"h", "53", "1000", "1", "x", "0"}},
      // Positional and named mix: the positional count ignores named words.
      {"TEST-TCP", {"receive=5", "h", "80"}, {"h", "80", "0", "", "5"}},
      // The value is everything after the first "=", and may be empty.
      {"TEST-TextLog",
       {"file=/l", "text=a=b", "read_all="},
       {"/l", "a=b", "0", "0", "0", "0", "", "0", "0"}},
      // oxaq's default fills a parameter left out, never one given empty:
      // the agent reads an empty severity as 0, emergency, not as 5.
      {"ACT-Syslog", {"host=127.0.0.1", "message=m"}, {"127.0.0.1", "514", "1", "5", "m"}},
      {"ACT-Syslog",
       {"host=127.0.0.1", "severity=", "message=m"},
       {"127.0.0.1", "514", "1", "", "m"}},
      {"ACT-Syslog", {"127.0.0.1", "", "", ""}, {"127.0.0.1", "", "", ""}},
      // After "--" words are values, "=" and "-" included.
      {"TEST-ExternalPrg", {"--", "x=1", "", "", "-1"}, {"x=1", "", "", "-1"}},
      // A negative number is a value, not an option.
      {"TEST-ExternalPrg", {"/bin/true", "", "", "-1"}, {"/bin/true", "", "", "-1"}},
      // Words that are no name=value stay positional.
      {"TEST-ExternalPrg", {"/bin/sh -c a=b"}, {"/bin/sh -c a=b", "", "", "0"}},
      // A repeated parameter takes every word as a line, "=" and all.
      {"SetSettings", {"Timeout=5000", "TCP=0"}, {"Timeout=5000", "TCP=0"}},
      // Two names for one position, by mode.
      {"TEST-FileCompare",
       {"mode=3", "file=/f", "second=t", "case_sensitive=1"},
       {"3", "/f", "t", "1", "0", "0", "", "", "0", "", "0", "0", "0"}},
      // A command the reference does not know is sent as written.
      {nullptr, {"a=b", "c"}, {"a=b", "c"}},
      {"GetInfo", {}, {}},
  };
  for (const Case& c : cases) {
    const CommandReference* ref = c.command ? FindCommandReference(c.command) : nullptr;
    std::string trace = c.command ? c.command : "(unknown)";
    for (const std::string& w : c.words) trace += " [" + w + "]";
    SCOPED_TRACE(trace);
    if (c.command) {
      ASSERT_NE(ref, nullptr);
    }
    std::vector<std::string> lines;
    std::string reason;
    ASSERT_TRUE(BuildParams(ref, c.words, lines, reason)) << reason;
    EXPECT_EQ(lines, c.lines);
  }
}

struct Refusal {
  const char* command;
  Words words;
  const char* reason_part;
};

TEST(BuildParamsTest, Refusals) {
  const Refusal cases[] = {
      {"TEST-Process", {"user=x"}, "TEST-Process has no parameter 'user'; its parameters are name"},
      {"GetInfo", {"x=1"}, "GetInfo has no parameter 'x'; it takes none"},
      {"TEST-Process", {"name=oxa", "-t", "5"}, "option -t after the command"},
      {nullptr, {"--json"}, "option --json after the command"},
      {"TEST-TextLog", {"/l", "file=/m"}, "line 1 is given twice, as position 1 and as file"},
      {"TEST-FileCompare", {"times=1", "case_sensitive=1"}, "line 4 is given twice"},
      {"TEST-TextLog", {"text=x", "text=y"}, "line 2 is given twice, as text and as text"},
      // A raw line feed would start another line and shift the ones after it.
      {"TEST-TextLog", {"file=/l\nx", "text=ERR"}, "file holds a line break: write it as %0D%0A"},
      {"TEST-Process", {"", "a\nb"}, "position 2 holds a line break"},
      {"SetSettings", {"Comment=a\nPassword=x"}, "position 1 holds a line break"},
  };
  for (const Refusal& c : cases) {
    const CommandReference* ref = c.command ? FindCommandReference(c.command) : nullptr;
    SCOPED_TRACE(c.reason_part);
    std::vector<std::string> lines;
    std::string reason;
    EXPECT_FALSE(BuildParams(ref, c.words, lines, reason));
    EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
  }
}

}  // namespace
