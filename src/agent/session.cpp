#include "agent/session.h"

#include <pthread.h>
#include <sys/time.h>

#include <ctime>

#include "agent/admission.h"
#include "agent/dispatch.h"
#include "agent/status.h"
#include "config/log.h"
#include "config/refusal_log.h"
#include "config/settings.h"
#include "foundation/socket_io.h"
#include "protocol/packet.h"
#include "protocol/request.h"

namespace {

// How long a trailer that stopped short of its 16 bytes is waited for.
constexpr int kTrailerPauseMs = 1000;

// Milliseconds until the idle time-out closes the session, or -1 for none.
// The time-out keeps whole-second resolution: the session closes once
// timeout / 1000 whole seconds plus the time of the last receipt is earlier
// than now.
int IdleWaitMs(int timeout, time_t last_receipt) {
  if (timeout <= 0) return -1;
  const time_t deadline = last_receipt + timeout / 1000 + 1;
  timeval now;
  gettimeofday(&now, nullptr);
  if (now.tv_sec >= deadline) return 0;
  const long ms = (deadline - now.tv_sec) * 1000L - now.tv_usec / 1000;
  return ms > 0 ? static_cast<int>(ms) : 1;
}

bool IdleExpired(int timeout, time_t last_receipt) {
  return timeout > 0 && last_receipt + timeout / 1000 < time(nullptr);
}

// The length the packet announces, once its length field is in; -1 before.
long AnnouncedLength(const QVRequest& request) {
  if (request.Length() < SIZELEN_PACKET) return -1;
  return static_cast<long>(DecodeLength(request.Data(), SIZELEN_PACKET)) + SIZELEN_PACKET;
}

void SendReply(int sock, OXAReply& reply) {
  reply.FinalizePacket();
  // A failed send is not reported: the peer has gone.
  (void)SendAll(sock, reply.Data(), static_cast<size_t>(reply.Length()));
}

void EndSession(int sock, UpgradeRec& upgrade) {
  showmessage("Session closed, wait for next ..\n", NoAddress(), MsgInfo, 0);
  if (upgrade.Running) upgrade.Abandon();
  CloseSocket(sock);
  std::lock_guard<std::mutex> lock(thread_mutex);
  --AgentStatus.ActiveConnections;
}

// Upgrade mode: the executable's raw bytes and the trailer, then a second
// reply. A server that stalls ends the transfer like one that disconnects,
// so that the upgrade lock is never held for good.
void ReceiveUpgrade(int sock, UpgradeRec& upgrade, OXAReply& reply) {
  char buf[1024];
  String msg;
  while (upgrade.Running) {
    const int stall_ms = OXASettings->timeout > 60000 ? OXASettings->timeout : 60000;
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
  SendReply(sock, reply);
}

}  // namespace

void* ClientExecute(void* arg) {
  {
    std::lock_guard<std::mutex> lock(thread_mutex);
    ++AgentStatus.ActiveConnections;
    ++AgentStatus.OpenedConnections;
  }
  ThreadParams* owned = static_cast<ThreadParams*>(arg);
  const ThreadParams connection = *owned;
  delete owned;
  pthread_detach(pthread_self());

  in_addr caller;
  caller.s_addr = connection.Address;
  const int sock = connection.Socket;
  QVRequest request;
  OXAReply reply;
  UpgradeRec upgrade;
  time_t last_receipt = time(nullptr);
  char buf[1024];

  for (;;) {
    const int timeout = OXASettings->timeout;
    const int ready = WaitReadable(sock, IdleWaitMs(timeout, last_receipt));
    if (ready < 0) break;
    if (ready == 0) {
      if (IdleExpired(timeout, last_receipt)) break;
      continue;
    }
    const ssize_t n = RecvSome(sock, buf, sizeof buf);
    if (n <= 0) break;

    last_receipt = time(nullptr);
    request.AddData(buf, static_cast<int>(n));
    const long announced = AnnouncedLength(request);
    if (announced > kMaxRequestPacket) {
      LogRefusal(caller, "<-- Request of %ld bytes announced, over the limit of %d: dropped\n",
                 announced, kMaxRequestPacket);
      break;
    }
    if (!request.WholePacket()) continue;

    if (!request.ParseInitRequest(OXASettings->password, caller)) {
      showmessage("<-- Invalid QV request received\n", caller, MsgInfo, 0);
      LogInvalidRequest(request, caller);
      break;
    }
    if (!AdmitOnce(request, caller)) break;
    showmessage("<-- Correct QV request received\n", caller, MsgInfo, 0);
    reply.InitPacket(nullptr, request.GetSessionKey());
    const int recognised = ProcessQVRequest(request, reply, OXAFlags, connection, upgrade);
    String code = reply.Copy(1, 3);
    showmessage(recognised ? "--> request processed (%s)\n"
                           : "--> request rejected or operation failed (%s)\n",
                caller, MsgInfo, 1, code.SetZero().Data());
    SendReply(sock, reply);
    if (upgrade.Running) ReceiveUpgrade(sock, upgrade, reply);
    break;
  }

  EndSession(sock, upgrade);
  if (OXAFlags.GetUpgradeScript().Length() > 0) OXAFlags.Upgrade = 1;
  return nullptr;
}
