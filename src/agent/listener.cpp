// SPDX-License-Identifier: Apache-2.0
#include "agent/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agent/acceptors.h"
#include "agent/admission.h"
#include "agent/fault_hook.h"
#include "agent/reception.h"
#include "agent/status.h"
#include "config/config_file.h"
#include "config/log.h"
#include "config/refusal_log.h"
#include "config/settings.h"
#include "foundation/alt_signal_stack.h"
#include "foundation/descriptor_limit.h"
#include "foundation/ip_address.h"
#include "foundation/monotonic_clock.h"
#include "foundation/socket_io.h"
#include "foundation/syserr.h"
#include "net/ipfilter.h"

namespace {

// Set by signal handlers, which may run on any thread, and read by the
// listening loop: lock-free atomics, as sig_atomic_t is atomic only within
// one thread.
std::atomic<int> g_reload_config{0};
std::atomic<int> g_stop_signal{0};
std::atomic<int> g_faulted{0};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");
char** g_argv = nullptr;
char** g_envp = nullptr;

// The agent's own path for the fault handler, prepared by the loop. Two
// buffers take turns, as the handler may read one at any moment.
constexpr int kExecPathMax = 4096;
char g_exec_paths[2][kExecPathMax];
std::atomic<int> g_exec_ready{-1};

void SetCloseOnExec(int fd) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

[[noreturn]] void ParkForGood() {
  for (;;) pause();
}

// The segmentation-fault rule, in whichever thread faulted. The thread may
// hold any lock (the log's, the settings', the allocator's) and will never
// let it go, so nothing here may wait for one: the lines were prepared by
// the loop, and the agent replaces its own image from right here instead of
// waiting for the loop, which may itself be waiting for such a lock.
void reloadapp(int) {
  // Faults in other threads meanwhile wait for the first one's restart.
  if (g_faulted.exchange(1) != 0) ParkForGood();
  WriteUrgentLine(UrgentLine::SegmentationFault);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  if (time(nullptr) - OXAFlags.StartTime <= 180) {
    // Early in the agent's life a fault is not worth a restart loop: the
    // faulting instruction runs again and the default action ends the process.
    sigaction(SIGSEGV, &dfl, nullptr);
    return;
  }
  WriteUrgentLine(UrgentLine::Restarting);
  const int ready = g_exec_ready.load(std::memory_order_acquire);
  if (ready >= 0) {
    // The new image starts as the old one did: with the descriptor limit the
    // agent was given, and no signal blocked by the thread that happened to
    // fault.
    RestoreDescriptorLimit();
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    execve(g_exec_paths[ready], g_argv, g_envp);
  }
  WriteUrgentLine(UrgentLine::NoNewInstance);
  sigaction(SIGSEGV, &dfl, nullptr);
  raise(SIGSEGV);
  ParkForGood();
}

void reloadcfg(int) {
  g_reload_config = 1;
}

void stopagent(int sig) {
  g_stop_signal = sig;
}

const char* SignalName(int sig) {
  return sig == SIGINT ? "INT" : "TERM";
}

// Remembers what the fault handler needs, outside of any signal context.
void NoteExecPath(const TOXASettings& s) {
  const int ready = g_exec_ready.load(std::memory_order_relaxed);
  const int next = ready == 0 ? 1 : 0;
  String path = s.oxapath;
  char* buf = g_exec_paths[next];
  path.StrCpy(buf, kExecPathMax);
  if (ready >= 0 && std::strcmp(buf, g_exec_paths[ready]) == 0) return;
  g_exec_ready.store(next, std::memory_order_release);
}

// Listening sockets and pid file as the loop holds them, and the sessions
// waiting for their request.
struct LoopState {
  ListenSockets listen;
  int pid_fd;
  int current_port;
  Reception& reception;
  Acceptors& acceptors;
  // The loop takes the connections itself: no acceptor could be started, or
  // they stand aside for a shortage.
  bool loop_accepts = false;
  // Accept failed for want of descriptors or memory: the error, the second
  // of the last line about it, and the connections closed since that line.
  int shortage_error = 0;
  int64_t shortage_line_at = INT64_MIN / 2;
  long closed_for_room = 0;
  // Held for the line about a shortage, whose log file needs a descriptor.
  int spare_fd = -1;
};

// At most one line a minute about a shortage, however long it lasts.
constexpr int64_t kShortageLineEvery = 60;
// A connection is closed to make room only once it has had this long to send
// its request: however fast strangers open connections again, a request
// that comes whole within it is served.
constexpr long kRoomAfterMs = 1000;

constexpr useconds_t kShortageWaitUs = 100 * 1000;
// Accepts tried per pass at most, so that the flags are read at least once a
// second under any load, and a shortage closes few sessions at a time.
constexpr int kAcceptBatch = 64;

// Ends the agent while session threads may still run: without static
// destructors, which would free the settings and flags under their feet.
// Every message has been written through by then.
[[noreturn]] void EndAgent(int code) {
  std::fflush(stdout);
  _exit(code);
}

// The listening socket cannot be used: the agent ends with exit code 4.
[[noreturn]] void EndForListenError(String msg) {
  showmessage("TCP listen error: %s\n\n", NoAddress(), MsgFailure, 1, msg.SetZero().Data());
  EndAgent(4);
}

// Accept failed for good: the agent ends with exit code 4.
[[noreturn]] void EndForAcceptError(int err) {
  showmessage("Accept fatal error: %s\n\n", NoAddress(), MsgFailure, 1,
              GetErrorStr(err).SetZero().Data());
  EndAgent(4);
}

// A newly opened listening socket: kept from programs the agent starts, never
// blocking, and taken by the acceptors, or else watched beside the waiting
// sessions.
void Watch(LoopState& st) {
  bool blocking = false;
  for (int fd : st.listen.fd) {
    if (fd < 0) continue;
    SetCloseOnExec(fd);
    if (!SetNonBlocking(fd, 1)) blocking = true;
  }
  st.loop_accepts = !st.acceptors.SetListeners(st.listen.fd, 2) || st.acceptors.InShortage();
  String msg;
  if (blocking || !st.reception.SetListeners(st.listen.fd, st.loop_accepts ? 2 : 0, msg)) {
    if (msg.Length() == 0) msg = GetErrorStr(errno);
    EndForListenError(msg);
  }
}

// The loop no longer watches the listening sockets.
void StopLoopAccepting(LoopState& st) {
  String ignored;
  (void)st.reception.SetListeners(nullptr, 0, ignored);
  st.loop_accepts = false;
}

// Before the listening socket is closed.
void Unwatch(LoopState& st) {
  (void)st.acceptors.SetListeners(nullptr, 0);
  StopLoopAccepting(st);
}

// The acceptors stood aside, for a shortage or a failure: the loop takes the
// connections until the shortage has passed.
void TakeOverAccepting(LoopState& st) {
  if (const int err = st.acceptors.FatalError()) EndForAcceptError(err);
  if (st.loop_accepts || !st.acceptors.InShortage()) return;
  st.acceptors.WaitAside();
  String msg;
  if (!st.reception.SetListeners(st.listen.fd, 2, msg)) EndForListenError(msg);
  st.loop_accepts = true;
}

// A pass of the loop's own accepting met no shortage: the acceptors take over
// again.
void HandBackAccepting(LoopState& st) {
  if (!st.acceptors.InShortage() || !st.acceptors.EndShortage()) return;
  StopLoopAccepting(st);
}

// After a failed re-execution or script start: the socket and the pid file
// were already closed, so open them again and keep serving.
void Resume(LoopState& st) {
  String msg;
  if (!Listen(st.listen, msg)) EndForListenError(msg);
  Watch(st);
  const auto s = OXASettings.Get();
  if (!s->interactive && s->pidfile.Length() > 0) st.pid_fd = createpidfile();
}

void ReplaceImage(LoopState& st, const char* report, const String& program, char** argv,
                  char** envp, const char* failure) {
  // Accepting stops before the line. A connection an acceptor took just
  // before may still be logged after it; its session ends with this image,
  // as a worker's does.
  Unwatch(st);
  showmessage("%s", NoAddress(), MsgInfo, 1, report);
  CloseListeners(st.listen);
  closepidfile(st.pid_fd);
  st.pid_fd = -1;
  String path = program;
  // The new image, or the upgrade script and the agent it starts, must
  // find the limit the agent was started with, not the one it raised.
  RestoreDescriptorLimit();
  execve(path.SetZero().Data(), argv, envp);
  long limit = 0;
  String ignored;
  (void)RaiseDescriptorLimit(limit, ignored);
  showmessage("%s", NoAddress(), MsgFailure, 1, failure);
  Resume(st);
}

void SwitchPort(LoopState& st, int wanted) {
  Unwatch(st);
  CloseListeners(st.listen);
  String msg;
  if (ListenOn(wanted, st.listen, msg)) {
    st.current_port = wanted;
    Watch(st);
    showmessage("Server port switching .. Ok\n", NoAddress(), MsgSuccess, 0);
    return;
  }
  showmessage("Error: cannot open new port for listening\n", NoAddress(), MsgFailure, 0);
  const int previous = st.current_port;
  OXASettings.Update([previous](TOXASettings& s) { s.port = previous; });
  // The refused port was saved with the change; a restart must not read it.
  (void)SaveOptions(msg);
  if (!ListenOn(previous, st.listen, msg)) {
    showmessage("Cannot open original port either. Terminating\n", NoAddress(), MsgFailure, 0);
    EndAgent(4);
  }
  Watch(st);
  showmessage("Return to original port\n", NoAddress(), MsgFailure, 0);
}

// The line about a shortage, with the count of the connections closed to
// make room since the last one.
void ReportShortage(LoopState& st, int64_t now) {
  // The spare makes room for the line while the loop accepts; at other
  // times an acceptor could take the descriptor it frees.
  if (st.loop_accepts && st.spare_fd >= 0) {
    close(st.spare_fd);
    st.spare_fd = -1;
  }
  String cause = GetErrorStr(st.shortage_error);
  if (st.closed_for_room > 0) {
    showmessage("Accept failed: %s; closing the connections accepted longest ago (%ld closed)\n",
                NoAddress(), MsgFailure, 1, cause.SetZero().Data(), st.closed_for_room);
  } else {
    showmessage("Accept failed: %s; connections wait until sessions end\n", NoAddress(), MsgFailure,
                1, cause.SetZero().Data());
  }
  st.closed_for_room = 0;
  st.shortage_line_at = now;
  if (st.spare_fd < 0) st.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Once a pass: the count of a shortage that went on, or ended, since its
// last line.
void ReportShortageSince(LoopState& st) {
  const int64_t now = MonotonicSeconds();
  if (st.closed_for_room > 0 && now - st.shortage_line_at >= kShortageLineEvery) {
    ReportShortage(st, now);
  }
}

// Out of descriptors or memory. The sessions accepted longest ago make room:
// they have had the most time to send their request, and a flood of idle
// connections that keep sending a byte cannot keep a live request out; with
// no session old enough, connections wait in the backlog until one is, or
// until sessions end. false when accepting must stop for this pass.
bool MakeRoom(LoopState& st, int err) {
  const bool freed = st.reception.CloseAcceptedLongestAgo(kRoomAfterMs);
  if (freed) ++st.closed_for_room;
  st.shortage_error = err;
  const int64_t now = MonotonicSeconds();
  if (now - st.shortage_line_at >= kShortageLineEvery) ReportShortage(st, now);
  // The waiting connection keeps the socket readable: do not spin on it.
  if (!freed) usleep(kShortageWaitUs);
  return freed;
}

// Takes the connections waiting on one listening socket: each is screened,
// then received on. true when a shortage was met.
bool AcceptReady(LoopState& st, int listen_fd) {
  bool shortage = false;
  for (int attempt = 0; attempt < kAcceptBatch; ++attempt) {
    int sock = -1, err = 0;
    IpAddress peer;
    switch (AcceptOne(listen_fd, sock, peer, err)) {
      case Accepted::kConnection:
        if (ScreenConnection(sock, peer)) st.reception.Admit(sock, peer);
        continue;
      case Accepted::kNone:
        return shortage;
      case Accepted::kRetry:
        continue;
      case Accepted::kShortage:
        shortage = true;
        if (MakeRoom(st, err)) continue;
        return shortage;
      case Accepted::kFatal:
        EndForAcceptError(err);
    }
  }
  return shortage;
}

}  // namespace

namespace {

// How a socket of family AF_INET6 treats IPv4 callers.
enum class V6Only { kNotIpv6, kOff, kOn };

// The first address of the lookup of host (null: passive) in family that
// binds and listens; 0 with msg set. For an IPv6 socket, asks for IPv4
// callers too when dual is set and reports in *v6only what it got.
int BindFirst(const char* host, const char* service, int family, int flags, bool dual,
              socklen_t* addrlen, V6Only* v6only, String& msg) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | flags;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host, service, &hints, &found);
  if (rc != 0) {
    msg = gai_strerror(rc);
    return 0;
  }
  int fd = -1;
  socklen_t len = 0;
  V6Only got = V6Only::kNotIpv6;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ai->ai_family == AF_INET6) {
      const int only = dual ? 0 : 1;
      // Some systems keep every IPv6 socket from IPv4 callers; they then
      // need a socket of each family.
      got = dual && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) == 0
                ? V6Only::kOff
                : V6Only::kOn;
      if (!dual) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      len = ai->ai_addrlen;
      break;
    }
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    msg = "socket() or bind() error";
    return 0;
  }
  // The system's most: the connections that the kernel holds until their
  // first bytes come must not crowd out those that bring a request.
  if (listen(fd, SOMAXCONN) != 0) {
    close(fd);
    msg = "listen() error";
    return 0;
  }
#if defined(TCP_DEFER_ACCEPT) && !defined(OXA_PORTABLE)
  // A connection reaches accept with its first bytes, so the thread that
  // accepts it finds the request there instead of waiting for it; one that
  // stays silent is accepted after a second all the same.
  const int defer_s = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_s, sizeof defer_s);
#endif
  if (addrlen != nullptr) *addrlen = len;
  if (v6only != nullptr) *v6only = got;
  return fd;
}

// TcpListen, telling in *v6only how an IPv6 socket treats IPv4 callers.
int ListenSocket(const char* host, const char* service, socklen_t* addrlen, V6Only* v6only,
                 String& msg) {
  if (v6only != nullptr) *v6only = V6Only::kNotIpv6;
  if (host == nullptr || *host == '\0') {
    const int probe = socket(AF_INET6, SOCK_STREAM, 0);
    // A system without IPv6 listens on IPv4 alone.
    if (probe < 0) return BindFirst(nullptr, service, AF_INET, 0, false, addrlen, v6only, msg);
    close(probe);
    return BindFirst(nullptr, service, AF_INET6, 0, true, addrlen, v6only, msg);
  }
  String name(host);
  if (name.Length() > 2 && name[1] == '[' && name[name.Length()] == ']') {
    name = name.Copy(2, name.Length() - 2);
  }
  const char* text = name.SetZero().Data();
  if (name.Pos(':') > 0) {
    return BindFirst(text, service, AF_INET6, AI_NUMERICHOST, false, addrlen, v6only, msg);
  }
  const int fd = BindFirst(text, service, AF_INET, 0, false, addrlen, v6only, msg);
  if (fd != 0) return fd;
  String ipv6_msg;
  const int fd6 = BindFirst(text, service, AF_INET6, 0, false, addrlen, v6only, ipv6_msg);
  if (fd6 != 0) msg = "";
  return fd6;
}

}  // namespace

int TcpListen(const char* host, const char* service, socklen_t* addrlen, String& msg) {
  return ListenSocket(host, service, addrlen, nullptr, msg);
}

int TcpListen(const char* host, int port, socklen_t* addrlen, String& msg) {
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  return TcpListen(host, service, addrlen, msg);
}

int OpenListeners(const char* host, int port, ListenSockets& out, String& msg) {
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  V6Only v6only = V6Only::kNotIpv6;
  ListenSockets got;
  got.fd[0] = ListenSocket(host, service, nullptr, &v6only, msg);
  if (got.fd[0] == 0) return 0;
  const bool every_address = host == nullptr || *host == '\0';
  if (every_address && v6only == V6Only::kOn) {
    got.fd[1] = BindFirst(nullptr, service, AF_INET, 0, false, nullptr, nullptr, msg);
    if (got.fd[1] == 0) {
      close(got.fd[0]);
      return 0;
    }
  }
  out = got;
  return 1;
}

void CloseListeners(ListenSockets& s) {
  for (int& fd : s.fd) {
    if (fd >= 0) CloseSocket(fd);
    fd = -1;
  }
}

int ListenOn(int port, ListenSockets& out, String& msg) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) sleep(1);
    String host = OXASettings->host;
    if (OpenListeners(host.Length() > 0 ? host.SetZero().Data() : nullptr, port, out, msg)) {
      return 1;
    }
  }
  return 0;
}

int Listen(ListenSockets& out, String& msg) {
  return ListenOn(OXASettings->port, out, msg);
}

int createpidfile() {
  String path = OXASettings->pidfile;
  const char* name = path.SetZero().Data();
  // Never through a link, nor into a file that has other names: either
  // would let whoever planted it have the agent overwrite another file. A
  // FIFO must not block the start either.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = open(name, flags, 0644);
  struct stat st;
  const bool opened = fd >= 0 && fstat(fd, &st) == 0;
  const bool planted = opened ? S_ISREG(st.st_mode) && st.st_nlink > 1
                              : fd < 0 && lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
  if (planted) {
    if (fd >= 0) close(fd);
    showmessage("Pid file %s was a link to another file: replaced\n", NoAddress(), MsgFailure, 1,
                name);
    fd = unlink(name) == 0 ? open(name, flags | O_EXCL, 0644) : -1;
  }
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    showmessage("Failed to create pid file %s\n", NoAddress(), MsgFailure, 1, name);
    return -1;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    showmessage("Failed to lock pid file %s\n", NoAddress(), MsgFailure, 1, name);
    close(fd);
    return -1;
  }
  char text[32];
  const int len = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
  if (ftruncate(fd, 0) != 0 || write(fd, text, len) != len) {
    showmessage("Failed to create pid file %s\n", NoAddress(), MsgFailure, 1, name);
  }
  fsync(fd);
  return fd;
}

void closepidfile(int fd) {
  if (fd < 0) return;
  // Delete while the lock is still held, so that a starting instance never
  // loses its fresh file to us.
  String path = OXASettings->pidfile;
  if (path.Length() > 0) unlink(path.SetZero().Data());
  close(fd);
}

void InstallSignalHandlers(int daemon_mode) {
  // The main thread's, for the life of the process.
  static const AlternateSignalStack* const signal_stack = new AlternateSignalStack;
  (void)signal_stack;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = reloadapp;
  // On the thread's signal stack, so that a fault from a stack that is used
  // up restarts the agent too.
  sa.sa_flags = SA_NODEFER | SA_ONSTACK;
  sigaction(SIGSEGV, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (daemon_mode) {
    struct sigaction hup {};
    sigemptyset(&hup.sa_mask);
    hup.sa_handler = reloadcfg;
    hup.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &hup, nullptr);
  }
  struct sigaction stop {};
  sigemptyset(&stop.sa_mask);
  stop.sa_handler = stopagent;
  stop.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &stop, nullptr);
  // A job that its shell started in the background ignores SIGINT, so that
  // an interrupt meant for the foreground leaves it alone: it stays ignored.
  struct sigaction previous {};
  if (sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
    sigaction(SIGINT, &stop, nullptr);
  }
}

void ListeningLoop(ListenSockets listeners, int pid_fd, char** argv, char** envp) {
  g_argv = argv;
  g_envp = envp;
  Reception reception;
  Acceptors acceptors(reception);
  LoopState st{listeners, pid_fd, OXASettings->port, reception, acceptors};
  st.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Watch(st);
  showmessage("Listening...\n", NoAddress(), MsgInfo, 0);
  for (;;) {
    if (g_reload_config.exchange(0)) {
      String msg;
      (void)ReloadOptions(msg);
    }
    FaultHookPass();
    const auto s = OXASettings.Get();
    NoteExecPath(*s);
    PrepareUrgentLines();
    if (const int sig = g_stop_signal.load()) {
      // What a service manager sends to stop the agent: it ends as after
      // "QUIT", and the failure log says why it is gone.
      showmessage("Stopped by signal %s\n", NoAddress(), MsgFailure, 1, SignalName(sig));
      closepidfile(st.pid_fd);
      EndAgent(0);
    }
    if (OXAFlags.Terminate) {
      showmessage("Terminate request received. Terminating..\n", NoAddress(), MsgInfo, 0);
      closepidfile(st.pid_fd);
      EndAgent(0);
    }
    if (OXAFlags.Reload) {
      ReplaceImage(st, "Reload request received. Executing..\n", s->oxapath, argv, envp,
                   "Error: cannot start new instance\n");
      OXAFlags.Reload = 0;
    }
    if (OXAFlags.Upgrade) {
      ReplaceImage(st, "Upgrade request received. Executing..\n", OXAFlags.GetUpgradeScript(), argv,
                   envp, "Error: cannot start upgrading script\n");
      // Disarmed, so that the server can send the executable again.
      OXAFlags.SetUpgradeScript(String());
      OXAFlags.Upgrade = 0;
    }
    const int wanted = OXASettings->port;
    if (wanted != st.current_port) SwitchPort(st, wanted);
    FlushRefusalSummaries();
    EndLockOuts();
    ReportShortageSince(st);
    TakeOverAccepting(st);

    // Waits at most a second, receiving meanwhile on the sessions whose
    // request is still coming in, and for a connection while the loop
    // accepts itself.
    if (!st.reception.Wait(1000)) continue;
    bool shortage = false;
    for (int fd : st.listen.fd) {
      if (fd >= 0 && AcceptReady(st, fd)) shortage = true;
    }
    if (!shortage) HandBackAccepting(st);
  }
}
