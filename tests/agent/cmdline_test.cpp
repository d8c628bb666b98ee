// SPDX-License-Identifier: Apache-2.0
#include "agent/cmdline.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Case {
  std::vector<const char*> args;  // after the program name
  CmdLineResult result;
  int interactive, verbose, debug, port;
  const char* cfg;
};

TEST(CommandLine, OptionsAreReadInTheirOwnPlaceOnly) {
  const Case cases[] = {
      {{"x.cfg"}, CmdLineResult::Ok, 0, 0, 0, 0, "x.cfg"},
      {{"-i", "-v", "-vd", "-p", "1055", "x.cfg"}, CmdLineResult::Ok, 1, 1, 1, 1055, "x.cfg"},
      {{"-d", "x.cfg"}, CmdLineResult::Ok, 0, 0, 0, 0, "x.cfg"},
      {{"-vd", "x.cfg"}, CmdLineResult::Ok, 0, 1, 1, 0, "x.cfg"},
      {{"-p", "65535", "x.cfg", "extra"}, CmdLineResult::Ok, 0, 0, 0, 65535, "x.cfg"},
      {{"-p", "1055abc", "x.cfg"}, CmdLineResult::Ok, 0, 0, 0, 1055, "x.cfg"},
      // Out of order: -i after -v is taken as the configuration file.
      {{"-v", "-i", "x.cfg"}, CmdLineResult::Ok, 0, 1, 0, 0, "-i"},
      {{"-i", "-d", "x.cfg"}, CmdLineResult::Ok, 1, 0, 0, 0, "-d"},
      // The long options count only as the whole command line.
      {{"--help"}, CmdLineResult::Help, 0, 0, 0, 0, ""},
      {{"--version"}, CmdLineResult::Version, 0, 0, 0, 0, ""},
      {{"--check", "x.cfg"}, CmdLineResult::Check, 0, 0, 0, 0, "x.cfg"},
      {{"--check"}, CmdLineResult::Ok, 0, 0, 0, 0, "--check"},
      {{"--help", "x.cfg"}, CmdLineResult::Ok, 0, 0, 0, 0, "--help"},
      {{"-i", "--check", "x.cfg"}, CmdLineResult::Ok, 1, 0, 0, 0, "--check"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"oxa"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(argv.begin(), argv.end())));
    CommandLine cl;
    ASSERT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), cl), c.result);
    EXPECT_EQ(cl.interactive, c.interactive);
    EXPECT_EQ(cl.verbose, c.verbose);
    EXPECT_EQ(cl.debug, c.debug);
    EXPECT_EQ(cl.port, c.port);
    EXPECT_STREQ(cl.cfgfile, c.cfg);
  }
}

TEST(CommandLine, Errors) {
  const Case cases[] = {
      {{}, CmdLineResult::UsageError, 0, 0, 0, 0, ""},
      {{"-i"}, CmdLineResult::UsageError, 0, 0, 0, 0, ""},
      {{"-i", "-v", "-vd"}, CmdLineResult::UsageError, 0, 0, 0, 0, ""},
      {{"-p"}, CmdLineResult::UsageError, 0, 0, 0, 0, ""},
      {{"-p", "1055"}, CmdLineResult::UsageError, 0, 0, 0, 0, ""},
      {{"-p", "0", "x.cfg"}, CmdLineResult::InvalidPort, 0, 0, 0, 0, ""},
      {{"-p", "70000", "x.cfg"}, CmdLineResult::InvalidPort, 0, 0, 0, 0, ""},
      {{"-p", "-5", "x.cfg"}, CmdLineResult::InvalidPort, 0, 0, 0, 0, ""},
      {{"-p", "port", "x.cfg"}, CmdLineResult::InvalidPort, 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"oxa"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(argv.begin(), argv.end())));
    CommandLine cl;
    EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), cl), c.result);
  }
}

TEST(CommandLine, LongConfigurationPathIsCut) {
  const std::string path(600, 'a');
  const char* argv[] = {"oxa", path.c_str()};
  CommandLine cl;
  ASSERT_EQ(ParseCommandLine(2, argv, cl), CmdLineResult::Ok);
  EXPECT_EQ(std::string(cl.cfgfile), path.substr(0, 511));
}

}  // namespace
