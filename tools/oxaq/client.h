// SPDX-License-Identifier: Apache-2.0
// The client side of the agent's protocol, as the monitoring server speaks
// it: one connection, one enciphered request, one enciphered reply.
// Used by oxaq and by the end-to-end tests. Thread-safe.
#ifndef OXA_TOOLS_OXAQ_CLIENT_H_
#define OXA_TOOLS_OXAQ_CLIENT_H_

#include <string>
#include <vector>

#include "foundation/ostring.h"

// A connected TCP socket to host:port within timeout_ms, or -1 with error set.
// host: a name, whose addresses of both families are tried in the order the
// system gives, a dotted IPv4 address, or an IPv6 address, bare or in
// brackets ("[::1]").
// The first call also prepares the cipher for the packet functions.
int ConnectTcp(const char* host, int port, int timeout_ms, String& error);

// Reads one reply packet from fd and deciphers it with sessionKey.
// 1 on success; 0 with error set when the connection closed or timed out first,
// or the reply announces more than 1 GiB (refused before it is read).
[[nodiscard]] int ReadReply(int fd, const String& sessionKey, int timeout_ms, String& replyText,
                            String& error);

// A decoded reply: the result code and the lines between it and the end mark.
struct Reply {
  String code;
  std::vector<String> lines;
};
Reply SplitReply(const String& replyText);

// Connects, sends COMMAND with PARAMS, and reads the reply. 1 when a reply
// came; 0 with error set when none did (refused, closed, timed out, or the
// peer took no byte of the request for timeout_ms).
[[nodiscard]] int Exchange(const char* host, int port, const String& password,
                           const String& command, const std::vector<String>& params, int timeout_ms,
                           Reply& reply, String& error);

// How the executable of an upgrade is sent; the defaults are what a correct
// server does. The others exercise the agent's failure paths.
struct UpgradeOptions {
  int chunk = 4096;        // bytes per send
  int trailer_bytes = 16;  // fewer cut the trailer short, more pad it
  bool wrong_key = false;  // encipher the digest with another key
  long cut_after = -1;     // close after this many bytes of the executable
};

// "UpgradeCode" with the size of exe, then (on "200") the bytes and the
// enciphered MD5 trailer, then the second reply. 1 when the first reply came
// (second is empty when it was not "200" or the transfer was cut on purpose);
// 0 with error set otherwise.
[[nodiscard]] int Upgrade(const char* host, int port, const String& password, const String& exe,
                          const UpgradeOptions& options, int timeout_ms, Reply& first,
                          Reply& second, String& error);

#endif  // OXA_TOOLS_OXAQ_CLIENT_H_
