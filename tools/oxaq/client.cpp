// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/md5.h"
#include "foundation/socket_io.h"
#include "foundation/syserr.h"
#include "foundation/twofish.h"
#include "protocol/client_packet.h"
#include "protocol/packet.h"

namespace {

// Speaks the agent's protocol from the client's side, over one TCP connection per call. Exchange
// connects, sends a request built with a fresh session key, reads the reply with the same key and
// splits it; Upgrade does the same, then streams the executable on that connection and reads a
// second reply. Connecting must come first, because ConnectTcp also prepares the cipher that the
// packet functions use. The time-out applies to each stage separately: to connecting, to a stalled
// send and to a whole reply.
long NowMs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec * 1000L + tv.tv_usec / 1000;
}

// The cipher is checked once per process, before the first packet.
void CipherReady() {
  static std::once_flag once;
  std::call_once(once, Twofish_initialise_quick);
}

// The agent builds a reply in memory; a longer announcement is no reply of its,
// and collecting it would overflow the String that holds it.
constexpr long kMaxReplyBytes = 1L << 30;

String Describe(const char* what, int err) {
  return String(what) + ": " + GetErrorStr(err);
}

}  // namespace

namespace {

// One connection attempt to addr within timeout_ms: the descriptor, or -1
// with the system's error number in err (ETIMEDOUT for the time-out).
int ConnectOne(const addrinfo* addr, int timeout_ms, int& err) {
  int fd = socket(addr->ai_family, addr->ai_socktype | SOCK_CLOEXEC, addr->ai_protocol);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  // Non-blocking, so that connect returns at once with EINPROGRESS and poll can keep the caller's
  // time limit.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int r = connect(fd, addr->ai_addr, addr->ai_addrlen);
  err = r == 0 ? 0 : errno;
  if (r != 0 && err == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // poll takes a negative time as no limit, so it is raised to 0.
    r = poll(&p, 1, timeout_ms > 0 ? timeout_ms : 0);
    if (r <= 0) {
      err = r == 0 ? ETIMEDOUT : errno;
    } else {
      socklen_t len = sizeof err;
      // Writable only means the attempt is over; SO_ERROR tells how it ended, with 0 for
      // connected.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
  }
  if (err != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Sends on the blocking socket fd, failing with ETIMEDOUT once the peer has
// taken no byte for timeout_ms: a peer that stops reading cannot hold oxaq.
// Sends all len bytes by deadline (NowMs), however slowly the peer takes them.
int SendBefore(int fd, const char* data, long len, long deadline) {
  if (!SetNonBlocking(fd, 1)) return 0;
  int ok = 1;
  while (len > 0) {
    const long left = deadline - NowMs();
    if (left <= 0 || WaitWritable(fd, static_cast<int>(left)) == 0) {
      errno = ETIMEDOUT;
      ok = 0;
      break;
    }
    const ssize_t n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      ok = 0;
      break;
    }
    data += n;
    len -= n;
  }
  const int err = errno;
  SetNonBlocking(fd, 0);
  errno = err;
  return ok;
}

// Sends on the blocking socket fd, failing with ETIMEDOUT once the peer has
// taken no byte for timeout_ms: a peer that stops reading cannot hold oxaq.
int SendWithin(int fd, const char* data, long len, int timeout_ms) {
  if (!SetNonBlocking(fd, 1)) return 0;
  const int sent = SendAllWithin(fd, data, static_cast<size_t>(len), timeout_ms);
  // The caller builds its message from errno, which restoring the mode could overwrite.
  const int err = errno;
  SetNonBlocking(fd, 0);
  errno = err;
  return sent;
}

}  // namespace

int ConnectTcp(const char* host, int port, int timeout_ms, String& error) {
  CipherReady();
  // "[::1]" names the address inside the brackets, as in a URL.
  String name(host != nullptr ? host : "");
  if (name.Length() > 2 && name[1] == '[' && name[name.Length()] == ']') {
    name = name.Copy(2, name.Length() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (name.Pos(':') > 0) hints.ai_flags = AI_NUMERICHOST;
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(name.SetZero().Data(), service, &hints, &found);
  if (rc != 0) {
    error = String("Cannot resolve '") + host + "': " + gai_strerror(rc);
    return -1;
  }
  // A name with several addresses is tried at each in turn, within the one time-out.
  const long deadline = NowMs() + timeout_ms;
  int err = 0;
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    const long left = deadline - NowMs();
    if (left <= 0) {
      err = ETIMEDOUT;
      break;
    }
    fd = ConnectOne(a, static_cast<int>(left), err);
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = String("Cannot connect to ") + host + ":" + service + ": " +
            (err == ETIMEDOUT ? String("timed out") : GetErrorStr(err));
  }
  return fd;
}

int ReadReply(int fd, const String& sessionKey, int timeout_ms, String& replyText, String& error) {
  const long deadline = NowMs() + timeout_ms;
  String packet;
  char buf[4096];
  for (;;) {
    const long want = ReplyPacketLength(packet);
    if (want - SIZELEN_PACKET > kMaxReplyBytes) {
      error = String("No reply: the reply announces ") +
              std::to_string(want - SIZELEN_PACKET).c_str() + " bytes, more than " +
              std::to_string(kMaxReplyBytes).c_str();
      return 0;
    }
    if (want >= 0 && packet.Length() >= want) break;
    const long left = deadline - NowMs();
    if (left <= 0 || WaitReadable(fd, static_cast<int>(left)) == 0) {
      error = "No reply: timed out";
      return 0;
    }
    const ssize_t n = RecvSome(fd, buf, sizeof buf);
    if (n < 0) {
      error = Describe("No reply", errno);
      return 0;
    }
    if (n == 0) {
      error = packet.Length() == 0
                  ? ClosedWithoutReply()
                  : String("No reply: the connection closed in the middle of the reply");
      return 0;
    }
    packet.AddData(buf, static_cast<int>(n));
  }
  if (!OpenReplyPacket(packet, sessionKey, replyText)) {
    error = "No reply: malformed reply packet";
    return 0;
  }
  return 1;
}

String ClosedWithoutReply() {
  return "No reply: the agent closed the connection (likely: a wrong password, a caller outside "
         "the agent's address filter, a reused session key, or a caller locked out after refused "
         "requests; the agent's failure log tells which)";
}

ReplyDecoder::ReplyDecoder(const String& sessionKey, ReplyLines& out)
    : key_(new CipherKey(sessionKey)), out_(out) {
  key_->StartRegister(reg_);
}

ReplyDecoder::~ReplyDecoder() {
  std::memset(reg_, 0, sizeof reg_);
}

int ReplyDecoder::Emit(bool continued, String& error) {
  any_line_ = true;
  const int ok = out_.Line(line_.data(), line_.size(), continued, error);
  line_.clear();
  continuing_ = continued;
  return ok;
}

int ReplyDecoder::Feed(const char* cipher, size_t n, String& error) {
  unsigned char plain[16384];
  while (n > 0) {
    const size_t take = n < sizeof plain ? n : sizeof plain;
    key_->DecodePiece(reinterpret_cast<const unsigned char*>(cipher), plain, static_cast<int>(take),
                      reg_);
    cipher += take;
    n -= take;
    const char* p = reinterpret_cast<const char*>(plain);
    const char* end = p + take;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = lf != nullptr ? lf : end;
      size_t room = kMaxLinePiece - line_.size();
      while (static_cast<size_t>(stop - p) > room) {
        line_.append(p, room);
        p += room;
        if (!Emit(true, error)) return 0;
        room = kMaxLinePiece;
      }
      line_.append(p, static_cast<size_t>(stop - p));
      p = stop;
      if (lf != nullptr) {
        ++p;
        if (!Emit(false, error)) return 0;
      }
    }
  }
  return 1;
}

int ReplyDecoder::Finish(String& error) {
  if (any_line_ || continuing_) {
    line_.clear();
    return 1;
  }
  // A reply without a line feed: its code is all there is.
  line_.resize(line_.size() < 3 ? line_.size() : 3);
  return Emit(false, error);
}

int ReplyCollector::Line(const char* data, size_t len, bool continued, String& error) {
  bytes_ += len + 1;
  if (bytes_ > max_) {
    error = String("No reply: the reply holds more than ") + std::to_string(max_).c_str() +
            " bytes, more than this mode keeps";
    return 0;
  }
  String piece;
  piece.CopyData(data, static_cast<int>(len));
  if (first_) {
    if (!open_) reply_ = Reply();
    reply_.code += piece;
  } else if (open_) {
    reply_.lines.back() += piece;
  } else {
    reply_.lines.push_back(piece);
  }
  open_ = continued;
  if (!continued) first_ = false;
  return 1;
}

Reply SplitReply(const String& replyText) {
  Reply reply;
  int start = 1;
  bool first = true;
  for (int i = 1; i <= replyText.Length(); ++i) {
    if (replyText[i] != '\n') continue;
    String line = replyText.Copy(start, i - start);
    if (first) {
      reply.code = line;
      first = false;
    } else {
      reply.lines.push_back(line);
    }
    start = i + 1;
  }
  // Whatever follows the last line feed is the end mark (a carriage return).
  if (first) reply.code = replyText.Copy(1, 3);
  return reply;
}

int ExchangeLines(const char* host, int port, const String& password, const String& command,
                  const std::vector<String>& params, int timeout_ms, ReplyLines& lines,
                  String& error) {
  CipherReady();
  const String key = RandomSessionKey();
  const String packet = BuildRequestPacket(BuildRequestText(command, params), key, password);
  // The time-out counts from the connection on: enciphering is no waiting.
  const long deadline = NowMs() + timeout_ms;
  const int fd = ConnectTcp(host, port, timeout_ms, error);
  if (fd < 0) return 0;
  SocketCloser closer(fd);
  if (!SendBefore(fd, packet.Data(), packet.Length(), deadline)) {
    error = errno == ETIMEDOUT ? String("Cannot send the request: timed out")
                               : Describe("Cannot send the request", errno);
    return 0;
  }
  ReplyDecoder decoder(key, lines);
  char head[SIZELEN_PACKET];
  long have = 0;
  long want = -1;  // payload bytes still to come, once the head is in
  char buf[65536];
  while (want != 0) {
    const long left = deadline - NowMs();
    if (left <= 0 || WaitReadable(fd, static_cast<int>(left)) == 0) {
      error = "No reply: timed out";
      return 0;
    }
    const size_t room = want < 0 ? static_cast<size_t>(SIZELEN_PACKET - have)
                                 : static_cast<size_t>(want < static_cast<long>(sizeof buf)
                                                           ? want
                                                           : static_cast<long>(sizeof buf));
    const ssize_t n = RecvSome(fd, want < 0 ? head + have : buf, room);
    if (n < 0) {
      error = Describe("No reply", errno);
      return 0;
    }
    if (n == 0) {
      error = have == 0 ? ClosedWithoutReply()
                        : String("No reply: the connection closed in the middle of the reply");
      return 0;
    }
    have += n;
    if (want < 0) {
      if (have < SIZELEN_PACKET) continue;
      String h;
      h.CopyData(head, SIZELEN_PACKET);
      want = ReplyPacketLength(h) - SIZELEN_PACKET;
      if (want <= 0) {
        error = "No reply: malformed reply packet";
        return 0;
      }
      continue;
    }
    want -= n;
    if (!decoder.Feed(buf, static_cast<size_t>(n), error)) return 0;
  }
  return decoder.Finish(error);
}

int Exchange(const char* host, int port, const String& password, const String& command,
             const std::vector<String>& params, int timeout_ms, Reply& reply, String& error) {
  CipherReady();
  const String key = RandomSessionKey();
  const String packet = BuildRequestPacket(BuildRequestText(command, params), key, password);
  // The time-out counts from the connection on: enciphering is no waiting.
  const long deadline = NowMs() + timeout_ms;
  const int fd = ConnectTcp(host, port, timeout_ms, error);
  if (fd < 0) return 0;
  SocketCloser closer(fd);
  if (!SendBefore(fd, packet.Data(), packet.Length(), deadline)) {
    error = Describe("Cannot send the request", errno);
    return 0;
  }
  String text;
  const long left = deadline - NowMs();
  if (!ReadReply(fd, key, left > 0 ? static_cast<int>(left) : 0, text, error)) return 0;
  reply = SplitReply(text);
  return 1;
}

int Upgrade(const char* host, int port, const String& password, const String& exe,
            const UpgradeOptions& options, int timeout_ms, Reply& first, Reply& second,
            String& error) {
  const int fd = ConnectTcp(host, port, timeout_ms, error);
  if (fd < 0) return 0;
  SocketCloser closer(fd);
  const String key = RandomSessionKey();
  char size[32];
  snprintf(size, sizeof size, "%d", exe.Length());
  // The size announced is that of exe alone; the trailer is not counted.
  const String packet =
      BuildRequestPacket(BuildRequestText("UpgradeCode", {String(size)}), key, password);
  if (!SendWithin(fd, packet.Data(), packet.Length(), timeout_ms)) {
    error = Describe("Cannot send the request", errno);
    return 0;
  }
  String text;
  if (!ReadReply(fd, key, timeout_ms, text, error)) return 0;
  first = SplitReply(text);
  // Cleared now, so that the early returns leave no older reply in second.
  second = Reply();
  if (first.code != "200") return 1;

  MD5 md5;
  MD5Open(&md5);
  MD5Digest(&md5, exe.Data(), static_cast<unsigned>(exe.Length()));
  unsigned char digest[16];
  MD5Close(&md5, digest);
  String plain;
  plain.CopyData(reinterpret_cast<const char*>(digest), sizeof digest);
  // The digest is taken over the plain bytes and enciphered with this connection's key unless
  // wrong_key is set. Padding or cutting then brings the trailer to trailer_bytes.
  String trailer = EncodeData(plain, options.wrong_key ? String("not the session key") : key, 0);
  while (trailer.Length() < options.trailer_bytes) trailer += 'x';
  if (trailer.Length() > options.trailer_bytes) trailer.SetLength(options.trailer_bytes);

  String stream = exe;
  long limit = stream.Length();
  // For an exe of 1000 bytes, cut_after 300 sends 300 and no trailer; cut_after 1000 is no cut, so
  // the trailer follows.
  if (options.cut_after >= 0 && options.cut_after < limit) {
    limit = options.cut_after;
  } else {
    stream += trailer;
    limit = stream.Length();
  }
  // A chunk of 0 or less would keep the loop from advancing.
  const int chunk = options.chunk > 0 ? options.chunk : 4096;
  for (long sent = 0; sent < limit; sent += chunk) {
    const long n = limit - sent < chunk ? limit - sent : chunk;
    if (!SendWithin(fd, stream.Data() + sent, n, timeout_ms)) {
      error = Describe("Cannot send the executable", errno);
      return 0;
    }
  }
  // After a transfer cut short there is no second reply to wait for; the connection closes on
  // return.
  if (options.cut_after >= 0 && options.cut_after < exe.Length()) return 1;
  if (!ReadReply(fd, key, timeout_ms, text, error)) return 0;
  second = SplitReply(text);
  return 1;
}
