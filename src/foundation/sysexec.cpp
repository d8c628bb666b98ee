// SPDX-License-Identifier: Apache-2.0
#include "foundation/sysexec.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__) && !defined(OXA_PORTABLE)
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/descriptor_limit.h"
#include "foundation/random_bytes.h"
#include "foundation/syserr.h"

extern char** environ;

namespace {

constexpr const char* kNullDevice = "/dev/null";
constexpr const char* kShell = "/bin/sh";
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";
// Descriptors the parent hands to a child are moved at or above this, clear
// of the standard streams and descriptor 3 that the child sets up.
constexpr int kHighFd = 10;
// The child's stage when it gave up, reported through the pipe.
constexpr int kStageChdir = 1;
constexpr int kStageExec = 2;
// Waiting polls often at first, since most programs end within milliseconds.
constexpr int kFirstPollMs = 1;
constexpr int kMaxPollMs = 100;
constexpr int kNotWaitingMs = 1000;
// When descriptors have to be closed one by one.
constexpr int kCloseLimit = 65536;
#if defined(NSIG)
constexpr int kSignalCount = NSIG;
#else
constexpr int kSignalCount = 65;
#endif
// Random characters in a unique temporary name, and the names tried.
constexpr int kUniqueChars = 12;
constexpr int kUniqueTries = 100;

struct ChildReport {
  int stage;
  int err;
};

// Everything the child needs, prepared before fork: the child only makes
// async-signal-safe calls on it.
struct ChildPlan {
  char* const* argv = nullptr;
  std::vector<const char*> candidates;  // paths tried in order with execve
  char* sh_argv[kMaxArgs + 2] = {};     // for a program without a known format
  const char* workdir = nullptr;
  const char* paths[3] = {kNullDevice, kNullDevice, kNullDevice};
  int fds[4] = {-1, -1, -1, -1};  // >= kHighFd: the descriptor for that stream
  int share_err = 0;              // standard error joins standard output
  int close_limit = kCloseLimit;
  int64_t size_limit = 0;  // > 0: no file the program writes may pass it
};

enum class End {
  Exited,
  Signalled,
  TimedOut,
  OutputCut,
  LeftRunning,
  KillFailed,
  WaitFailed,
  Unstarted
};

struct ChildResult {
  End end = End::Unstarted;
  int status = 0;
  int stage = 0;  // non-zero: the program was never started
  int err = 0;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Children nobody waits for any more, collected by their pid only, so that
// no other call's child is ever reaped here. Never destroyed: the detached
// reaper may still use them while the process exits.
std::mutex& abandoned_mutex = *new std::mutex;
std::vector<pid_t>& abandoned = *new std::vector<pid_t>;  // guarded by abandoned_mutex
int reaper_running = 0;                                   // guarded by abandoned_mutex

void ReapLocked() {
  auto gone = [](pid_t pid) {
    int status;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  };
  abandoned.erase(std::remove_if(abandoned.begin(), abandoned.end(), gone), abandoned.end());
}

void* ReaperMain(void*) {
  for (;;) {
    sleep(1);
    std::lock_guard<std::mutex> lock(abandoned_mutex);
    ReapLocked();
    if (abandoned.empty()) {
      reaper_running = 0;
      return nullptr;
    }
  }
}

void StartReaperLocked() {
  if (reaper_running) return;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // Without a thread the pids wait for the next call's collection.
  if (pthread_create(&thread, &attr, ReaperMain, nullptr) == 0) reaper_running = 1;
  pthread_attr_destroy(&attr);
}

void Abandon(pid_t pid) {
  std::lock_guard<std::mutex> lock(abandoned_mutex);
  abandoned.push_back(pid);
  StartReaperLocked();
}

void ReapAbandoned() {
  std::lock_guard<std::mutex> lock(abandoned_mutex);
  ReapLocked();
  if (!abandoned.empty()) StartReaperLocked();
}

// A descriptor at or above kHighFd, close-on-exec, replacing fd; -1 on failure.
int MoveHigh(int fd) {
  if (fd < 0) return -1;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kHighFd);
  close(fd);
  return moved;
}

int MakeReportPipe(int ends[2]) {
#if defined(__linux__) && !defined(OXA_PORTABLE)
  // Atomically close-on-exec, so that no program started meanwhile by
  // another thread inherits the write end and holds our read open.
  if (pipe2(ends, O_CLOEXEC) != 0) return 0;
#else
  if (pipe(ends) != 0) return 0;
#endif
  ends[0] = MoveHigh(ends[0]);
  ends[1] = MoveHigh(ends[1]);
  if (ends[0] >= 0 && ends[1] >= 0) return 1;
  if (ends[0] >= 0) close(ends[0]);
  if (ends[1] >= 0) close(ends[1]);
  return 0;
}

int CloseLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return kCloseLimit;
  return static_cast<int>(std::min<rlim_t>(rl.rlim_cur, kCloseLimit));
}

// Child only: closes every descriptor from `from` to `to` (INT_MAX: all).
void CloseRange(int from, int to, int limit) {
  if (from > to) return;
#if defined(__linux__) && defined(SYS_close_range) && !defined(OXA_PORTABLE)
  const unsigned last = to == INT_MAX ? ~0u : static_cast<unsigned>(to);
  if (syscall(SYS_close_range, static_cast<unsigned>(from), last, 0) == 0) return;
#endif
  for (int fd = from; fd <= to && fd < limit; ++fd) close(fd);
}

// Child only: makes descriptor target refer to source, or closes it.
void PlaceFd(int source, int target) {
  if (source < 0) {
    close(target);
  } else if (source != target) {
    dup2(source, target);
    close(source);
  }
}

// Child only: why the program was not started, then the end.
[[noreturn]] void Report(int fd, int stage, int err) {
  const ChildReport r{stage, err};
  // Should the write fail, the parent sees a plain exit code of 255.
  const ssize_t written = write(fd, &r, sizeof r);
  (void)written;
  _exit(255);
}

// Child only: the program starts as from a fresh login shell, whatever the
// agent inherited or set for itself. Signals ignored here would stay ignored
// across the exec, a blocked mask would stay blocked, and a select()-based
// program may fail on descriptors above the limit it was started with.
void CleanInheritedState(const ChildPlan& plan) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < kSignalCount; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) (void)sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  RestoreDescriptorLimit();
  if (plan.size_limit > 0) {
    rlimit r{};
    if (getrlimit(RLIMIT_FSIZE, &r) == 0) {
      // One byte over, so that a program which stops at the bound is told
      // apart from one that went past it.
      const rlim_t wanted = static_cast<rlim_t>(plan.size_limit) + 1;
      if (r.rlim_max == RLIM_INFINITY || wanted < r.rlim_max) r.rlim_cur = wanted;
      (void)setrlimit(RLIMIT_FSIZE, &r);
    }
  }
}

// Child only, between fork and exec: async-signal-safe calls exclusively.
[[noreturn]] void StartChild(ChildPlan& plan, int report_fd) {
  setsid();
  CleanInheritedState(plan);

  for (int t = 0; t < 3; ++t) {
    if (plan.fds[t] >= 0) {
      dup2(plan.fds[t], t);
    } else if (t == 2 && plan.share_err) {
      if (dup2(1, 2) < 0) close(2);
    } else {
      const int flags = t == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
      PlaceFd(open(plan.paths[t], flags, 0666), t);
    }
  }
  int first_free = 3;
  if (plan.fds[3] >= 0) {
    dup2(plan.fds[3], 3);
    first_free = 4;
  }
  CloseRange(first_free, report_fd - 1, plan.close_limit);
  CloseRange(report_fd + 1, INT_MAX, plan.close_limit);

  // A command meant for another folder must not run in the agent's own.
  if (plan.workdir != nullptr && chdir(plan.workdir) != 0) Report(report_fd, kStageChdir, errno);

  int err = ENOENT;
  int denied = 0;
  for (const char* path : plan.candidates) {
    execve(path, plan.argv, environ);
    int e = errno;
    if (e == ENOEXEC) {
      // A script without "#!": run it with the shell, as execvp does.
      plan.sh_argv[1] = const_cast<char*>(path);
      execve(kShell, plan.sh_argv, environ);
      e = errno;
    }
    if (e == EACCES) {
      denied = 1;
    } else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) {
      Report(report_fd, kStageExec, e);
    }
    err = e;
  }
  Report(report_fd, kStageExec, denied ? EACCES : err);
}

// The paths execvp would try for program, in order.
std::vector<std::string> SearchCandidates(const char* program) {
  if (std::strchr(program, '/') != nullptr) return {program};
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : kDefaultSearchPath;
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
    // An empty entry is the working directory.
    out.push_back(dir.empty() ? program : dir + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// Reads the child's report from a readable pipe: the write end closes at the
// exec, so an empty read means the program started. The report is written
// in one piece of less than PIPE_BUF bytes, so it is never split.
void ReadReport(int fd, ChildResult& r) {
  ChildReport report{};
  ssize_t n;
  do {
    n = read(fd, &report, sizeof report);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof report)) {
    r.stage = report.stage;
    r.err = report.err;
  }
}

void SleepMs(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int WaitBlocking(pid_t pid, int& status) {
  pid_t w;
  do {
    w = waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  return w == pid;
}

void KillGroup(pid_t pid, ChildResult& r) {
  // Before its setsid the child has no group of its own yet.
  if (kill(-pid, SIGKILL) != 0 && kill(pid, SIGKILL) != 0) {
    r.end = End::KillFailed;
    Abandon(pid);
    return;
  }
  if (!WaitBlocking(pid, r.status)) {
    r.end = End::WaitFailed;
    return;
  }
  // It may have ended by itself just before the kill.
  r.end = WIFSIGNALED(r.status) ? End::TimedOut : End::Exited;
}

// Whether the file at path has grown past limit bytes.
bool Overgrown(const char* path, int64_t limit) {
  struct stat st;
  return stat(path, &st) == 0 && static_cast<int64_t>(st.st_size) > limit;
}

// Starts the child and waits for it until it ends or deadline_ms (-1: none)
// has passed; then kills its process group, or with leave_running leaves it.
// With plan.size_limit set, the file at watched growing past it also kills
// the group.
int RunChild(ChildPlan& plan, int64_t deadline_ms, int leave_running, ChildResult& r,
             String& reason, const char* watched = nullptr) {
  ReapAbandoned();
  plan.close_limit = CloseLimit();
  int ends[2];
  if (!MakeReportPipe(ends)) {
    reason = "fork error";
    return 0;
  }
  Fd report(ends[0]);
  Fd report_w(ends[1]);

  const pid_t pid = fork();
  if (pid < 0) {
    reason = "fork error";
    return 0;
  }
  if (pid == 0) StartChild(plan, report_w.get());
  report_w.Reset();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  int pause_ms = kFirstPollMs;
  for (;;) {
    const pid_t w = waitpid(pid, &r.status, WNOHANG);
    if (w == pid) {
      r.end = WIFSIGNALED(r.status) ? End::Signalled : End::Exited;
      break;
    }
    if (w < 0 && errno != EINTR) {
      const int err = errno;
      reason = String("cannot wait for process: ") + GetErrorStr(err);
      r.end = End::WaitFailed;
      return 0;
    }
    // Only once the program runs: until then the file may still be an old
    // one that the child has yet to truncate.
    if (watched != nullptr && report.get() < 0 && Overgrown(watched, plan.size_limit)) {
      KillGroup(pid, r);
      if (r.end != End::KillFailed) r.end = End::OutputCut;
      break;
    }
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (deadline_ms >= 0 && elapsed >= deadline_ms) {
      if (leave_running) {
        r.end = End::LeftRunning;
        Abandon(pid);
      } else {
        KillGroup(pid, r);
      }
      break;
    }
    int wait_ms = pause_ms;
    if (deadline_ms >= 0) {
      wait_ms = static_cast<int>(std::min<int64_t>(wait_ms, deadline_ms - elapsed));
    }
    pause_ms = std::min(pause_ms * 2, kMaxPollMs);
    if (report.get() >= 0) {
      // The pipe reaches its end at the exec, or brings the reason it failed.
      pollfd p{report.get(), POLLIN, 0};
      if (poll(&p, 1, wait_ms) > 0) {
        ReadReport(report.get(), r);
        report.Reset();
      }
    } else {
      SleepMs(wait_ms);
    }
  }
  // A child that has ended no longer holds the write end, so this read
  // cannot block; one still running may not have reached its exec.
  const int ended = r.end == End::Exited || r.end == End::Signalled || r.end == End::TimedOut ||
                    r.end == End::OutputCut;
  if (report.get() >= 0 && ended) ReadReport(report.get(), r);
  if (watched != nullptr && (r.end == End::Exited || r.end == End::Signalled) &&
      Overgrown(watched, plan.size_limit)) {
    // The program stopped at the bound by itself (or died of it): what it
    // left running in its group may still write.
    (void)kill(-pid, SIGKILL);
    r.end = End::OutputCut;
  }
  return 1;
}

// Whole seconds a program may run under a positive or negative limit.
int64_t SecondsDeadlineMs(int timeout_ms) {
  if (timeout_ms < 0) return 0;
  return (static_cast<int64_t>(timeout_ms) / 1000 + 1) * 1000;
}

int SameFile(const char* a, const char* b) {
  return std::strcmp(a, b) == 0;
}

}  // namespace

int SplitCommandLine(const char* cmdline, TArgList& args) {
  args.argc = 0;
  args.argv[0] = nullptr;
  if (cmdline == nullptr) return 0;
  const char* p = cmdline;
  int used = 0;
  while (args.argc < kMaxArgs) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    const char* begin;
    const char* end;
    if (*p == '\'' || *p == '"') {
      const char quote = *p++;
      begin = p;
      while (*p != '\0' && *p != quote) ++p;
      end = p;
      if (*p == quote) ++p;
    } else {
      begin = p;
      while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
      end = p;
      if (*p != '\0') ++p;
    }
    const int len = static_cast<int>(end - begin);
    if (len + 1 > kArgArea - used) break;
    char* text = args.area + used;
    std::memcpy(text, begin, static_cast<size_t>(len));
    text[len] = '\0';
    used += len + 1;
    args.argv[args.argc++] = text;
  }
  args.argv[args.argc] = nullptr;
  return args.argc;
}

int SystemEx2(const char* cmdline, const char* workdir, const char* in_path, const char* out_path,
              const char* err_path, int timeout_ms, int& exit_code, String& error) {
  int cut = 0;
  return SystemEx2Bounded(cmdline, workdir, in_path, out_path, err_path, timeout_ms, 0, exit_code,
                          cut, error);
}

int SystemEx2Bounded(const char* cmdline, const char* workdir, const char* in_path,
                     const char* out_path, const char* err_path, int timeout_ms,
                     int64_t output_limit, int& exit_code, int& output_cut, String& error) {
  error = "";
  output_cut = 0;
  TArgList args;
  if (SplitCommandLine(cmdline, args) == 0) {
    error = "exec error: empty command line";
    return 0;
  }
  const std::vector<std::string> candidates = SearchCandidates(args.argv[0]);
  ChildPlan plan;
  plan.argv = args.argv;
  for (const std::string& c : candidates) plan.candidates.push_back(c.c_str());
  plan.sh_argv[0] = const_cast<char*>(kShell);
  for (int i = 1; i <= args.argc; ++i) plan.sh_argv[i + 1] = args.argv[i];
  plan.workdir = workdir;
  plan.paths[0] = in_path != nullptr ? in_path : kNullDevice;
  plan.paths[1] = out_path != nullptr ? out_path : kNullDevice;
  plan.paths[2] = err_path != nullptr ? err_path : kNullDevice;
  plan.share_err = SameFile(plan.paths[1], plan.paths[2]);
  const char* watched = nullptr;
  if (output_limit > 0 && out_path != nullptr) {
    plan.size_limit = output_limit;
    watched = out_path;
  }

  const int not_waiting = timeout_ms == -1;
  int64_t deadline = -1;
  if (not_waiting) {
    deadline = kNotWaitingMs;
  } else if (timeout_ms != 0) {
    deadline = SecondsDeadlineMs(timeout_ms);
  }
  ChildResult r;
  if (!RunChild(plan, deadline, not_waiting, r, error, watched)) return 0;

  if (r.stage == kStageChdir) {
    error = "exec error: cannot change to '";
    error += workdir;
    error += "': ";
    error += GetErrorStr(r.err);
    return 0;
  }
  if (r.stage == kStageExec) {
    error = "exec error";
    if (!not_waiting) error += String(": ") + GetErrorStr(r.err);
    return 0;
  }
  switch (r.end) {
    case End::LeftRunning:
      exit_code = 0;
      return 1;
    case End::OutputCut:
      output_cut = 1;
      error = "output limit exceeded";
      return 0;
    case End::KillFailed:
      error = "cannot terminate process";
      return 0;
    case End::Signalled:
    case End::TimedOut:
      if (not_waiting) break;
      error = "abnormal termination";
      return 0;
    case End::WaitFailed:
      error = "cannot wait for process";
      return 0;
    default:
      break;
  }
  exit_code = (r.status >> 8) & 0xff;
  return 1;
}

int SystemEx(const char* cmdline, const char* workdir, int timeout_ms, int& exit_code,
             String& error) {
  return SystemEx2(cmdline, workdir, nullptr, nullptr, nullptr, timeout_ms, exit_code, error);
}

String QuoteForShell(const String& text) {
  String quoted = "'";
  for (int i = 1; i <= text.Length(); ++i) {
    if (text[i] == '\'') {
      quoted += "'\\''";
    } else {
      quoted += text[i];
    }
  }
  quoted += "'";
  return quoted;
}

int RunShellCommand(const char* command, int out_fd, int timeout_ms, int& timed_out,
                    String& reason) {
  timed_out = 0;
  Fd out(fcntl(out_fd, F_DUPFD_CLOEXEC, kHighFd));
  if (out.get() < 0) {
    const int err = errno;
    reason = String("cannot pass the output file: ") + GetErrorStr(err);
    return 0;
  }
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command),
                  nullptr};
  ChildPlan plan;
  plan.argv = argv;
  plan.candidates.push_back(kShell);
  for (int t = 1; t < 4; ++t) plan.fds[t] = out.get();

  ChildResult r;
  if (!RunChild(plan, timeout_ms > 0 ? timeout_ms : -1, 0, r, reason)) return 0;
  if (r.stage != 0) {
    reason = "cannot start ";
    reason += kShell;
    reason += ": ";
    reason += GetErrorStr(r.err);
    return 0;
  }
  switch (r.end) {
    case End::TimedOut:
      timed_out = 1;
      reason = "time limit exceeded";
      return 0;
    case End::KillFailed:
      timed_out = 1;
      reason = "time limit exceeded; cannot terminate process";
      return 0;
    case End::WaitFailed:
      reason = "cannot wait for process";
      return 0;
    default:
      return 1;
  }
}

int PendingChildren() {
  std::lock_guard<std::mutex> lock(abandoned_mutex);
  ReapLocked();
  return static_cast<int>(abandoned.size());
}

#if defined(__linux__) && !defined(OXA_PORTABLE)
void AdoptChildren() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/children", static_cast<long>(getpid()));
  // After an exec the one thread left, whose id is the process id, holds
  // the children of all the old threads.
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return;
  std::vector<pid_t> found;
  for (long pid; std::fscanf(f, "%ld", &pid) == 1;) found.push_back(static_cast<pid_t>(pid));
  std::fclose(f);
  for (const pid_t pid : found) Abandon(pid);
}
#else
// Elsewhere no list of a process's children can be read; the old threads'
// children stay unreaped until the agent ends.
void AdoptChildren() {}
#endif

TTempFile::~TTempFile() {
  Remove();
}

int TTempFile::Create(const char* path, int mode, String& reason) {
  assert(!created_);
  path_ = path;
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path, flags, static_cast<mode_t>(mode));
  int err = errno;
  if (fd < 0 && err == EEXIST && unlink(path) == 0) {
    fd = open(path, flags, static_cast<mode_t>(mode));
    err = errno;
  }
  if (fd < 0) {
    reason = String("Cannot create '") + path_ + "': " + GetErrorStr(err);
    return 0;
  }
  fd_ = fd;
  created_ = 1;
  return 1;
}

int TTempFile::CreateUnique(const char* prefix, const char* suffix, int mode, String& reason) {
  assert(!created_);
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint32_t> sequence{0};
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int err = EEXIST;
  for (int attempt = 0; attempt < kUniqueTries && err == EEXIST; ++attempt) {
    unsigned char random[kUniqueChars];
    if (!RandomBytes(random, kUniqueChars)) {
      // Without the random source the exclusive creation still keeps names
      // apart; only more tries may be needed.
      uint64_t mix =
          static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
          static_cast<uint64_t>(sequence.fetch_add(1)) << 20 ^
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      for (unsigned char& b : random) {
        b = static_cast<unsigned char>(mix);
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        b ^= static_cast<unsigned char>(mix >> 56);
      }
    }
    char middle[kUniqueChars + 1];
    for (int i = 0; i < kUniqueChars; ++i) middle[i] = kChars[random[i] % (sizeof kChars - 1)];
    middle[kUniqueChars] = '\0';
    String name = String(prefix) + middle + (suffix != nullptr ? suffix : "");
    const int fd = open(name.SetZero().Data(), flags, static_cast<mode_t>(mode));
    err = errno;
    if (fd >= 0) {
      path_ = name;
      fd_ = fd;
      created_ = 1;
      return 1;
    }
  }
  reason = String("Cannot create '") + prefix + "...': " + GetErrorStr(err);
  return 0;
}

int TTempFile::Write(const char* data, int n, String& reason) {
  while (n > 0) {
    const ssize_t w = write(fd_, data, static_cast<size_t>(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int err = w < 0 ? errno : ENOSPC;
      reason = String("Cannot write '") + path_ + "': " + GetErrorStr(err);
      return 0;
    }
    data += w;
    n -= static_cast<int>(w);
  }
  return 1;
}

int TTempFile::SetMode(int mode, String& reason) {
  if (fchmod(fd_, static_cast<mode_t>(mode)) == 0) return 1;
  const int err = errno;
  reason = String("Cannot change the mode of '") + path_ + "': " + GetErrorStr(err);
  return 0;
}

int TTempFile::Close(String& reason) {
  if (fd_ < 0) return 1;
  const int rc = close(fd_);
  const int err = errno;
  fd_ = -1;
  if (rc == 0) return 1;
  reason = String("Cannot write '") + path_ + "': " + GetErrorStr(err);
  return 0;
}

FILE* TTempFile::OpenForReading(String& reason) const {
  String name = path_;
  const int fd = open(name.SetZero().Data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    FILE* f = fdopen(fd, "r");
    if (f != nullptr) return f;
  }
  const int err = errno;
  if (fd >= 0) close(fd);
  reason = String("Cannot open '") + path_ + "': " + GetErrorStr(err);
  return nullptr;
}

void TTempFile::Remove() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (created_) {
    String name = path_;
    unlink(name.SetZero().Data());
  }
  created_ = 0;
}
