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
      // The long options count only as the whole command line.
      {{"--help"}, CmdLineResult::Help, 0, 0, 0, 0, ""},
      {{"--version"}, CmdLineResult::Version, 0, 0, 0, 0, ""},
      {{"--check", "x.cfg"}, CmdLineResult::Check, 0, 0, 0, 0, "x.cfg"},
      // A file whose name starts with '-' is named through a folder.
      {{"-v", "./-i"}, CmdLineResult::Ok, 0, 1, 0, 0, "./-i"},
      {{"-"}, CmdLineResult::Ok, 0, 0, 0, 0, "-"},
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

// An option out of its place, where the configuration file belongs, is
// named instead of being opened as the file.
TEST(CommandLine, AnOptionWhereTheFileBelongsIsNamed) {
  struct Misplaced {
    std::vector<const char*> args;
    CmdLineResult result;
    const char* option;
  };
  const Misplaced cases[] = {
      {{"-p", "1055", "-v", "/etc/oxa/oxa.cfg"}, CmdLineResult::MisplacedOption, "-v"},
      {{"-v", "-i", "x.cfg"}, CmdLineResult::MisplacedOption, "-i"},
      {{"-i", "-d", "x.cfg"}, CmdLineResult::MisplacedOption, "-d"},
      {{"-vd", "-v", "x.cfg"}, CmdLineResult::MisplacedOption, "-v"},
      {{"-p", "1055", "-p", "1056", "x.cfg"}, CmdLineResult::MisplacedOption, "-p"},
      {{"-i", "-p", "1055", "-vd"}, CmdLineResult::MisplacedOption, "-vd"},
      {{"--check"}, CmdLineResult::MisplacedOption, "--check"},
      {{"--help", "x.cfg"}, CmdLineResult::MisplacedOption, "--help"},
      {{"-i", "--check", "x.cfg"}, CmdLineResult::MisplacedOption, "--check"},
      {{"--check", "-p", "1055", "x.cfg"}, CmdLineResult::MisplacedOption, "--check"},
      {{"-x", "x.cfg"}, CmdLineResult::UnknownOption, "-x"},
      {{"-i", "--port=1055", "x.cfg"}, CmdLineResult::UnknownOption, "--port=1055"},
      {{"-p1055", "x.cfg"}, CmdLineResult::UnknownOption, "-p1055"},
  };
  for (const Misplaced& c : cases) {
    std::vector<const char*> argv = {"oxa"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(argv.begin(), argv.end())));
    CommandLine cl;
    EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), cl), c.result);
    ASSERT_NE(cl.misplaced, nullptr);
    EXPECT_STREQ(cl.misplaced, c.option);
    EXPECT_STREQ(cl.cfgfile, "");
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
