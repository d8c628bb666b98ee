// The banner and the command line: oxa [-d|-i] [-v|-vd] [-p <port>] <cfg_file>
#ifndef OXA_AGENT_CMDLINE_H_
#define OXA_AGENT_CMDLINE_H_

struct CommandLine {
  int interactive = 0;
  int verbose = 0;
  int debug = 0;
  int port = 0;  // 0: not given
  char cfgfile[512] = {0};
};

enum class CmdLineResult { Ok, UsageError, InvalidPort };

// Options are recognised only in their own place and in this order; anything
// else is taken as the next item of the grammar.
CmdLineResult ParseCommandLine(int argc, const char* const* argv, CommandLine& out);

void PrintBanner();
// Prints message and the usage text, then ends the process with exit code 1.
[[noreturn]] void showhelp(const char* message);

#endif  // OXA_AGENT_CMDLINE_H_
