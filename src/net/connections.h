// SPDX-License-Identifier: Apache-2.0
// The agent's client side: host resolution, TCP connections with a time
// limit, one-shot TCP and UDP exchanges, and TSyncSocket.
//
// Every connect and exchange function takes host as a dotted IPv4 address
// (short forms included, as inet_addr reads them), an IPv6 address, bare or
// in brackets ("[::1]"), or a name, whose addresses of both families are
// tried in the order the system's lookup gives. It answers with one of the
// result codes below and leaves the matching text in its error
// out-parameter (empty on success). The addresses of GetHostIP, GetMyIP and
// IP2String are IPv4 addresses in network byte order. Nothing here logs.
// Every function is thread-safe; host lookups in different threads run in
// parallel and take no process-wide lock.
#ifndef OXA_NET_CONNECTIONS_H_
#define OXA_NET_CONNECTIONS_H_

#include <netdb.h>

#include "foundation/ostring.h"

constexpr int kNetConnected = 1;       // connect functions; exchanges return n > 0 bytes
constexpr int kNetTimeout = 0;         // "Timeout"
constexpr int kNetResolveFailed = -2;  // kResolveFailedText or kAddressStructureText
constexpr int kNetSocketFailed = -3;   // the system's text; "fcntl error - " + it for the mode
constexpr int kNetSendFailed = -4;     // the system's text
constexpr int kNetReceiveFailed = -5;  // the system's text
constexpr int kNetConnectFailed = -6;  // the system's text

extern const char kTimeoutText[];           // "Timeout"
extern const char kResolveFailedText[];     // "Cannot resolve server name to IP address"
extern const char kAddressStructureText[];  // "Name resolution error: unknown address structure"

// Size of the buffer that callers hand to oxa::gethostbyname_r.
constexpr int kHostBufferSize = 2048;

namespace oxa {
// Looks name up and copies the answer into result, whose name, alias list and
// address list point into buf (buflen bytes). Addresses that do not fit in
// buf are dropped. Returns 0 with *out = result and *err = 0; on failure
// returns -1 with *out = nullptr and *err set to HOST_NOT_FOUND, TRY_AGAIN or
// NO_RECOVERY, or to ERANGE when not even the name and one address fit.
// Named inside a namespace so as not to collide with libc's function.
int gethostbyname_r(const char* name, hostent* result, char* buf, unsigned buflen, hostent** out,
                    int* err);
}  // namespace oxa

// Resolves host: a dotted address as such (255.255.255.255 is looked up as a
// name), otherwise the first address of a name lookup. Returns 1 with *ip
// set, or -2 with error set (error is left alone on success).
int GetHostIP(const char* host, unsigned* ip, String& error);
// The address of this host's name, or 0 when it cannot be read or resolved.
unsigned GetMyIP();
// The dotted form of ip.
String IP2String(unsigned ip);

// Opens a TCP connection to host:port. timeout_ms 0 connects blocking;
// otherwise the socket is made non-blocking (and stays so) and the connection
// may take timeout_ms, shared by the addresses of a name: each is tried in
// turn while time is left, and the last failure is the result. A negative
// limit, or a port outside 0..65535, fails as an invalid argument (-6).
// Codes 1, 0, -2, -3, -6. sock is the descriptor, -1 when none was created;
// the caller closes it on every result, failures included.
int PerformConnect(int& sock, const char* host, int port, int timeout_ms, String& error);
// Whether host:port accepts TCP connections: PerformConnect's result, with the
// socket closed.
int TCPConnect(const char* host, int port, int timeout_ms, String& error);

// Connects (as PerformConnect), sends len bytes of data when len > 0, then,
// when size > 0, waits up to timeout_ms for an answer and receives it once,
// at most size bytes into buf. The socket is always closed. Returns 1 when
// nothing was to be received, else the count received (0 with an empty error
// when the peer closed without sending); 0 with "Timeout" when a limit ran
// out; -2, -3, -4, -5 or -6. The connection and the answer may each take the
// whole limit.
int SendReceiveTCPPacket(const char* host, int port, int timeout_ms, const void* data, void* buf,
                         int len, int size, String& error);
// Sends one datagram of len bytes to host:port when len >= 1 (to the first
// address of a name that takes it), then, when size >= 1, waits up to
// timeout_s seconds for a datagram from that address
// (datagrams from any other source are discarded and the wait goes on) and
// keeps at most size bytes of it in buf. Returns the bytes received, or the
// bytes sent when nothing was to be received; 0 with "Timeout"; -2, -3, -4 or
// -5. A port outside 0..65535 fails as an invalid argument (-4).
int SendReceiveUDPPacket(const char* host, int port, int timeout_s, const void* data, void* buf,
                         int len, int size, String& error);

// A client socket for one exchange; closes its socket when destroyed. Not
// thread-safe: belongs to one request.
class TSyncSocket {
 public:
  // kind: SOCK_STREAM or SOCK_DGRAM.
  explicit TSyncSocket(int kind);
  ~TSyncSocket();
  TSyncSocket(const TSyncSocket&) = delete;
  TSyncSocket& operator=(const TSyncSocket&) = delete;

  // Closes any open socket first. Stream kind: PerformConnect into Sock
  // (timeout_ms 0 connects blocking); a failed connection leaves no socket.
  // Datagram kind: fixes host:port (the first address of a name that a
  // datagram socket can be connected to) as the destination of later sends;
  // the limit is not used, port 0 or one outside 0..65535 fails as an
  // invalid argument (-6). Returns 1, or a result code with LastError set.
  int Connect(const char* host, int port, int timeout_ms);
  // Clears LastError and closes the socket, if any.
  void Disconnect();
  // 0 without a socket; else 1 unless a 5 ms readability poll fails. It does
  // not tell whether the peer has closed.
  int Connected();
  // One send of len bytes: the count sent, 0 when len <= 0, or -4.
  int SendBuf(const char* data, int len);
  int SendString(const String& text);
  // Replaces text with at most 20480 bytes received once the socket turns
  // readable within timeout_ms (< 0: without limit): the count (0 when the
  // peer closed), 0 with "Timeout", or -5.
  int ReadString(String& text, int timeout_ms);

  int Sock;  // -1 when none is open
  int Kind;
  String LastError;  // of the last operation; empty after a successful one
};

#endif  // OXA_NET_CONNECTIONS_H_
