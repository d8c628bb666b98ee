// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/scratch.h"
#include "tests/support/text.h"

namespace {

TEST(OptionsTest, SecondsTakeFractions) {
  struct Case {
    const char* text;
    int ms;  // 0: refused
  } cases[] = {{"30", 30000}, {"0.5", 500},  {"1.25", 1250}, {"0.001", 1}, {"86400", 86400000},
               {"0", 0},      {"0.0001", 0}, {"86401", 0},   {"-1", 0},    {"1e3", 0},
               {"", 0},       {"abc", 0},    {" 5", 0},      {"5s", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int ms = -1;
    EXPECT_EQ(ParseSeconds(c.text, ms), c.ms != 0);
    if (c.ms != 0) {
      EXPECT_EQ(ms, c.ms);
    }
  }
}

int Parse(std::vector<std::string> args, Options& o, std::string& reason) {
  args.insert(args.begin(), "oxaq");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), o, reason);
}

TEST(OptionsTest, OptionsEndAtTheCommandOrAtDashDash) {
  Options o;
  std::string reason;
  ASSERT_TRUE(
      Parse({"-H", "agent.invalid", "-t", "2.5", "--json", "TEST-CPU", "-t", "1"}, o, reason));
  EXPECT_EQ(o.host, "agent.invalid");
  EXPECT_EQ(o.timeout_ms, 2500);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.rest, (std::vector<std::string>{"TEST-CPU", "-t", "1"}));
  Options d;
  ASSERT_TRUE(Parse({"--", "-odd", "x"}, d, reason));
  EXPECT_EQ(d.rest, (std::vector<std::string>{"-odd", "x"}));
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"-p", "0"}, {"-p", "x"}, {"-t"}, {"--bogus"}, {"-t", "0"}}) {
    Options b;
    EXPECT_FALSE(Parse(bad, b, reason)) << bad[0];
  }
}

// The forms every GNU and POSIX tool accepts.
TEST(OptionsTest, GetoptForms) {
  struct Case {
    std::vector<std::string> args;
    std::string host, config, state;
    int port, timeout_ms;
    bool raw, json;
    std::vector<std::string> rest;
  } cases[] = {
      {{"--config=/etc/oxa/oxa.cfg", "GetInfo"},
       "",
       "/etc/oxa/oxa.cfg",
       "",
       0,
       30000,
       false,
       false,
       {"GetInfo"}},
      {{"--config", "/x.cfg", "-t5", "-p1055", "GetInfo"},
       "",
       "/x.cfg",
       "",
       1055,
       5000,
       false,
       false,
       {"GetInfo"}},
      {{"-H127.0.0.2", "--port=99", "--timeout=0.25", "TEST-CPU"},
       "127.0.0.2",
       "",
       "",
       99,
       250,
       false,
       false,
       {"TEST-CPU"}},
      {{"--host", "agent.invalid", "--state=/s", "--raw", "--json", "x"},
       "agent.invalid",
       "",
       "/s",
       0,
       30000,
       true,
       true,
       {"x"}},
      // Abbreviated long options, as getopt_long allows them when unique.
      {{"--conf=/c", "--js", "x"}, "", "/c", "", 0, 30000, false, true, {"x"}},
      // Options end at the command word or at "--".
      {{"-p", "1", "check", "-w", "5", "TEST-CPU"},
       "",
       "",
       "",
       1,
       30000,
       false,
       false,
       {"check", "-w", "5", "TEST-CPU"}},
      {{"--", "-odd", "--json"}, "", "", "", 0, 30000, false, false, {"-odd", "--json"}},
      {{"-t", "2", "--", "check"}, "", "", "", 0, 2000, false, false, {"check"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Options o;
    std::string reason;
    ASSERT_TRUE(Parse(c.args, o, reason)) << reason;
    EXPECT_EQ(o.host, c.host);
    EXPECT_EQ(o.config, c.config);
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.timeout_ms, c.timeout_ms);
    EXPECT_EQ(o.raw, c.raw);
    EXPECT_EQ(o.json, c.json);
    EXPECT_EQ(o.rest, c.rest);
  }
}

TEST(OptionsTest, RefusalsNameTheOption) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"-x", "GetInfo"}, "unknown option -x"},
      {{"-x=1", "GetInfo"}, "unknown option -x"},
      {{"--bogus=1", "GetInfo"}, "unknown option --bogus"},
      {{"--raw=1", "GetInfo"}, "option --raw takes no value"},
      {{"-t"}, "option -t needs a value"},
      {{"--state"}, "option --state needs a value"},
      {{"-p0"}, "invalid port '0' (1 to 65535)"},
      {{"--port=x"}, "invalid port 'x' (1 to 65535)"},
      {{"-t", "0"}, "invalid time-out '0'"},
      {{"-H", ""}, "-H needs a host"},
      {{"--chunk=0"}, "invalid chunk size '0'"},
      // Ambiguous: --help and --help-testing.
      {{"--he"}, "--he"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Options o;
    std::string reason;
    EXPECT_FALSE(Parse(c.args, o, reason));
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

TEST(OptionsTest, CheckTakesOnlyItsThresholds) {
  struct Case {
    std::vector<std::string> words;
    bool ok;
    std::string warning, critical;
    size_t command_at;
    const char* reason;
  } cases[] = {
      {{"check", "-w", "5", "-c", "10", "TEST-CPU"}, true, "5", "10", 5, ""},
      {{"check", "-w20%", "--critical=10%", "TEST-UNC"}, true, "20%", "10%", 3, ""},
      {{"check", "--warning", "~:5", "-c", "-5:5", "TEST-CPU"}, true, "~:5", "-5:5", 5, ""},
      {{"check", "TEST-CPU", "-w", "5"}, true, "", "", 1, ""},
      {{"check", "--", "TEST-CPU"}, true, "", "", 2, ""},
      {{"check", "-x", "5", "TEST-CPU"}, false, "", "", 0, "unknown option -x for check"},
      {{"check", "-t", "5", "TEST-CPU"}, false, "", "", 0, "unknown option -t for check"},
      {{"check", "--json", "TEST-CPU"}, false, "", "", 0, "unknown option --json for check"},
      {{"check", "-w"}, false, "", "", 0, "option -w needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    CheckOptions check;
    std::string reason;
    EXPECT_EQ(ParseCheckOptions(c.words, check, reason), c.ok ? 1 : 0) << reason;
    if (c.ok) {
      EXPECT_EQ(check.warning, c.warning);
      EXPECT_EQ(check.critical, c.critical);
      EXPECT_EQ(check.command_at, c.command_at);
    } else {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

class TargetTest : public ::testing::Test {
 protected:
  ScratchDir dir_{"options"};
  SavedEnv env_{"OXA_PASSWORD"};
};

TEST_F(TargetTest, ConfigGivesPortPasswordAndHostUnlessTheCommandLineDoes) {
  const std::string cfg = dir_.Path("oxa.cfg");
  WriteFile(cfg, "# agent\nPort = 4321\npassword=  from cfg\t\r\nhost=127.0.0.2\nport=9\n");
  setenv("OXA_PASSWORD", "from env", 1);
  Options o;
  o.config = cfg;
  Target t;
  std::string reason;
  ASSERT_TRUE(ResolveTarget(o, t, reason)) << reason;
  EXPECT_EQ(t.port, 4321) << "the first port wins, as in the agent";
  EXPECT_EQ(Str(t.password), "from cfg") << "the agent's own trimming rules";
  EXPECT_EQ(t.host, "127.0.0.2");

  o.port = 1000;
  o.host = "127.0.0.3";
  WriteFile(dir_.Path("pass"), "from file\r\nsecond line\n");
  o.password_file = dir_.Path("pass");
  ASSERT_TRUE(ResolveTarget(o, t, reason)) << reason;
  EXPECT_EQ(t.port, 1000);
  EXPECT_EQ(t.host, "127.0.0.3");
  EXPECT_EQ(Str(t.password), "from file");

  Options plain;
  ASSERT_TRUE(ResolveTarget(plain, t, reason)) << reason;
  EXPECT_EQ(Str(t.password), "from env");
  EXPECT_EQ(t.port, 1055);
  EXPECT_EQ(t.host, "127.0.0.1");
}

TEST_F(TargetTest, UnusableConfigurationsAreNamed) {
  const std::string cfg = dir_.Path("oxa.cfg");
  unsetenv("OXA_PASSWORD");
  Options o;
  o.config = cfg;
  Target t;
  std::string reason;
  EXPECT_FALSE(ResolveTarget(o, t, reason));
  EXPECT_NE(reason.find("Cannot open configuration file '" + cfg + "'"), std::string::npos)
      << reason;
  WriteFile(cfg, "port=1\nhost=0.0.0.0\n");
  EXPECT_FALSE(ResolveTarget(o, t, reason));
  EXPECT_EQ(reason, "no password in '" + cfg + "'");
  if (geteuid() != 0) {
    WriteFile(cfg, "password=x\n");
    chmod(cfg.c_str(), 0);
    EXPECT_FALSE(ResolveTarget(o, t, reason));
    EXPECT_NE(reason.find("run as root or as the agent's account"), std::string::npos) << reason;
  }
  Options none;
  EXPECT_FALSE(ResolveTarget(none, t, reason));
  EXPECT_NE(reason.find("OXA_PASSWORD"), std::string::npos);
}

// An empty password can only be refused by the agent, as a wrong one would:
// the client says so before it connects.
TEST_F(TargetTest, EmptyPasswordsAreRefusedBeforeConnecting) {
  Target t;
  std::string reason;
  Options o;
  for (const char* text : {"", "\n", "\r\nsecond line\n"}) {
    WriteFile(dir_.Path("pass"), text);
    o.password_file = dir_.Path("pass");
    EXPECT_FALSE(ResolveTarget(o, t, reason)) << '"' << text << '"';
    EXPECT_EQ(reason, "no password on the first line of '" + dir_.Path("pass") + "'");
  }
  setenv("OXA_PASSWORD", "", 1);
  Options none;
  EXPECT_FALSE(ResolveTarget(none, t, reason));
  EXPECT_EQ(reason, "OXA_PASSWORD is empty");
}

}  // namespace
