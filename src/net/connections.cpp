// SPDX-License-Identifier: Apache-2.0
#include "net/connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/socket_io.h"
#include "foundation/syserr.h"

const char kTimeoutText[] = "Timeout";
const char kResolveFailedText[] = "Cannot resolve server name to IP address";
const char kAddressStructureText[] = "Name resolution error: unknown address structure";

namespace {

constexpr int kReadStringMax = 20480;
constexpr int kConnectedPollMs = 5;

class AddrInfoCloser {
 public:
  explicit AddrInfoCloser(addrinfo* list) : list_(list) {}
  ~AddrInfoCloser() {
    if (list_ != nullptr) freeaddrinfo(list_);
  }
  AddrInfoCloser(const AddrInfoCloser&) = delete;
  AddrInfoCloser& operator=(const AddrInfoCloser&) = delete;

 private:
  addrinfo* list_;
};

int HostErrorOf(int gai_error) {
  switch (gai_error) {
    case EAI_AGAIN:
      return TRY_AGAIN;
    case EAI_NONAME:
      return HOST_NOT_FOUND;
    default:
      return NO_RECOVERY;
  }
}

// Sets error to the system's text for errnum and returns code.
int Fail(int code, int errnum, String& error) {
  error = GetErrorStr(errnum);
  return code;
}

int Timeout(String& error) {
  error = kTimeoutText;
  return kNetTimeout;
}

// A port the 16-bit field holds as given: a larger one would wrap onto
// another service.
bool PortInRange(int port) {
  return port >= 0 && port <= 65535;
}

struct Endpoint {
  sockaddr_storage addr;
  socklen_t len;
};

Endpoint V4Endpoint(unsigned ip, int port) {
  Endpoint e{};
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  sin.sin_addr.s_addr = ip;
  std::memcpy(&e.addr, &sin, sizeof sin);
  e.len = sizeof sin;
  return e;
}

// host:port as the socket addresses to try in turn: an IPv6 address, bare
// or in brackets, as such; a dotted address as GetHostIP reads it; else
// every address of a name lookup of both families, in the order the system
// gives. 1 with at least one address, or -2 with error set.
int ResolveAddresses(const char* host, int port, int kind, std::vector<Endpoint>& out,
                     String& error) {
  out.clear();
  String name(host != nullptr ? host : "");
  if (name.Length() > 2 && name[1] == '[' && name[name.Length()] == ']') {
    name = name.Copy(2, name.Length() - 2);
  } else if (name.Pos(':') == 0) {
    const in_addr_t dotted = inet_addr(name.SetZero().Data());
    if (dotted != INADDR_NONE) {
      out.push_back(V4Endpoint(dotted, port));
      return 1;
    }
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = kind;
  if (name.Pos(':') > 0) hints.ai_flags = AI_NUMERICHOST;
  char service[16];
  std::snprintf(service, sizeof service, "%d", port);
  addrinfo* list = nullptr;
  const int rc =
      name.Length() == 0 ? EAI_NONAME : getaddrinfo(name.SetZero().Data(), service, &hints, &list);
  AddrInfoCloser closer(list);
  if (rc != 0) {
    error = kResolveFailedText;
    return kNetResolveFailed;
  }
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
        a->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    Endpoint e{};
    std::memcpy(&e.addr, a->ai_addr, a->ai_addrlen);
    e.len = a->ai_addrlen;
    out.push_back(e);
  }
  if (out.empty()) {
    error = kAddressStructureText;
    return kNetResolveFailed;
  }
  return 1;
}

const sockaddr* AsSockaddr(const Endpoint& e) {
  return reinterpret_cast<const sockaddr*>(&e.addr);
}

// Whether a datagram's source is the endpoint: same family, address and port.
bool SameEndpoint(const sockaddr_storage& source, const Endpoint& e) {
  if (source.ss_family != e.addr.ss_family) return false;
  if (source.ss_family == AF_INET) {
    sockaddr_in a, b;
    std::memcpy(&a, &source, sizeof a);
    std::memcpy(&b, &e.addr, sizeof b);
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
  }
  if (source.ss_family == AF_INET6) {
    sockaddr_in6 a, b;
    std::memcpy(&a, &source, sizeof a);
    std::memcpy(&b, &e.addr, sizeof b);
    return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0 &&
           a.sin6_port == b.sin6_port;
  }
  return false;
}

// The connection's outcome once a connect is under way: 1, 0 with "Timeout",
// or -6 with the text of the wait's error or of the pending socket error.
int FinishConnect(int sock, int timeout_ms, String& error) {
  const int ready = WaitWritable(sock, timeout_ms);
  if (ready == 0) return Timeout(error);
  if (ready < 0) return Fail(kNetConnectFailed, errno, error);
  int pending = 0;
  socklen_t len = sizeof pending;
  if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
    return Fail(kNetConnectFailed, errno, error);
  }
  if (pending != 0 || len != sizeof pending) return Fail(kNetConnectFailed, pending, error);
  return kNetConnected;
}

// Sends all of data, waiting up to timeout_ms for room whenever a
// non-blocking socket has none: 1, 0 with "Timeout", or -4.
int SendWhole(int sock, const void* data, int len, int timeout_ms, String& error) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = send(sock, p, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n >= 0) {
      p += n;
      len -= static_cast<int>(n);
      continue;
    }
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) return Fail(kNetSendFailed, e, error);
    const int ready = WaitWritable(sock, timeout_ms);
    if (ready == 0) return Timeout(error);
    if (ready < 0) return Fail(kNetSendFailed, errno, error);
  }
  return 1;
}

// One receive after the socket turned readable: the count, 0 with "Timeout"
// for ETIMEDOUT, or -5.
int ReceiveOnce(int sock, void* buf, int size, String& error) {
  const ssize_t n = RecvSome(sock, buf, static_cast<size_t>(size));
  if (n >= 0) return static_cast<int>(n);
  const int e = errno;
  if (e == ETIMEDOUT) return Timeout(error);
  return Fail(kNetReceiveFailed, e, error);
}

// Waits up to timeout_s seconds in all for a datagram from `from` and keeps
// at most size bytes of it: the count, 0 with "Timeout", or -5.
int ReceiveDatagramFrom(int sock, const Endpoint& from, int timeout_s, void* buf, int size,
                        String& error) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(timeout_s < 0 ? 0 : timeout_s);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = WaitReadable(sock, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready == 0) return Timeout(error);
    if (ready < 0) return Fail(kNetReceiveFailed, errno, error);
    sockaddr_storage source{};
    socklen_t source_len = sizeof source;
    ssize_t n;
    do {
      n = recvfrom(sock, buf, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&source),
                   &source_len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int e = errno;
      if (e == ETIMEDOUT) return Timeout(error);
      return Fail(kNetReceiveFailed, e, error);
    }
    if (SameEndpoint(source, from)) return static_cast<int>(n);
  }
}

}  // namespace

namespace oxa {

int gethostbyname_r(const char* name, hostent* result, char* buf, unsigned buflen, hostent** out,
                    int* err) {
  *out = nullptr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  const int rc = name == nullptr ? EAI_NONAME : getaddrinfo(name, nullptr, &hints, &list);
  AddrInfoCloser closer(list);
  if (rc != 0) {
    *err = HostErrorOf(rc);
    return -1;
  }
  const char* canonical = list->ai_canonname != nullptr ? list->ai_canonname : name;
  const size_t name_size = std::strlen(canonical) + 1;
  size_t total = 0;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) ++total;

  // buf: [padding][alias list: null][address list + null][addresses][name]
  const uintptr_t start = reinterpret_cast<uintptr_t>(buf);
  const size_t pad = (alignof(char*) - start % alignof(char*)) % alignof(char*);
  const size_t fixed = pad + 2 * sizeof(char*) + name_size;
  const size_t per_address = sizeof(char*) + sizeof(in_addr);
  const size_t room = buflen > fixed ? (buflen - fixed) / per_address : 0;
  const size_t count = total < room ? total : room;
  if (count == 0) {
    *err = ERANGE;
    return -1;
  }
  char** aliases = reinterpret_cast<char**>(buf + pad);
  char** addresses = aliases + 1;
  char* bytes = reinterpret_cast<char*>(addresses + count + 1);
  char* name_copy = bytes + count * sizeof(in_addr);
  aliases[0] = nullptr;
  const addrinfo* a = list;
  for (size_t i = 0; i < count; ++i, a = a->ai_next) {
    const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    std::memcpy(bytes + i * sizeof(in_addr), &sin->sin_addr, sizeof(in_addr));
    addresses[i] = bytes + i * sizeof(in_addr);
  }
  addresses[count] = nullptr;
  std::memcpy(name_copy, canonical, name_size);

  result->h_name = name_copy;
  result->h_aliases = aliases;
  result->h_addrtype = AF_INET;
  result->h_length = sizeof(in_addr);
  result->h_addr_list = addresses;
  *out = result;
  *err = 0;
  return 0;
}

}  // namespace oxa

int GetHostIP(const char* host, unsigned* ip, String& error) {
  if (host == nullptr) host = "";
  const in_addr_t dotted = inet_addr(host);
  if (dotted != INADDR_NONE) {
    *ip = dotted;
    return 1;
  }
  hostent entry{};
  char buf[kHostBufferSize];
  hostent* found = nullptr;
  int err = 0;
  if (oxa::gethostbyname_r(host, &entry, buf, sizeof buf, &found, &err) != 0 || found == nullptr ||
      found->h_addr_list[0] == nullptr) {
    error = kResolveFailedText;
    return kNetResolveFailed;
  }
  if (found->h_length != 4) {
    error = kAddressStructureText;
    return kNetResolveFailed;
  }
  std::memcpy(ip, found->h_addr_list[0], 4);
  return 1;
}

unsigned GetMyIP() {
  char name[255];
  if (gethostname(name, sizeof name - 1) != 0) return 0;
  name[sizeof name - 1] = '\0';
  unsigned ip = 0;
  String error;
  return GetHostIP(name, &ip, error) == 1 ? ip : 0;
}

String IP2String(unsigned ip) {
  in_addr addr;
  addr.s_addr = ip;
  char text[24];
  return String(inet_ntoa_safe(addr, text, sizeof text));
}

namespace {

using Clock = std::chrono::steady_clock;

// One connection attempt to e, as PerformConnect makes it, with timeout_ms
// for this address.
int ConnectTo(int& sock, const Endpoint& e, int timeout_ms, String& error) {
  sock = socket(e.addr.ss_family, SOCK_STREAM, 0);
  if (sock < 0) return Fail(kNetSocketFailed, errno, error);
  if (timeout_ms == 0) {
    if (connect(sock, AsSockaddr(e), e.len) == 0) return kNetConnected;
    // An interrupted blocking connect goes on in the background.
    if (errno == EINTR) return FinishConnect(sock, -1, error);
    return Fail(kNetConnectFailed, errno, error);
  }
  const int flags = fcntl(sock, F_GETFL);
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NDELAY) < 0) {
    const int err = errno;
    error = String("fcntl error - ") + GetErrorStr(err);
    return kNetSocketFailed;
  }
  if (connect(sock, AsSockaddr(e), e.len) != 0 && errno != EINPROGRESS && errno != EALREADY &&
      errno != EISCONN && errno != EINTR) {
    return Fail(kNetConnectFailed, errno, error);
  }
  if (timeout_ms < 0) return Fail(kNetConnectFailed, EINVAL, error);
  return FinishConnect(sock, timeout_ms, error);
}

}  // namespace

int PerformConnect(int& sock, const char* host, int port, int timeout_ms, String& error) {
  error = "";
  sock = -1;
  if (!PortInRange(port)) return Fail(kNetConnectFailed, EINVAL, error);
  std::vector<Endpoint> targets;
  const int resolved = ResolveAddresses(host, port, SOCK_STREAM, targets, error);
  if (resolved != 1) return resolved;
  // The addresses share the limit: the next is tried only while time is left.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int rc = kNetConnectFailed;
  for (size_t i = 0; i < targets.size(); ++i) {
    int left = timeout_ms;
    if (timeout_ms > 0) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (i > 0 && ms <= 0) break;
      left = ms > 0 ? static_cast<int>(ms) : 1;
    }
    if (i > 0) {
      CloseSocket(sock);
      sock = -1;
      error = "";
    }
    rc = ConnectTo(sock, targets[i], left, error);
    if (rc == kNetConnected || timeout_ms < 0) break;
  }
  return rc;
}

int TCPConnect(const char* host, int port, int timeout_ms, String& error) {
  int sock = -1;
  const int rc = PerformConnect(sock, host, port, timeout_ms, error);
  CloseSocket(sock);
  return rc;
}

int SendReceiveTCPPacket(const char* host, int port, int timeout_ms, const void* data, void* buf,
                         int len, int size, String& error) {
  int sock = -1;
  const int connected = PerformConnect(sock, host, port, timeout_ms, error);
  SocketCloser closer(sock);
  if (connected != kNetConnected) return connected;
  if (len > 0) {
    const int sent = SendWhole(sock, data, len, timeout_ms, error);
    if (sent != 1) return sent;
  }
  if (size <= 0) return kNetConnected;
  if (WaitReadable(sock, timeout_ms) != 1) return Timeout(error);
  return ReceiveOnce(sock, buf, size, error);
}

int SendReceiveUDPPacket(const char* host, int port, int timeout_s, const void* data, void* buf,
                         int len, int size, String& error) {
  error = "";
  if (!PortInRange(port)) return Fail(kNetSendFailed, EINVAL, error);
  std::vector<Endpoint> targets;
  const int resolved = ResolveAddresses(host, port, SOCK_DGRAM, targets, error);
  if (resolved != 1) return resolved;
  // The first address the datagram can be sent to is the one that answers;
  // an address the host has no route or family for passes on to the next.
  int sock = -1;
  const Endpoint* target = nullptr;
  int result = 0;
  for (const Endpoint& e : targets) {
    CloseSocket(sock);
    sock = socket(e.addr.ss_family, SOCK_DGRAM, 0);
    if (sock < 0) {
      result = Fail(kNetSocketFailed, errno, error);
      continue;
    }
    target = &e;
    if (len < 1) break;
    ssize_t n;
    do {
      n = sendto(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL, AsSockaddr(e), e.len);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
      result = static_cast<int>(n);
      error = "";
      break;
    }
    result = Fail(kNetSendFailed, errno, error);
    target = nullptr;
  }
  SocketCloser closer(sock);
  if (target == nullptr) return result;
  if (size >= 1) {
    result = ReceiveDatagramFrom(sock, *target, timeout_s, buf, size, error);
    if (result < 0 || (result == 0 && error.Length() > 0)) return result;
  }
  error = "";
  return result;
}

TSyncSocket::TSyncSocket(int kind) : Sock(-1), Kind(kind) {}

TSyncSocket::~TSyncSocket() {
  Disconnect();
}

int TSyncSocket::Connect(const char* host, int port, int timeout_ms) {
  Disconnect();
  if (Kind == SOCK_STREAM) {
    const int rc = PerformConnect(Sock, host, port, timeout_ms, LastError);
    if (rc != kNetConnected) {
      CloseSocket(Sock);
      Sock = -1;
    }
    return rc;
  }
  // A connected datagram socket sends to port 0 without complaint, as sendto
  // would not.
  if (!PortInRange(port) || port == 0) return Fail(kNetConnectFailed, EINVAL, LastError);
  std::vector<Endpoint> targets;
  const int resolved = ResolveAddresses(host, port, SOCK_DGRAM, targets, LastError);
  if (resolved != 1) return resolved;
  int rc = kNetConnectFailed;
  for (const Endpoint& e : targets) {
    Sock = socket(e.addr.ss_family, SOCK_DGRAM, 0);
    if (Sock < 0) {
      rc = Fail(kNetSocketFailed, errno, LastError);
      continue;
    }
    if (connect(Sock, AsSockaddr(e), e.len) == 0) {
      LastError = "";
      return kNetConnected;
    }
    rc = Fail(kNetConnectFailed, errno, LastError);
    CloseSocket(Sock);
    Sock = -1;
  }
  return rc;
}

void TSyncSocket::Disconnect() {
  LastError = "";
  if (Sock < 0) return;
  CloseSocket(Sock);
  Sock = -1;
}

int TSyncSocket::Connected() {
  if (Sock < 0) return 0;
  return WaitReadable(Sock, kConnectedPollMs) < 0 ? 0 : 1;
}

int TSyncSocket::SendBuf(const char* data, int len) {
  LastError = "";
  if (len <= 0) return 0;
  ssize_t n;
  do {
    n = send(Sock, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(kNetSendFailed, errno, LastError);
  return static_cast<int>(n);
}

int TSyncSocket::SendString(const String& text) {
  return SendBuf(text.Data(), text.Length());
}

int TSyncSocket::ReadString(String& text, int timeout_ms) {
  LastError = "";
  text = "";
  const int ready = WaitReadable(Sock, timeout_ms);
  if (ready == 0) return Timeout(LastError);
  if (ready < 0) return Fail(kNetReceiveFailed, errno, LastError);
  char buf[kReadStringMax];
  const int n = ReceiveOnce(Sock, buf, sizeof buf, LastError);
  if (n > 0) text.AddData(buf, n);
  return n;
}
