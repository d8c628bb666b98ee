// SPDX-License-Identifier: Apache-2.0
// The listening socket, the pid file and the listening loop.
#ifndef OXA_AGENT_LISTENER_H_
#define OXA_AGENT_LISTENER_H_

#include <sys/socket.h>

#include "foundation/ostring.h"

// A listening IPv4 stream socket bound to host (null: every local address)
// and port, or 0 with msg set. addrlen, when given, receives the length of
// the bound address.
int TcpListen(const char* host, const char* service, socklen_t* addrlen, String& msg);
int TcpListen(const char* host, int port, socklen_t* addrlen, String& msg);
// TcpListen on the host setting and port, up to 3 tries a second apart.
int ListenOn(int port, socklen_t* addrlen, String& msg);
// ListenOn the port setting.
int Listen(socklen_t* addrlen, String& msg);

// Creates, locks and writes the pid file named by the pidfile setting; -1
// (reported) when it cannot be created or another instance holds its lock.
int createpidfile();
// Deletes and closes the pid file; does nothing for -1.
void closepidfile(int fd);

// The segmentation-fault rule, SIGPIPE ignored, SIGTERM and SIGINT (unless
// the agent was started with it ignored) ending the agent, and in daemon mode
// SIGHUP reloading the configuration. Call on the main thread.
void InstallSignalHandlers(int daemon_mode);

// Runs the listening loop on listen_fd until the agent ends. argv and envp are
// the agent's own, for re-execution and the upgrade script.
[[noreturn]] void ListeningLoop(int listen_fd, int pid_fd, char** argv, char** envp);

#endif  // OXA_AGENT_LISTENER_H_
