// SPDX-License-Identifier: Apache-2.0
#include "agent/cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/status.h"

namespace {

constexpr const char* kOptions[] = {"-d", "-i",      "-v",     "-vd",
                                    "-p", "--check", "--help", "--version"};

bool IsOption(const char* word) {
  for (const char* option : kOptions) {
    if (std::strcmp(word, option) == 0) return true;
  }
  return false;
}

void SetConfigPath(const char* path, CommandLine& out) {
  std::strncpy(out.cfgfile, path, sizeof out.cfgfile - 1);
  out.cfgfile[sizeof out.cfgfile - 1] = '\0';
}

}  // namespace

CmdLineResult ParseCommandLine(int argc, const char* const* argv, CommandLine& out) {
  int pos = 1;
  auto left = [&] { return pos < argc; };
  auto is = [&](const char* opt) { return std::strcmp(argv[pos], opt) == 0; };

  if (argc == 2 && is("--help")) return CmdLineResult::Help;
  if (argc == 2 && is("--version")) return CmdLineResult::Version;
  if (argc == 3 && is("--check")) {
    SetConfigPath(argv[2], out);
    return CmdLineResult::Check;
  }

  if (!left()) return CmdLineResult::UsageError;
  if (is("-i")) {
    out.interactive = 1;
    ++pos;
  } else if (is("-d")) {
    out.interactive = 0;
    ++pos;
  }
  if (!left()) return CmdLineResult::UsageError;
  if (is("-v")) {
    out.verbose = 1;
    ++pos;
  }
  if (!left()) return CmdLineResult::UsageError;
  if (is("-vd")) {
    out.verbose = 1;
    out.debug = 1;
    ++pos;
  }
  if (!left()) return CmdLineResult::UsageError;
  if (is("-p")) {
    ++pos;
    if (!left()) return CmdLineResult::UsageError;
    const long port = std::atol(argv[pos]);
    if (port <= 0 || port > 65535) return CmdLineResult::InvalidPort;
    out.port = static_cast<int>(port);
    ++pos;
  }
  if (!left()) return CmdLineResult::UsageError;
  // OXA_ARGS="-p 1055 -v" before the unit's file name would otherwise read
  // as a configuration file named "-v"; ./-v still names one.
  if (argv[pos][0] == '-' && argv[pos][1] != '\0') {
    out.misplaced = argv[pos];
    return IsOption(argv[pos]) ? CmdLineResult::MisplacedOption : CmdLineResult::UnknownOption;
  }
  SetConfigPath(argv[pos], out);
  return CmdLineResult::Ok;
}

void PrintBanner() {
  std::printf(
      "-------------------------------------------------------------\n"
      " Application:  OXA (Tervane for Quorvin)\n"
      " Version:      %s for %s\n"
      " Copyright:    The oxa developers\n"
      " Web:          https://oxa.example.org\n"
      " E-mail:       oxa@example.org\n"
      "-------------------------------------------------------------\n",
      AgentStatus.AgentVersion, AgentStatus.AgentPlatform);
  std::fflush(stdout);
}

void showhelp(const char* message) {
  std::printf("%s\n\n", message);
  PrintUsage();
  std::exit(1);
}

void PrintUsage() {
  std::printf(
      " Usage: oxa [-d|-i] [-v|-vd] [-p <port>] <cfg_file>\n"
      "  -d        - daemon mode (default)\n"
      "  -i        - interactive mode\n"
      "  -v        - verbose mode\n"
      "  -vd       - verbose debugging mode\n"
      "  -p <port> - overrides TCP port number specified in cfg_file\n"
      "  cfg_file  - obligatory parameter, path to configuration file\n\n"
      " Examples:\n"
      "  oxa -i -v -p 1055 /etc/oxa/oxa.cfg\n"
      "  oxa -d ~/oxa/oxa.cfg\n\n");
  std::fflush(stdout);
}

void PrintLongOptions() {
  std::printf(
      " Alone on the command line:\n"
      "  oxa --check <cfg_file> - check the configuration file and exit\n"
      "  oxa --help | --version\n");
  std::fflush(stdout);
}
