// SPDX-License-Identifier: Apache-2.0
// The bytes that reception loops hold for packets not yet whole, counted
// against one bound that they share.
#include "agent/reception.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "foundation/socket_io.h"
#include "tests/support/twofish_env.h"

namespace {

// A packet head announcing `body` more bytes.
std::string Head(long body) {
  std::string head(4, '\0');
  for (int i = 0; i < 4; ++i) head[i] = static_cast<char>((body >> (8 * i)) & 0xFF);
  return head;
}

IpAddress Loopback() {
  return IpAddress::V4(htonl(INADDR_LOOPBACK));
}

// A connection whose agent end a reception takes over.
struct Peer {
  int agent_end = -1;
  int client = -1;
  Peer() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
    agent_end = ends[0];
    client = ends[1];
    (void)SetNonBlocking(agent_end, 1);
  }
  ~Peer() { CloseClient(); }
  void Send(const std::string& bytes) const {
    ASSERT_TRUE(SendAll(client, bytes.data(), bytes.size()));
  }
  void CloseClient() {
    if (client >= 0) close(client);
    client = -1;
  }
};

// Runs the receptions' loops until held() reaches want, for a bounded time.
bool SettlesAt(std::initializer_list<Reception*> loops, const ReceptionShared& shared, long want) {
  for (int i = 0; i < 200; ++i) {
    if (shared.pending_bytes == want) return true;
    for (Reception* r : loops) (void)r->Wait(5);
  }
  return shared.pending_bytes == want;
}

TEST(ReceptionTest, HeldBytesReturnWhicheverWayAPacketLeaves) {
  struct Case {
    const char* name;
    std::string first;   // sent before the reception takes the connection
    long held;           // what it then holds
    std::string second;  // sent after; empty: the client closes instead
  };
  const std::string part = Head(100) + std::string(30, 'x');
  const Case cases[] = {
      {"whole with the connection", Head(10) + std::string(10, 'x'), 0, ""},
      {"part, then the rest", part, 34, std::string(70, 'x')},
      {"part, then the client closes", part, 34, ""},
      {"part, then more than it announced", part, 34, std::string(5000, 'x')},
      {"announcing more than is accepted", Head(1L << 30), 0, ""},
  };
  ReceptionShared shared;
  Reception reception(shared);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    ASSERT_GE(peer.agent_end, 0);
    peer.Send(c.first);
    reception.Admit(peer.agent_end, Loopback());
    EXPECT_EQ(shared.pending_bytes, c.held);
    if (c.second.empty()) {
      peer.CloseClient();
    } else {
      peer.Send(c.second);
    }
    EXPECT_TRUE(SettlesAt({&reception}, shared, 0)) << shared.pending_bytes;
  }
}

TEST(ReceptionTest, LoopsCountAgainstOneBound) {
  ReceptionShared shared;
  Reception first(shared), second(shared);
  Peer a, b;
  ASSERT_GE(a.agent_end, 0);
  ASSERT_GE(b.agent_end, 0);
  a.Send(Head(1000) + std::string(100, 'a'));
  b.Send(Head(1000) + std::string(200, 'b'));
  first.Admit(a.agent_end, Loopback());
  second.Admit(b.agent_end, Loopback());
  EXPECT_EQ(shared.pending_bytes, 104 + 204);
  b.Send(std::string(300, 'b'));
  EXPECT_TRUE(SettlesAt({&first, &second}, shared, 104 + 504));

  // What one loop holds leaves the other less room.
  shared.pending_bytes += kMaxPendingBytes - (104 + 504) - 10;
  a.Send(std::string(50, 'a'));
  EXPECT_TRUE(SettlesAt({&first, &second}, shared, kMaxPendingBytes - 10 - 104))
      << "the packet that would pass the bound is dropped with its bytes";
  shared.pending_bytes -= kMaxPendingBytes - (104 + 504) - 10;
  b.CloseClient();
  EXPECT_TRUE(SettlesAt({&first, &second}, shared, 0));
}

}  // namespace
