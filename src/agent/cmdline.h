// SPDX-License-Identifier: Apache-2.0
// The banner and the command line: oxa [-d|-i] [-v|-vd] [-p <port>] <cfg_file>
#ifndef OXA_AGENT_CMDLINE_H_
#define OXA_AGENT_CMDLINE_H_

struct CommandLine {
  int interactive = 0;
  int verbose = 0;
  int debug = 0;
  int port = 0;  // 0: not given
  char cfgfile[512] = {0};
  // The option found where the configuration file belongs; null otherwise.
  const char* misplaced = nullptr;
};

enum class CmdLineResult {
  Ok,
  UsageError,
  InvalidPort,
  MisplacedOption,  // an option of the grammar where the configuration file belongs
  UnknownOption,    // a word that starts with '-' there and is no option
  Help,             // --help as the only argument
  Version,          // --version as the only argument
  Check,            // --check <cfg_file>: check the configuration and end
};

// Options are recognised only in their own place and in this order; anything
// else is taken as the next item of the grammar. --help, --version and
// --check <cfg_file> count only as the whole command line. A word starting
// with '-' (but "-" alone) is never taken as the configuration file: it is a
// misplaced or an unknown option, named in out.misplaced.
CmdLineResult ParseCommandLine(int argc, const char* const* argv, CommandLine& out);

void PrintBanner();
// Prints message and the usage text, then ends the process with exit code 1.
[[noreturn]] void showhelp(const char* message);
// The usage text alone.
void PrintUsage();
// The options that count only as the whole command line.
void PrintLongOptions();

#endif  // OXA_AGENT_CMDLINE_H_
