// SPDX-License-Identifier: Apache-2.0
#include "agent/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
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

#include "agent/admission.h"
#include "agent/reception.h"
#include "agent/status.h"
#include "config/config_file.h"
#include "config/log.h"
#include "config/refusal_log.h"
#include "config/settings.h"
#include "foundation/monotonic_clock.h"
#include "foundation/socket_io.h"
#include "foundation/syserr.h"

namespace {

// Set by signal handlers, which may run on any thread, and read by the
// listening loop: lock-free atomics, as sig_atomic_t is atomic only within
// one thread.
std::atomic<int> g_reload_config{0};
std::atomic<int> g_segv_caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");
volatile sig_atomic_t g_console = 0;
pthread_t g_main_thread;
char g_exec_path[4096];
char** g_argv = nullptr;
char** g_envp = nullptr;

void SetCloseOnExec(int fd) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// The segmentation-fault rule. Only async-signal-safe work happens here; the
// reports and the re-execution run in the listening loop.
void reloadapp(int) {
  if (time(nullptr) - OXAFlags.StartTime <= 180) {
    // Early in the agent's life a fault is not worth a restart loop: the
    // faulting instruction runs again and the default action ends the process.
    signal(SIGSEGV, SIG_DFL);
    if (g_console) {
      static const char kText[] = "Segmentation fault!!\n";
      (void)!write(STDOUT_FILENO, kText, sizeof kText - 1);
    }
    return;
  }
  g_segv_caught = 1;
  OXAFlags.Reload = 1;
  if (pthread_equal(pthread_self(), g_main_thread)) {
    execve(g_exec_path, g_argv, g_envp);
    _exit(4);
  }
  // The faulting session never resumes; the loop re-executes the agent.
  for (;;) pause();
}

void reloadcfg(int) {
  g_reload_config = 1;
}

// Remembers what the fault handler needs, outside of any signal context.
void NoteExecPath(const TOXASettings& s) {
  String path = s.oxapath;
  path.StrCpy(g_exec_path, sizeof g_exec_path);
}

String DottedAddress(in_addr addr) {
  char text[32];
  return String(inet_ntoa_safe(addr, text, sizeof text));
}

int Admitted(const TOXASettings& s, in_addr addr) {
  if (s.filteractive != 1) return 1;
  const String framed = String("\r\n") + DottedAddress(addr) + "\r\n";
  return s.admitted.Pos(framed) > 0;
}

// Listening socket and pid file as the loop holds them, and the sessions
// waiting for their request.
struct LoopState {
  int listen_fd;
  int pid_fd;
  int current_port;
  Reception& reception;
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

// After a fault in a session thread that is now held for good, the lock of
// the console and the logs may be held by it: report only when the lock is
// free, so that the restart can never wait for it.
bool CanReport() {
  if (g_segv_caught == 0) return true;
  if (!showmutex.try_lock()) return false;
  showmutex.unlock();
  return true;
}

// A newly opened listening socket: kept from programs the agent starts, never
// blocking the loop, and watched beside the waiting sessions.
void Watch(LoopState& st) {
  SetCloseOnExec(st.listen_fd);
  String msg;
  if (!SetNonBlocking(st.listen_fd, 1) || !st.reception.SetListener(st.listen_fd, msg)) {
    if (msg.Length() == 0) msg = GetErrorStr(errno);
    showmessage("TCP listen error: %s\n\n", NoAddress(), MsgFailure, 1, msg.SetZero().Data());
    EndAgent(4);
  }
}

// Before the listening socket is closed.
void Unwatch(LoopState& st) {
  String ignored;
  (void)st.reception.SetListener(-1, ignored);
}

// After a failed re-execution or script start: the socket and the pid file
// were already closed, so open them again and keep serving.
void Resume(LoopState& st) {
  String msg;
  st.listen_fd = Listen(nullptr, msg);
  if (st.listen_fd == 0) {
    showmessage("TCP listen error: %s\n\n", NoAddress(), MsgFailure, 1, msg.SetZero().Data());
    EndAgent(4);
  }
  Watch(st);
  const auto s = OXASettings.Get();
  if (!s->interactive && s->pidfile.Length() > 0) st.pid_fd = createpidfile();
}

void ReplaceImage(LoopState& st, const char* report, const String& program, char** argv,
                  char** envp, const char* failure) {
  if (CanReport()) showmessage("%s", NoAddress(), MsgInfo, 1, report);
  Unwatch(st);
  CloseSocket(st.listen_fd);
  closepidfile(st.pid_fd);
  st.pid_fd = -1;
  String path = program;
  execve(path.SetZero().Data(), argv, envp);
  showmessage("%s", NoAddress(), MsgFailure, 1, failure);
  Resume(st);
}

void SwitchPort(LoopState& st, int wanted) {
  Unwatch(st);
  CloseSocket(st.listen_fd);
  String msg;
  st.listen_fd = ListenOn(wanted, nullptr, msg);
  if (st.listen_fd != 0) {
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
  st.listen_fd = ListenOn(previous, nullptr, msg);
  if (st.listen_fd == 0) {
    showmessage("Cannot open original port either. Terminating\n", NoAddress(), MsgFailure, 0);
    EndAgent(4);
  }
  Watch(st);
  showmessage("Return to original port\n", NoAddress(), MsgFailure, 0);
}

// accept() failures that concern one connection (Linux passes on the
// connection's pending network error) and are retried at once.
bool ConnectionError(int err) {
  switch (err) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

// A passing shortage: idle connections from anyone on the network must not be
// able to end the agent by using up its descriptors or memory.
bool ResourceShortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

void ReportShortage(LoopState& st, int64_t now) {
  if (st.spare_fd >= 0) close(st.spare_fd);
  const String cause = GetErrorStr(st.shortage_error);
  String text = cause;
  if (st.closed_for_room > 0) {
    showmessage("Accept failed: %s; closing the connections accepted longest ago (%ld closed)\n",
                NoAddress(), MsgFailure, 1, text.SetZero().Data(), st.closed_for_room);
  } else {
    showmessage("Accept failed: %s; connections wait until sessions end\n", NoAddress(),
                MsgFailure, 1, text.SetZero().Data());
  }
  st.closed_for_room = 0;
  st.shortage_line_at = now;
  st.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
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

// Takes the connections waiting on the listening socket: each is filtered by
// address, then received on.
void AcceptReady(LoopState& st) {
  const auto s = OXASettings.Get();
  for (int attempt = 0; attempt < kAcceptBatch; ++attempt) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int sock = accept4(st.listen_fd, reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (sock < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      if (ConnectionError(err)) continue;
      if (ResourceShortage(err)) {
        if (MakeRoom(st, err)) continue;
        return;
      }
      showmessage("Accept fatal error: %s\n\n", NoAddress(), MsgFailure, 1,
                  GetErrorStr(err).SetZero().Data());
      EndAgent(4);
    }
    if (!Admitted(*s, peer.sin_addr)) {
      AgentStatus.FailedConnections++;
      LogRefusal(peer.sin_addr, "TCP connection rejected\n");
      CloseSocket(sock);
      continue;
    }
    // Its lock's first line said it all: no line per connection.
    if (LockedOut(peer.sin_addr)) {
      AgentStatus.FailedConnections++;
      CloseSocket(sock);
      continue;
    }
    showmessage("TCP connection accepted\n", peer.sin_addr, MsgSuccess, 0);
    st.reception.Admit(sock, peer.sin_addr);
  }
}

}  // namespace

int TcpListen(const char* host, const char* service, socklen_t* addrlen, String& msg) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host, service, &hints, &found);
  if (rc != 0) {
    msg = gai_strerror(rc);
    return 0;
  }
  int fd = -1;
  socklen_t len = 0;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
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
  if (listen(fd, 512) != 0) {
    close(fd);
    msg = "listen() error";
    return 0;
  }
  if (addrlen != nullptr) *addrlen = len;
  return fd;
}

int TcpListen(const char* host, int port, socklen_t* addrlen, String& msg) {
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  return TcpListen(host, service, addrlen, msg);
}

int ListenOn(int port, socklen_t* addrlen, String& msg) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) sleep(1);
    String host = OXASettings->host;
    const int fd =
        TcpListen(host.Length() > 0 ? host.SetZero().Data() : nullptr, port, addrlen, msg);
    if (fd != 0) return fd;
  }
  return 0;
}

int Listen(socklen_t* addrlen, String& msg) {
  return ListenOn(OXASettings->port, addrlen, msg);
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
  g_main_thread = pthread_self();
  g_console = !daemon_mode;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = reloadapp;
  sa.sa_flags = SA_NODEFER;
  sigaction(SIGSEGV, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (daemon_mode) {
    struct sigaction hup {};
    sigemptyset(&hup.sa_mask);
    hup.sa_handler = reloadcfg;
    hup.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &hup, nullptr);
  }
}

void ListeningLoop(int listen_fd, int pid_fd, char** argv, char** envp) {
  g_argv = argv;
  g_envp = envp;
  Reception reception;
  LoopState st{listen_fd, pid_fd, OXASettings->port, reception};
  st.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Watch(st);
  showmessage("Listening...\n", NoAddress(), MsgInfo, 0);
  for (;;) {
    if (g_reload_config.exchange(0)) {
      String msg;
      (void)ReloadOptions(msg);
    }
    const auto s = OXASettings.Get();
    NoteExecPath(*s);
    if (OXAFlags.Terminate) {
      showmessage("Terminate request received. Terminating..\n", NoAddress(), MsgInfo, 0);
      closepidfile(st.pid_fd);
      EndAgent(0);
    }
    if (g_segv_caught == 1) {
      g_segv_caught = 2;
      if (CanReport()) {
        showmessage("Segmentation fault!!\n", NoAddress(), MsgFailure, 0);
        showmessage("Restarting..\n", NoAddress(), MsgFailure, 0);
      }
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

    // Waits for a connection at most a second, receiving meanwhile on the
    // sessions whose request is still coming in.
    if (!st.reception.Wait(1000)) continue;
    AcceptReady(st);
  }
}
