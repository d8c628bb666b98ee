// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "protocol/packet.h"
#include "tests/support/text.h"
#include "tests/support/twofish_env.h"

namespace {

// The agent's end of a connection, played by the test over a socket pair.
class FakeAgent {
 public:
  FakeAgent() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~FakeAgent() {
    if (fds_[0] >= 0) close(fds_[0]);
    CloseAgentEnd();
  }
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  int client() const { return fds_[0]; }
  bool Send(const std::string& bytes) {
    return write(fds_[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void CloseAgentEnd() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

TEST(ClientTest, RepliesThatCannotBeWholeEndTheRead) {
  struct Case {
    const char* what;
    std::string sent;  // starts with the announced length, little-endian
    bool then_close;
    const char* error;
  } cases[] = {
      // Left open, as a peer streaming bytes until the client runs out of memory would.
      {"announced past what a String holds", std::string("\xFF\xFF\xFF\xFF", 4) + "xx", false,
       "No reply: the reply announces 4294967295 bytes, more than 1073741824"},
      {"announced just past the limit", std::string("\x01\x00\x00\x40", 4), false,
       "No reply: the reply announces 1073741825 bytes, more than 1073741824"},
      {"cut short", std::string("\x10\x00\x00\x00", 4) + "abc", true,
       "No reply: the connection closed in the middle of the reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAgent agent;
    ASSERT_TRUE(agent.ok());
    ASSERT_TRUE(agent.Send(c.sent));
    if (c.then_close) agent.CloseAgentEnd();
    String text, error;
    EXPECT_FALSE(ReadReply(agent.client(), String("0123456789abcdef"), 10000, text, error));
    EXPECT_EQ(Str(error), c.error);
  }
}

// Counts what it is given and keeps only the first bytes of each line.
class CountingLines : public ReplyLines {
 public:
  int Line(const char* data, size_t len, bool continued, String&) override {
    if (!open_) starts.emplace_back(data, len < 8 ? len : 8);
    bytes += len;
    pieces += 1;
    if (!continued) lines += 1;
    open_ = continued;
    return 1;
  }
  std::vector<std::string> starts;
  size_t bytes = 0, pieces = 0, lines = 0;

 private:
  bool open_ = false;
};

// The decoder holds at most one piece of a line, whatever the reply's size
// and however it is cut into pieces on the wire.
TEST(ClientTest, RepliesAreDecodedInBoundedMemory) {
  const String key("0123456789abcdef");
  const CipherKey cipher(key);
  std::string text = "200\nfirst\n";
  text += std::string(5 * kMaxLinePiece + 17, 'x') + "\n";  // one line of 6 pieces
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  text += "\r";
  String plain;
  plain.CopyData(text.data(), static_cast<int>(text.size()));
  const String sealed = cipher.Encode(plain, 0);
  for (const size_t chunk : {size_t{1}, size_t{15}, size_t{4096}, size_t{3} << 20}) {
    SCOPED_TRACE(chunk);
    CountingLines lines;
    ReplyDecoder decoder(key, lines);
    String error;
    size_t most = 0;
    const size_t total = static_cast<size_t>(sealed.Length());
    for (size_t at = 0; at < total; at += chunk) {
      const size_t n = total - at < chunk ? total - at : chunk;
      ASSERT_TRUE(decoder.Feed(sealed.Data() + at, n, error));
      most = std::max(most, decoder.held());
    }
    ASSERT_TRUE(decoder.Finish(error));
    EXPECT_LE(most, kMaxLinePiece);
    EXPECT_EQ(lines.lines, 20003u);
    EXPECT_EQ(lines.pieces, 20008u);
    EXPECT_EQ(lines.starts[0], "200");
    EXPECT_EQ(lines.starts[2], "xxxxxxxx");
    EXPECT_EQ(lines.starts.back(), "line 199");
    EXPECT_EQ(lines.bytes + lines.lines + 1, text.size()) << "every byte but the end mark";
  }
  // The collector keeps a whole reply, and refuses one past its bound.
  Reply reply;
  ReplyCollector keep(reply, 1000);
  ReplyDecoder small(key, keep);
  String error;
  const String short_text = cipher.Encode(S("301\nrefused\n\r"), 0);
  ASSERT_TRUE(small.Feed(short_text.Data(), static_cast<size_t>(short_text.Length()), error));
  ASSERT_TRUE(small.Finish(error));
  EXPECT_EQ(Str(reply.code), "301");
  ASSERT_EQ(reply.lines.size(), 1u);
  EXPECT_EQ(Str(reply.lines[0]), "refused");
  // A line in pieces is put together again, the code line too.
  Reply pieces;
  ReplyCollector joined(pieces, 1000);
  for (const auto& [piece, continued] : std::vector<std::pair<std::string, bool>>{
           {"2", true}, {"00", false}, {"ab", true}, {"c", false}, {"d", false}}) {
    ASSERT_TRUE(joined.Line(piece.data(), piece.size(), continued, error));
  }
  EXPECT_EQ(Str(pieces.code), "200");
  ASSERT_EQ(pieces.lines.size(), 2u);
  EXPECT_EQ(Str(pieces.lines[0]), "abc");
  EXPECT_EQ(Str(pieces.lines[1]), "d");
  Reply big;
  ReplyCollector bounded(big, 1000);
  ReplyDecoder large(key, bounded);
  EXPECT_FALSE(large.Feed(sealed.Data(), static_cast<size_t>(sealed.Length()), error));
  EXPECT_NE(Str(error).find("more than 1000 bytes"), std::string::npos) << Str(error);
}

// A peer that lets connections wait in its backlog and never reads them.
TEST(ClientTest, APeerThatNeverReadsCannotHoldTheRequest) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  // Far more than the buffers of both ends hold.
  const std::vector<String> params{String(std::string(16 << 20, 'x').c_str())};
  Reply reply;
  String error;
  EXPECT_FALSE(Exchange("127.0.0.1", ntohs(a.sin_port), String("pw"), String("TEST-CPU"), params,
                        300, reply, error));
  EXPECT_EQ(Str(error).rfind("Cannot send the request: ", 0), 0u) << Str(error);
  close(fd);
}

// -t bounds the whole exchange: a peer that waits a while before it takes
// the request, and again before it answers, cannot stretch it to twice -t.
TEST(ClientTest, TheTimeOutBoundsTheWholeExchange) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  std::thread peer([fd] {
    const int c = accept(fd, nullptr, nullptr);
    if (c < 0) return;
    usleep(600 * 1000);
    std::string in;
    char buf[65536];
    for (ssize_t n;
         (in.size() < 4 || in.size() < 4 + static_cast<size_t>(DecodeLength(in.data(), 4))) &&
         (n = read(c, buf, sizeof buf)) > 0;) {
      in.append(buf, static_cast<size_t>(n));
    }
    usleep(600 * 1000);
    // Any five bytes decipher to some reply.
    if (write(c,
              "\x05\x00\x00\x00"
              "200\n\r",
              9) != 9)
      return;
    close(c);
  });
  // More than the socket buffers of both ends hold.
  const std::vector<String> params{String(std::string(8 << 20, 'x').c_str())};
  CountingLines lines;
  String error;
  EXPECT_FALSE(ExchangeLines("127.0.0.1", ntohs(a.sin_port), String("pw"), String("TEST-CPU"),
                             params, 1000, lines, error));
  EXPECT_EQ(Str(error), "No reply: timed out");
  peer.join();
  close(fd);
}

}  // namespace
