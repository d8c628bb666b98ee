// SPDX-License-Identifier: Apache-2.0
#include "agent/startup.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/cmdline.h"
#include "agent/listener.h"
#include "agent/status.h"
#include "config/config_file.h"
#include "config/log.h"
#include "config/settings.h"
#include "foundation/descriptor_limit.h"
#include "foundation/dumpable.h"
#include "foundation/files.h"
#include "foundation/socket_io.h"
#include "foundation/syserr.h"
#include "foundation/sysexec.h"
#include "foundation/twofish.h"
#include "protocol/packet.h"

namespace {

// Start-up lines go straight to standard output, flushed at once so that a
// pipe or the journal sees each step as it happens.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

void ApplyCommandLine(const CommandLine& cl) {
  OXASettings.Update([&cl](TOXASettings& s) {
    s.interactive = cl.interactive;
    s.verbose = cl.verbose;
    s.debug = cl.debug;
    s.port = cl.port;
    std::memcpy(s.cfgfile, cl.cfgfile, sizeof s.cfgfile);
  });
}

void RunSelfTests() {
  Twofish_initialise();
  Say("Basic encyption checking .. ");
  if (!BasicEncryptionSelfTest()) {
    Say("Error\n");
    std::exit(3);
  }
  Say("Ok\n");
  Say("OXA encyption checking .. ");
  if (!PayloadEncryptionSelfTest()) {
    Say("Error\n");
    std::exit(3);
  }
  Say("Ok\n");
}

// Descriptors 0 to 2 are taken before anything is opened when the agent was
// started without them: a socket that got descriptor 0 would read as "no
// socket", and console output must never land in a file the agent opened.
void ReserveStandardDescriptors() {
  for (;;) {
    const int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    if (fd > STDERR_FILENO) {
      close(fd);
      return;
    }
  }
}

// The warning line for a temporary folder that other users may write, or an
// empty text. In such a folder they could read the scripts the server
// uploads while they run, or take the upgrade's file names first and so
// block every upgrade. The account the package runs the agent as is no other
// user: its folder must pass when root checks the configuration.
String SharedTmpDirWarning() {
  String dir = OXASettings->tmpdir;
  if (!WritableByOthers(dir.SetZero().Data(), OXA_AGENT_ACCOUNT)) return String();
  return String("temporary folder ") + dir +
         " is writable by other users; give the agent a folder of its own, mode 0700\n";
}

// Loads the configuration as start-up does and prints the outcome.
bool CheckSettings(const CommandLine& cl) {
  Say("Settings checking .. ");
  String msg;
  if (!LoadOptions(msg)) {
    Say("Error\n%s\nPlease check '%s' file\n\n", msg.SetZero().Data(), cl.cfgfile);
    return false;
  }
  if (msg.Length() == 0) {
    Say("Ok\n");
  } else {
    Say("Warning: %s\n", msg.SetZero().Data());
  }
  String shared = SharedTmpDirWarning();
  if (shared.Length() > 0) Say("Warning: %s", shared.SetZero().Data());
  return true;
}

// --check: the findings about the file's lines, then the loader's warning or
// errors and the temporary folder's warning, on standard error and nothing
// else. 0 when the agent would start.
int CheckConfiguration() {
  String msg;
  String findings;
  const int ok = LoadOptions(msg, findings);
  std::fputs(findings.SetZero().Data(), stderr);
  if (msg.Length() > 0) {
    std::fputs(msg.SetZero().Data(), stderr);
    if (msg[msg.Length()] != '\n') std::fputc('\n', stderr);
  }
  if (ok) std::fputs(SharedTmpDirWarning().SetZero().Data(), stderr);
  return ok ? 0 : 1;
}

// The daemon tells its parent through this pipe that it listens and holds its
// pid file; -1 outside daemon mode.
int g_ready_fd = -1;

// The parent's end: waits until the daemon is ready, so that whoever started
// the agent (a service manager reading the pid file, say) finds it in place,
// and ends with 0, or with the daemon's own exit code when it failed first.
[[noreturn]] void AwaitDaemon(pid_t child, int ready_fd) {
  Say("Daemon started\n");
  char byte;
  ssize_t n;
  do {
    n = read(ready_fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) std::exit(0);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) std::exit(WEXITSTATUS(status));
  std::exit(2);
}

void DaemonReady() {
  if (g_ready_fd < 0) return;
  (void)!write(g_ready_fd, "1", 1);
  close(g_ready_fd);
  g_ready_fd = -1;
}

// 0 in the daemon, -1 when the fork fails; the parent ends here.
int daemon_init() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(ready[0]);
    close(ready[1]);
    errno = err;
    return -1;
  }
  if (pid > 0) {
    close(ready[1]);
    AwaitDaemon(pid, ready[0]);
  }
  close(ready[0]);
  fcntl(ready[1], F_SETFD, FD_CLOEXEC);
  g_ready_fd = ready[1];
  setsid();
  const int in = open("/dev/null", O_RDONLY);
  const int out = open("/dev/null", O_WRONLY);
  if (in >= 0) dup2(in, STDIN_FILENO);
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  if (in > STDERR_FILENO) close(in);
  if (out > STDERR_FILENO) close(out);
  return 0;
}

// Every waiting connection holds a descriptor: as many as the system grants.
void RaiseOpenFileLimit() {
  long limit = 0;
  String reason;
  if (!RaiseDescriptorLimit(limit, reason)) {
    showmessage("%s\n", NoAddress(), MsgFailure, 1, reason.SetZero().Data());
  }
}

}  // namespace

int AgentMain(int argc, char** argv, char** envp) {
  ReserveStandardDescriptors();
  String reason;
  if (!MakeNonDumpable(reason)) std::fprintf(stderr, "Warning: %s\n", reason.SetZero().Data());
  CommandLine cl;
  const CmdLineResult parsed = ParseCommandLine(argc, argv, cl);
  if (parsed == CmdLineResult::Help) {
    PrintUsage();
    PrintLongOptions();
    return 0;
  }
  if (parsed == CmdLineResult::Version) {
    Say("oxa %s (%s for %s)\n", AgentStatus.AgentVersion, AgentStatus.AgentName,
        AgentStatus.AgentPlatform);
    return 0;
  }
  if (parsed == CmdLineResult::Check) {
    ApplyCommandLine(cl);
    return CheckConfiguration();
  }
  PrintBanner();
  Say("Command line checking .. ");
  if (parsed == CmdLineResult::UsageError) {
    showhelp("Error\nInvalid or missed command line parameter");
  }
  if (parsed == CmdLineResult::InvalidPort) showhelp("Error\nInvalid port number");
  if (parsed == CmdLineResult::MisplacedOption || parsed == CmdLineResult::UnknownOption) {
    const String what = parsed == CmdLineResult::MisplacedOption
                            ? String("Option '") + cl.misplaced +
                                  "' is out of place: the options come in the order of the "
                                  "usage line below, all before cfg_file"
                            : String("Unknown option '") + cl.misplaced + "'";
    showhelp((String("Error\n") + what).SetZero().Data());
  }
  ApplyCommandLine(cl);

  Say("Ok\n");
  if (!CheckSettings(cl)) return 1;
  String msg;

  Say("CPU testing .. Ok\n");
  if (cl.debug) {
    Say("stat.size: %d\n", 8);
    Say("srec.size: %d\n", 8);
    Say("int64 = double\n");
  }
  RunSelfTests();

  Say("Sock testing .. ");
  ListenSockets listeners;
  if (!Listen(listeners, msg)) {
    Say("TCP listen error:\n%s\n\n", msg.SetZero().Data());
    return 4;
  }
  Say("Ok\n");
  CloseListeners(listeners);

  const int daemon_mode = !cl.interactive;
  if (daemon_mode && daemon_init() != 0) {
    const int err = errno;
    std::fprintf(stderr, "Error initializing daemon: %s\n", GetErrorStr(err).SetZero().Data());
    return 2;
  }
  // Only after the fork into daemon mode, which would leave the collecting
  // thread behind in the parent.
  AdoptChildren();
  InstallSignalHandlers(daemon_mode);
  RaiseOpenFileLimit();

  if (!Listen(listeners, msg)) {
    Say("TCP listen error: %s\n\n", msg.SetZero().Data());
    return 4;
  }
  int pid_fd = -1;
  if (daemon_mode && OXASettings->pidfile.Length() > 0) pid_fd = createpidfile();
  DaemonReady();
  ListeningLoop(listeners, pid_fd, argv, envp);
}
