// SPDX-License-Identifier: Apache-2.0
// The client side of the agent's protocol, as the monitoring server speaks
// it: one connection, one enciphered request, one enciphered reply.
// Used by oxaq and by the end-to-end tests. Thread-safe; each object is
// used by one thread.
#ifndef OXA_TOOLS_OXAQ_CLIENT_H_
#define OXA_TOOLS_OXAQ_CLIENT_H_

#include <memory>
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

class CipherKey;

// Receives a reply line by line, as it is deciphered.
class ReplyLines {
 public:
  virtual ~ReplyLines() = default;
  // One line without its line feed: the result code first, then the reply
  // lines. A line longer than kMaxLinePiece comes in pieces, continued true
  // on all but its last. 0 with error stops the reply there.
  virtual int Line(const char* data, size_t len, bool continued, String& error) = 0;
};

// The most of one unfinished line a ReplyDecoder holds.
constexpr size_t kMaxLinePiece = 1 << 20;

// Turns the enciphered text of one reply into lines, in memory bounded by
// kMaxLinePiece plus the piece being fed, whatever the reply's size.
class ReplyDecoder {
 public:
  ReplyDecoder(const String& sessionKey, ReplyLines& out);
  ~ReplyDecoder();
  ReplyDecoder(const ReplyDecoder&) = delete;
  ReplyDecoder& operator=(const ReplyDecoder&) = delete;
  // The next enciphered bytes; 0 with error when out stops the reply.
  [[nodiscard]] int Feed(const char* cipher, size_t n, String& error);
  // After the last byte: the end mark that follows the last line feed is
  // dropped; a reply without any line feed gives its first 3 bytes as code.
  [[nodiscard]] int Finish(String& error);
  // Bytes of deciphered text held now, for the bound's tests.
  size_t held() const { return line_.size(); }

 private:
  int Emit(bool continued, String& error);
  std::unique_ptr<CipherKey> key_;
  ReplyLines& out_;
  unsigned char reg_[16];
  std::string line_;  // the unfinished line
  bool any_line_ = false;
  bool continuing_ = false;  // line_ continues a piece already given
};

// Collects lines into a Reply, refusing a reply of more than max_bytes.
class ReplyCollector : public ReplyLines {
 public:
  explicit ReplyCollector(Reply& reply, size_t max_bytes) : reply_(reply), max_(max_bytes) {}
  int Line(const char* data, size_t len, bool continued, String& error) override;

 private:
  Reply& reply_;
  size_t max_;
  size_t bytes_ = 0;
  bool first_ = true;
  bool open_ = false;  // the last line has more pieces to come
};

// Connects, sends COMMAND with PARAMS and hands the reply to lines as it
// arrives, all within timeout_ms from the start. 1 when the whole reply
// came; 0 with error set when none did, or it was cut, or lines stopped it.
// A connection closed before any reply byte names the likely causes.
[[nodiscard]] int ExchangeLines(const char* host, int port, const String& password,
                                const String& command, const std::vector<String>& params,
                                int timeout_ms, ReplyLines& lines, String& error);

// The error for a connection the agent closed before any reply byte.
String ClosedWithoutReply();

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
