// SPDX-License-Identifier: Apache-2.0
// The listening sockets that each form of the host setting opens, and the
// callers they take.
#include "agent/listener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "foundation/ip_address.h"
#include "tests/net/loopback_servers.h"
#include "tests/support/text.h"

namespace {

// A free port on both loopback addresses at the moment of the call.
int FreePort() {
  const int fd = loopback::BoundSocket(SOCK_STREAM, "::1");
  const int port = loopback::PortOf(fd);
  close(fd);
  return port;
}

// Whether an IPv6 socket of this system may take IPv4 callers too.
bool DualStackAllowed() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  const int off = 0;
  const bool allowed = fd >= 0 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
  if (fd >= 0) close(fd);
  return allowed;
}

// Whether a connection from the loopback address of the family of to
// reaches port; the peer the listener sees goes to peer.
bool Reaches(const ListenSockets& s, const char* to, int port, std::string& peer) {
  const int client = loopback::BoundSocket(SOCK_STREAM, to);
  sockaddr_storage target{};
  socklen_t len = 0;
  {
    const int probe = loopback::BoundSocket(SOCK_STREAM, to, 0);
    len = sizeof target;
    getsockname(probe, reinterpret_cast<sockaddr*>(&target), &len);
    close(probe);
  }
  // The port goes at the same place in both families' addresses.
  reinterpret_cast<sockaddr_in*>(&target)->sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(client, reinterpret_cast<const sockaddr*>(&target), len) == 0;
  peer.clear();
  if (connected) {
    // A listening socket may wait for a caller's first bytes before it
    // offers the connection.
    (void)send(client, "x", 1, MSG_NOSIGNAL);
    for (int fd : s.fd) {
      if (fd < 0 || !loopback::Readable(fd)) continue;
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      const int accepted = accept(fd, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (accepted < 0) continue;
      peer = Str(AddressOfSocket(reinterpret_cast<const sockaddr*>(&from), from_len).Text());
      close(accepted);
      break;
    }
  }
  close(client);
  return connected;
}

TEST(ListenerTest, EachHostFormOpensItsFamilies) {
  if (!loopback::HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine";
  struct Case {
    const char* host;  // nullptr: every address
    bool v4;
    bool v6;
  };
  const Case cases[] = {
      {nullptr, true, true},  {"", true, true},           {"::1", false, true},
      {"[::1]", false, true}, {"127.0.0.1", true, false}, {"localhost", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
    const int port = FreePort();
    ListenSockets s;
    String msg;
    ASSERT_EQ(OpenListeners(c.host, port, s, msg), 1) << Str(msg);
    const bool every_address = c.host == nullptr || *c.host == '\0';
    EXPECT_EQ(s.fd[1] >= 0, every_address && !DualStackAllowed())
        << "a second socket only where one cannot take both families";
    std::string peer;
    EXPECT_EQ(Reaches(s, "127.0.0.1", port, peer), c.v4);
    if (c.v4) {
      EXPECT_EQ(peer, "127.0.0.1") << "an IPv4 caller is seen as such";
    }
    EXPECT_EQ(Reaches(s, "::1", port, peer), c.v6);
    if (c.v6) {
      EXPECT_EQ(peer, "::1");
    }
    CloseListeners(s);
    EXPECT_FALSE(s.IsOpen());
  }
}

TEST(ListenerTest, HostsThatNameNoLocalAddressFail) {
  for (const char* host : {"[::1", "::1]", "::g", "no..host.invalid"}) {
    SCOPED_TRACE(host);
    ListenSockets s;
    String msg;
    EXPECT_EQ(OpenListeners(host, FreePort(), s, msg), 0);
    EXPECT_GT(msg.Length(), 0);
    EXPECT_FALSE(s.IsOpen());
  }
}

}  // namespace
