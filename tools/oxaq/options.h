// SPDX-License-Identifier: Apache-2.0
// oxaq's command line before the command, and the agent to talk to.
#ifndef OXA_TOOLS_OXAQ_OPTIONS_H_
#define OXA_TOOLS_OXAQ_OPTIONS_H_

#include <string>
#include <vector>

#include "tools/oxaq/client.h"

struct Options {
  std::string host;  // empty: from --config, else 127.0.0.1
  int port = 0;      // 0: from --config, else 1055
  int timeout_ms = 30000;
  std::string password_file;
  std::string config;
  std::string state;
  bool raw = false;
  bool json = false;
  bool show_secrets = false;
  bool help = false;
  bool help_testing = false;
  bool version = false;
  UpgradeOptions upgrade;
  std::vector<std::string> rest;  // the command and what follows it
};

// Parses the options with getopt_long up to the first word that is not
// one, or "--": "--name=value", "--name value", "-tN", "-t N" and bundled
// short options. 0 with reason for an unknown option or a bad value.
[[nodiscard]] int ParseOptions(int argc, char** argv, Options& options, std::string& reason);

// The options of "check" (words[0]): -w and -c, in any of those forms.
struct CheckOptions {
  std::string warning, critical;  // the ranges as written
  bool warning_set = false, critical_set = false;
  size_t command_at = 0;  // index in words of the command to check
};
// 0 with reason for any other option before the command.
[[nodiscard]] int ParseCheckOptions(const std::vector<std::string>& words, CheckOptions& check,
                                    std::string& reason);

// A time-out in seconds, fractions allowed, as milliseconds (at least 1).
// 0 for text that is no number of seconds from 0.001 to 86400.
[[nodiscard]] int ParseSeconds(const std::string& text, int& ms);

struct Target {
  std::string host;
  int port = 1055;
  String password;
};

// The agent and the password: -H and -p first, then --config, then the
// defaults; the password from --password-file, else --config, else
// OXA_PASSWORD. 0 with reason when none is found or a file cannot be read.
[[nodiscard]] int ResolveTarget(const Options& options, Target& target, std::string& reason);

#endif  // OXA_TOOLS_OXAQ_OPTIONS_H_
