// SPDX-License-Identifier: Apache-2.0
// Runs the real oxa binary with a temporary configuration on a free loopback
// port, for the end-to-end tests.
#ifndef OXA_TESTS_E2E_AGENT_PROCESS_H_
#define OXA_TESTS_E2E_AGENT_PROCESS_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tools/oxaq/client.h"

// A free TCP port on 127.0.0.1 at the moment of the call.
int FreePort();

class AgentProcess {
 public:
  AgentProcess();
  // Kills whatever still runs and removes the folder. An agent in the
  // foreground also dies with a test process that crashes; a daemon, which
  // is no child of ours, does not.
  ~AgentProcess();

  // Configuration keys written on top of the defaults (password, port, oxapath,
  // host 127.0.0.1, logs beside the file, tmpdir in the folder).
  std::map<std::string, std::string> config;
  // The program started: the agent itself unless a test puts a stub first.
  std::string program = OXA_BINARY;
  // Start the agent with its standard input closed.
  bool close_stdin = false;
  // Run in the agent's process just before its exec, to set what it inherits.
  void (*before_exec)() = nullptr;
  // The address Request reaches the agent at: dotted, IPv6 or in brackets.
  std::string reach = "127.0.0.1";

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string cfg_path() const { return Path("oxa.cfg"); }
  int port() const;
  std::string password() const { return config.at("password"); }

  // Writes the configuration file from `config`.
  void WriteConfig() const;
  // Starts oxa with args followed by the configuration path (unless
  // with_cfg is false); standard output and error go to console(), which
  // starts empty.
  void Start(const std::vector<std::string>& args, bool with_cfg = true);
  // Starts in the foreground (-i) and waits until it listens.
  bool StartInteractive(const std::vector<std::string>& extra = {});
  // Starts in daemon mode with a pid file; false unless the pid file is in
  // place when the starting process ends, and the daemon answers.
  bool StartDaemon(const std::vector<std::string>& extra = {});

  // Waits until the console shows text; false after timeout_ms.
  bool WaitForConsole(const std::string& text, int timeout_ms = 10000) const;
  // Waits until file holds text.
  bool WaitForFile(const std::string& file, const std::string& text, int timeout_ms = 10000) const;
  std::string console() const;
  // The exit code of the started process, or -1 when it is still running
  // after timeout_ms (or ended by a signal).
  int WaitExit(int timeout_ms = 10000);
  // The daemon's pid from the pid file, 0 when none.
  pid_t DaemonPid() const;
  // The agent's process: the daemon once StartDaemon succeeded, else the
  // process Start began; 0 when none runs.
  pid_t pid() const { return daemon_pid_ > 0 ? daemon_pid_ : (pid_ > 0 ? pid_ : 0); }
  bool DaemonGone(pid_t pid, int timeout_ms = 10000) const;

  // One request to the agent; false when no reply came.
  bool Request(const std::string& command, const std::vector<std::string>& params, Reply& reply,
               int port = 0, const std::string& password = "") const;
  // A connection to the agent from source, a loopback address such as
  // 127.0.0.12; -1 when none could be made.
  int ConnectFrom(const std::string& source) const;
  // One request from source; false when no reply came.
  bool RequestFrom(const std::string& source, const std::string& command,
                   const std::vector<std::string>& params, Reply& reply) const;
  // Runs the oxaq binary against the agent with options before COMMAND and
  // returns the lines it prints: the result code, then the reply lines, with
  // numbers stripped of their padding.
  std::vector<std::string> Oxaq(const std::vector<std::string>& options, const std::string& command,
                                const std::vector<std::string>& params) const;
  // The value of NAME=... in a reply, or "" with found false.
  static std::string Field(const Reply& reply, const std::string& name, bool* found = nullptr);

 private:
  std::string dir_;
  pid_t pid_ = -1;
  pid_t daemon_pid_ = 0;
};

std::string ReadFile(const std::string& path);
bool Contains(const std::string& text, const std::string& part);

#endif  // OXA_TESTS_E2E_AGENT_PROCESS_H_
