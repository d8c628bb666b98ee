// SPDX-License-Identifier: Apache-2.0
// Running external programs: the agent's own splitting of a command line (no
// shell is involved), child processes with redirected streams and a time
// limit, and the exclusive temporary files that programs and scripts write.
//
// Every program starts clean: its own session, every signal at its default
// action and none blocked, the soft descriptor limit the agent was started
// with, and no descriptor of the agent's beyond those it is handed.
//
// Every function here may be called by several threads at once. Each call
// waits only for its own child; children left running under the limit -1 are
// collected later by the agent, never by another call's wait.
#ifndef OXA_FOUNDATION_SYSEXEC_H_
#define OXA_FOUNDATION_SYSEXEC_H_

#include <cstdint>
#include <cstdio>

#include "foundation/ostring.h"

constexpr int kMaxArgs = 23;
// The texts of all arguments, each with its NUL, share this many bytes.
constexpr int kArgArea = 1024;

// A command line split into arguments; argv[argc] is null. The pointers point
// into area, so a list is neither copied nor moved.
struct TArgList {
  TArgList() = default;
  TArgList(const TArgList&) = delete;
  TArgList& operator=(const TArgList&) = delete;

  int argc = 0;
  char* argv[kMaxArgs + 1] = {};
  char area[kArgArea] = {};
};

// Splits cmdline into args and returns the number of arguments. Only blanks
// separate arguments; a tab ends an unquoted argument. A single or double
// quote opens an argument that runs to the same quote (or the end), with no
// escape character. The split stops after kMaxArgs arguments or at the first
// argument that no longer fits in the area; the rest of the line is dropped.
// A null cmdline gives no arguments.
int SplitCommandLine(const char* cmdline, TArgList& args);

// Runs cmdline (split as above; the program is searched along PATH unless it
// holds a "/") in a child process with a session and process group of its
// own. in_path becomes its standard input, out_path and err_path its standard
// output and error (created or truncated); a null path is "/dev/null", and
// when out_path and err_path name the same file the two streams share one
// open file, so that neither overwrites the other. workdir: the child's
// working directory, or null for the agent's.
//
// timeout_ms 0 waits without limit. A positive limit is counted in whole
// seconds: the program may run (timeout_ms / 1000 + 1) seconds before its
// process group is killed. -1 waits at most one second and then leaves the
// program running (the agent collects it later).
//
// Returns 1 when the program ran: exit_code holds its exit code (0 for a
// program still running under -1), error is empty. Returns 0 otherwise, with
// error "fork error", "exec error: " and the system's reason ("exec error"
// alone under -1), "exec error: empty command line", "exec error: cannot
// change to '<dir>': " and the reason, "cannot terminate process", or
// "abnormal termination" (ended by a signal, the kill at the limit included).
// A program that exits with 255 by itself is an ordinary exit code.
[[nodiscard]] int SystemEx2(const char* cmdline, const char* workdir, const char* in_path,
                            const char* out_path, const char* err_path, int timeout_ms,
                            int& exit_code, String& error);
// SystemEx2 with a bound on the output: with output_limit > 0 and out_path
// given, no file the program (or anything it starts) writes may grow past
// output_limit bytes, and once out_path has, the program's process group is
// killed as at the time limit. That case returns 0 with output_cut set and
// error "output limit exceeded". output_limit 0 is SystemEx2.
[[nodiscard]] int SystemEx2Bounded(const char* cmdline, const char* workdir, const char* in_path,
                                   const char* out_path, const char* err_path, int timeout_ms,
                                   int64_t output_limit, int& exit_code, int& output_cut,
                                   String& error);
// SystemEx2 with all three standard streams on "/dev/null".
[[nodiscard]] int SystemEx(const char* cmdline, const char* workdir, int timeout_ms, int& exit_code,
                           String& error);

// text in single quotes, each single quote inside written as '\'', so that
// the shell passes it on as one argument, unchanged up to its first NUL.
String QuoteForShell(const String& text);

// Runs command with "/bin/sh -c" in a session and process group of its own:
// standard input on "/dev/null"; standard output, standard error and
// descriptor 3 all on out_fd, sharing its offset. out_fd stays open and owned
// by the caller. Waits until the shell ends; with timeout_ms > 0 at most that
// many milliseconds, after which the whole process group is killed.
//
// Returns 1 when the shell ended by itself, whatever its status. Returns 0
// with the reason when it could not be started or waited for, and with
// timed_out set to 1 (reason "time limit exceeded") when the limit ended it.
[[nodiscard]] int RunShellCommand(const char* command, int out_fd, int timeout_ms, int& timed_out,
                                  String& reason);

// The number of children left running by SystemEx2 under -1 (or that could
// not be killed) that have not been collected yet.
int PendingChildren();

// Adds every child this process already has to those collected as above.
// After the agent replaces its own image, the programs the old image started
// are still its children, and nothing else would ever wait for them.
// REQUIRES: no program started yet by this image. Does nothing where the
// system does not list a process's children.
void AdoptChildren();

// A temporary file that this process made itself. Create never opens an
// existing entry and never follows a symbolic link, so a name planted in a
// shared folder cannot redirect the writes; the destructor removes the name.
// Belongs to one thread.
class TTempFile {
 public:
  TTempFile() = default;
  ~TTempFile();  // closes the descriptor and deletes the file, if created
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  // Creates path for writing with mode (less the umask). An existing entry of
  // that name (a leftover, or a planted link) is removed once and the
  // exclusive creation retried. REQUIRES: nothing created yet.
  [[nodiscard]] int Create(const char* path, int mode, String& reason);
  // Creates a file named prefix, random characters and suffix (null: none),
  // as mkstemp does: a name that exists already, whoever made it, is never
  // opened nor removed, and another is tried. Safe between processes that
  // share the folder. REQUIRES: nothing created yet.
  [[nodiscard]] int CreateUnique(const char* prefix, const char* suffix, int mode, String& reason);
  // The open descriptor (close-on-exec), or -1 after Close.
  int fd() const { return fd_; }
  const String& path() const { return path_; }
  // Writes all n bytes at the current offset.
  [[nodiscard]] int Write(const char* data, int n, String& reason);
  // Sets the permission bits exactly (no umask). REQUIRES: still open.
  [[nodiscard]] int SetMode(int mode, String& reason);
  // Closes the descriptor; the file stays until destruction or Remove.
  [[nodiscard]] int Close(String& reason);
  // A new stream reading the file from its start ("r"); null with the reason
  // when it cannot be opened. The caller closes it.
  [[nodiscard]] FILE* OpenForReading(String& reason) const;
  // Closes and deletes the file now.
  void Remove();

 private:
  int fd_ = -1;
  int created_ = 0;
  String path_;
};

#endif  // OXA_FOUNDATION_SYSEXEC_H_
