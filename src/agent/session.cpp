// SPDX-License-Identifier: Apache-2.0
#include "agent/session.h"

#include <cerrno>
#include <mutex>

#include "agent/admission.h"
#include "agent/dispatch.h"
#include "agent/status.h"
#include "config/log.h"
#include "config/refusal_log.h"
#include "config/settings.h"
#include "foundation/socket_io.h"
#include "protocol/packet.h"
#include "protocol/prepared_password.h"

namespace {

// How long a trailer that stopped short of its 16 bytes is waited for.
constexpr int kTrailerPauseMs = 1000;
// Chunks read per readiness report, so that one busy sender cannot hold the
// reception loop; the rest is read on the next report.
constexpr int kChunksPerWake = 64;

// The length the packet announces, once its length field is in; -1 before.
long AnnouncedLength(const QVRequest& request) {
  if (request.Length() < SIZELEN_PACKET) return -1;
  return static_cast<long>(DecodeLength(request.Data(), SIZELEN_PACKET)) + SIZELEN_PACKET;
}

// How long a server may leave the connection without progress, either way,
// before it counts as gone.
int StallMs() {
  const int timeout = OXASettings->timeout;
  return timeout > 60000 ? timeout : 60000;
}

// last: the connection is closed right after, nothing more to read or send.
void SendReply(int sock, OXAReply& reply, bool last) {
  reply.FinalizePacket();
  const auto length = static_cast<size_t>(reply.Length());
  // A failed send is not reported: the peer has gone, or stopped reading.
  if (last) {
    (void)SendLastWithin(sock, reply.Data(), length, StallMs());
  } else {
    (void)SendAllWithin(sock, reply.Data(), length, StallMs());
  }
}

// Upgrade mode: the executable's raw bytes and the trailer, then a second
// reply. A server that stalls ends the transfer like one that disconnects,
// so that the upgrade lock is never held for good.
void ReceiveUpgrade(int sock, UpgradeRec& upgrade, OXAReply& reply) {
  char buf[1024];
  String msg;
  while (upgrade.Running) {
    const int stall_ms = StallMs();
    const int wait_ms = upgrade.AwaitingTrailer() ? kTrailerPauseMs : stall_ms;
    const int ready = WaitReadable(sock, wait_ms);
    if (ready == 0 && upgrade.AwaitingTrailer()) {
      FailShortTrailer(upgrade, msg);
      break;
    }
    if (ready <= 0) return;
    const ssize_t n = RecvSome(sock, buf, sizeof buf);
    if (n <= 0) return;
    if (!DoUpgrading(upgrade, buf, static_cast<int>(n), msg)) break;
  }
  if (msg.Length() > 0) {
    reply.SetResult("300") += msg;
  } else {
    reply.SetResult("200");
  }
  SendReply(sock, reply, true);
}

long GraceMs(int timeout) {
  return timeout > kRequestGraceMs ? timeout : kRequestGraceMs;
}

}  // namespace

Session::Session(int sock, const IpAddress& caller, long now_ms)
    : sock_(sock), caller_(caller), accepted_ms_(now_ms), last_receipt_s_(now_ms / 1000) {
  std::lock_guard<std::mutex> lock(thread_mutex);
  ++AgentStatus.ActiveConnections;
  ++AgentStatus.OpenedConnections;
}

Session::~Session() {
  showmessage("Session closed, wait for next ..\n", NoAddress(), MsgInfo, 0);
  if (upgrade_.Running) upgrade_.Abandon();
  // Uncounted before the peer sees the close, so that its next request
  // never finds this session still active.
  {
    std::lock_guard<std::mutex> lock(thread_mutex);
    --AgentStatus.ActiveConnections;
  }
  CloseSocket(sock_);
  if (OXAFlags.GetUpgradeScript().Length() > 0) {
    OXAFlags.Upgrade = 1;
    RingListeningLoop();
  }
}

Session::Received Session::Receive(long room, long now_ms) {
  char buf[1024];
  for (int chunk = 0; chunk < kChunksPerWake; ++chunk) {
    const ssize_t n = RecvSome(sock_, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::More;
    if (n <= 0) return Received::Closed;
    last_receipt_s_ = now_ms / 1000;
    if (n > room) {
      LogRefusal(caller_,
                 "<-- Request dropped: requests not yet whole would hold more than %ld bytes\n",
                 kMaxPendingBytes);
      return Received::Closed;
    }
    room -= n;
    request_.AddData(buf, static_cast<int>(n));
    const long announced = AnnouncedLength(request_);
    if (announced > kMaxRequestPacket) {
      LogRefusal(caller_, "<-- Request of %ld bytes announced, over the limit of %d: dropped\n",
                 announced, kMaxRequestPacket);
      return Received::Closed;
    }
    if (request_.WholePacket()) return Received::Whole;
  }
  return Received::More;
}

bool Session::IdleExpired(int timeout, long now_ms) const {
  return timeout > 0 && last_receipt_s_ + timeout / 1000 < now_ms / 1000;
}

long Session::IdleExpiry(int timeout) const {
  if (timeout <= 0) return -1;
  return (last_receipt_s_ + timeout / 1000 + 1) * 1000;
}

long Session::Deadline(int timeout) const {
  return accepted_ms_ + GraceMs(timeout);
}

void Session::NoteDeadline(int timeout) const {
  LogRefusal(caller_, "<-- No whole request within %ld seconds of the connection: closed\n",
             GraceMs(timeout) / 1000);
}

void Session::Run() {
  // Authenticate; the session key is used up in the parse.
  if (!request_.ParseInitRequest(*CurrentPassword(), caller_, AdmitKeyOnce())) {
    showmessage("<-- Invalid QV request received\n", caller_, MsgInfo, 0);
    LogInvalidRequest(request_, caller_);
    if (HeldAgainstCaller(request_.Refusal())) CountRefusal(caller_);
    return;
  }
  if (LooksLikeProbe(request_)) CountRefusal(caller_);
  showmessage("<-- Correct QV request received\n", caller_, MsgInfo, 0);

  // Dispatch.
  reply_.InitPacket(nullptr, request_.GetSessionKey(), request_.GetSessionCipher());
  const ThreadParams connection{sock_, caller_};
  // The loop ends or replaces the process as soon as it sees these flags:
  // they are raised once the reply is out.
  TOXAFlags asked;
  const int recognised = ProcessQVRequest(request_, reply_, asked, connection, upgrade_);
  String code = reply_.Copy(1, 3);
  showmessage(recognised ? "--> request processed (%s)\n"
                         : "--> request rejected or operation failed (%s)\n",
              caller_, MsgInfo, 1, code.SetZero().Data());

  // Reply.
  SendReply(sock_, reply_, !upgrade_.Running && !asked.Terminate && !asked.Reload);
  if (asked.Terminate) OXAFlags.Terminate = 1;
  if (asked.Reload) OXAFlags.Reload = 1;
  if (asked.Terminate || asked.Reload) RingListeningLoop();

  // Upgrade stream, after an accepted "UpgradeCode".
  if (upgrade_.Running) ReceiveUpgrade(sock_, upgrade_, reply_);
}
