// SPDX-License-Identifier: Apache-2.0
// The listening socket, the pid file and the listening loop.
#ifndef OXA_AGENT_LISTENER_H_
#define OXA_AGENT_LISTENER_H_

#include <sys/socket.h>

#include "foundation/ostring.h"

// A listening stream socket bound to host and port, or 0 with msg set.
// host null or empty: every local address of both families, on one IPv6
// socket that takes IPv4 callers too where the system allows it, else on
// IPv6 only (see OpenListeners), or on IPv4 only on a system without IPv6.
// An IPv6 address, bare or in brackets ("[::1]"), binds that address. A
// name or dotted address binds its first IPv4 address that binds, or its
// IPv6 ones when it has no IPv4 address. addrlen, when given, receives the
// length of the bound address.
int TcpListen(const char* host, const char* service, socklen_t* addrlen, String& msg);
int TcpListen(const char* host, int port, socklen_t* addrlen, String& msg);

// The sockets the agent listens on: fd[0], and fd[1] an IPv4 socket beside
// an IPv6 one where the system keeps IPv6 sockets from IPv4 callers. -1 for
// none.
struct ListenSockets {
  int fd[2] = {-1, -1};
  bool IsOpen() const { return fd[0] >= 0; }
};
// TcpListen on host and port, with the second socket when one is needed.
// 1, or 0 with msg set and nothing left open.
[[nodiscard]] int OpenListeners(const char* host, int port, ListenSockets& out, String& msg);
// Closes the open sockets of s and marks them -1.
void CloseListeners(ListenSockets& s);
// OpenListeners on the host setting and port, up to 3 tries a second apart.
[[nodiscard]] int ListenOn(int port, ListenSockets& out, String& msg);
// ListenOn the port setting.
[[nodiscard]] int Listen(ListenSockets& out, String& msg);

// Creates, locks and writes the pid file named by the pidfile setting; -1
// (reported) when it cannot be created or another instance holds its lock.
int createpidfile();
// Deletes and closes the pid file; does nothing for -1.
void closepidfile(int fd);

// The segmentation-fault rule, SIGPIPE ignored, SIGTERM and SIGINT (unless
// the agent was started with it ignored) ending the agent, and in daemon mode
// SIGHUP reloading the configuration. Call on the main thread.
void InstallSignalHandlers(int daemon_mode);

// Runs the listening loop on listeners until the agent ends. argv and envp are
// the agent's own, for re-execution and the upgrade script.
[[noreturn]] void ListeningLoop(ListenSockets listeners, int pid_fd, char** argv, char** envp);

#endif  // OXA_AGENT_LISTENER_H_
