// SPDX-License-Identifier: Apache-2.0
#include "agent/admission.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "agent/status.h"
#include "config/log.h"
#include "config/refusal_log.h"
#include "config/settings.h"
#include "foundation/monotonic_clock.h"
#include "foundation/paths.h"
#include "foundation/private_file.h"
#include "foundation/socket_io.h"
#include "net/ipfilter.h"
#include "protocol/caller_lock.h"
#include "protocol/packet.h"
#include "protocol/replay_file.h"

namespace {

// A refused connection is taken with its first bytes in: they are read
// before the close, so that its caller sees the orderly end a wrong password
// gets, not a reset that tells the two apart.
void CloseRefused(int sock) {
  char buf[4096];
  for (int i = 0; i < 16 && recv(sock, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
  }
  CloseSocket(sock);
}

// Never destroyed: session threads may still run while the process exits.
ReplayGuard& UsedKeys() {
  static ReplayGuard* guard = new ReplayGuard(kReplayMemoryBytes, kReplayWindow);
  return *guard;
}

TPrivateFile& UsedKeysFile() {
  static TPrivateFile* file = new TPrivateFile;
  return *file;
}

struct LockState {
  std::mutex mutex;  // guards lock
  CallerLock lock{kLockRefusals, kLockWindow, kLockSeconds, kLockAddresses};
  // Callers locked now, so that accepting takes no lock while there are none.
  std::atomic<int> locked{0};
};

LockState& Locks() {
  static LockState* state = new LockState;
  return *state;
}

uint32_t WallSeconds(int64_t wall) {
  return wall <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(wall, UINT32_MAX));
}

// What the restore found wrong, for the one line; empty when nothing.
String Damage(const ReplayFileContents& c, size_t size, size_t capacity) {
  if (size == 0) return String();
  if (!c.header_sound) return String("header unreadable");
  if (c.capacity != capacity) return String("made for another size of memory");
  String what;
  if (c.damaged > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%ld damaged records", c.damaged);
    what = text;
  }
  if (c.cut_short) what += what.Length() > 0 ? ", cut short" : "cut short";
  if (c.overlong) what += what.Length() > 0 ? ", too long" : "too long";
  return what;
}

}  // namespace

void RestoreReplayMemory(ReplayGuard& guard, TPrivateFile& file, const char* path, int64_t now,
                         int64_t wall) {
  String reason;
  if (guard.Capacity() == 0) return;
  if (!file.Open(path, reason)) {
    showmessage("Replay memory not kept: %s\n", NoAddress(), MsgFailure, 1,
                reason.SetZero().Data());
    return;
  }
  const size_t capacity = guard.Capacity();
  const size_t most = kReplayHeaderBytes + (capacity + 1) * kReplayRecordBytes;
  // Every slot has its place from the start: unwritten places are holes that
  // read as zeros, empty slots, and cost no disk.
  const int64_t full = kReplayHeaderBytes + static_cast<int64_t>(capacity) * kReplayRecordBytes;
  String bytes;
  if (!file.ReadAll(most, bytes, reason)) {
    showmessage("Replay memory %s unreadable: %s; it starts empty\n", NoAddress(), MsgFailure, 1,
                path, reason.SetZero().Data());
    bytes = "";
  }
  ReplayFileContents contents;
  ParseReplayFile(bytes.Data(), static_cast<size_t>(bytes.Length()), contents);
  const String damage = Damage(contents, static_cast<size_t>(bytes.Length()), capacity);
  if (contents.header_sound && contents.capacity == capacity) {
    std::vector<ReplayGuard::Slot> slots(contents.records.size());
    size_t live = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
      ReplayRecord& r = contents.records[i];
      // Dated on the wall clock, which may have gone back: a date to come is
      // dated now, here and in the file, so that no entry outlives a day
      // from this start.
      const int64_t age = std::max<int64_t>(0, wall - static_cast<int64_t>(r.wall));
      slots[i] = ReplayGuard::Slot{r.lo, r.hi, now - age, contents.sound[i] && age < kReplayWindow};
      live += slots[i].live ? 1 : 0;
      // A damaged slot becomes a sound empty one (dated 0, long past), so
      // that the next start does not report it again.
      const bool rewrite =
          !contents.sound[i] || (slots[i].live && static_cast<int64_t>(r.wall) > wall);
      if (rewrite) {
        if (!contents.sound[i]) r = ReplayRecord();
        if (slots[i].live) r.wall = WallSeconds(wall);
        char record[kReplayRecordBytes];
        EncodeReplayRecord(r, record);
        (void)file.WriteAt(kReplayHeaderBytes + static_cast<int64_t>(i) * kReplayRecordBytes,
                           record, sizeof record);
      }
    }
    guard.Restore(contents.salt, slots);
    // The bytes of a record cut short would stay in the slot once the file
    // is extended: it ends at the last whole record first.
    if (contents.cut_short) {
      (void)file.Truncate(kReplayHeaderBytes +
                          static_cast<int64_t>(slots.size()) * kReplayRecordBytes);
    }
    if (damage.Length() > 0) {
      String d = damage;
      showmessage("Replay memory %s: %s; read as far as sound (%ld keys kept)\n", NoAddress(),
                  MsgFailure, 1, path, d.SetZero().Data(), static_cast<long>(live));
    }
  } else {
    const String header = EncodeReplayHeader(guard.Salt(), static_cast<uint32_t>(capacity));
    if (!file.Truncate(0) ||
        !file.WriteAt(0, header.Data(), static_cast<size_t>(header.Length()))) {
      showmessage("Replay memory not kept: cannot write %s\n", NoAddress(), MsgFailure, 1, path);
      file.Close();
      return;
    }
    if (damage.Length() > 0) {
      String d = damage;
      showmessage("Replay memory %s: %s; it starts empty\n", NoAddress(), MsgFailure, 1, path,
                  d.SetZero().Data());
    } else if (!file.created() && bytes.Length() == 0) {
      // An empty file, as a package may lay out for an agent that cannot
      // create files in its working folder: nothing was lost.
    } else if (file.created()) {
      showmessage("Replay memory %s created\n", NoAddress(), MsgInfo, 1, path);
    }
  }
  (void)file.Truncate(full);
  guard.SetSink([&file](size_t slot, uint64_t lo, uint64_t hi) {
    char record[kReplayRecordBytes];
    EncodeReplayRecord(ReplayRecord{lo, hi, WallSeconds(time(nullptr))}, record);
    // In the system's cache once this returns, so it outlives this process
    // whichever way it ends; only the host's own end can lose what the disk
    // has not yet been given. Written, not mapped: on a full disk a page of
    // the sparse file could not be given blocks, and a mapped store would
    // end the agent where a write only fails.
    const int64_t at = kReplayHeaderBytes + static_cast<int64_t>(slot) * kReplayRecordBytes;
    (void)file.WriteAt(at, record, sizeof record);
  });
}

void KeepReplayMemory(const char* path) {
  String full = ExpandFileName(String(path));
  if (full.Length() == 0) full = path;
  RestoreReplayMemory(UsedKeys(), UsedKeysFile(), full.SetZero().Data(), MonotonicSeconds(),
                      static_cast<int64_t>(time(nullptr)));
}

KeyAdmission AdmitKeyOnce() {
  if (!OXASettings->replayguard) return nullptr;
  return [](const String& key) { return UsedKeys().Admit(key, MonotonicSeconds()); };
}

void LogInvalidRequest(const QVRequest& request, const IpAddress& caller) {
  switch (request.Refusal()) {
    case ParseRefusal::kWrongPassword:
      LogRefusal(caller, "Wrong password: request refused\n");
      return;
    case ParseRefusal::kShortKey:
      LogRefusal(caller, "Session key empty or shorter than %d bytes: request refused\n",
                 kMinSessionKey);
      return;
    case ParseRefusal::kReplayed:
      LogRefusal(caller,
                 "Replayed request refused (a server that resends its packets needs "
                 "replayguard=0)\n");
      return;
    case ParseRefusal::kRemainder:
      LogRefusal(caller, "Broken packet after the password proof: request refused\n");
      return;
    case ParseRefusal::kBroken:
    case ParseRefusal::kNone:
      break;
  }
  LogRefusal(caller, "Broken packet: request refused\n");
}

bool HeldAgainstCaller(ParseRefusal refusal) {
  return refusal != ParseRefusal::kBroken && refusal != ParseRefusal::kNone;
}

void CountRefusal(const IpAddress& caller) {
  if (!OXASettings->callerlock) return;
  CallerLock::Noted noted;
  {
    LockState& st = Locks();
    std::lock_guard<std::mutex> lock(st.mutex);
    noted = st.lock.NoteFailure(caller, MonotonicSeconds());
  }
  if (noted == CallerLock::Noted::kLocked) {
    Locks().locked.fetch_add(1);
    LogRefusalNotice(caller, "Caller locked out for %d minutes after %d refused requests\n",
                     static_cast<int>(kLockSeconds / 60), kLockRefusals);
  }
}

bool LockedOut(const IpAddress& caller) {
  if (!OXASettings->callerlock) return false;
  LockState& st = Locks();
  if (st.locked.load() == 0) return false;
  std::lock_guard<std::mutex> lock(st.mutex);
  return st.lock.Locked(caller, MonotonicSeconds());
}

bool ScreenConnection(int sock, const IpAddress& caller) {
  const auto s = OXASettings.Get();
  if (s->filteractive == 1 && !FilterAdmits(s->admitted, caller)) {
    AgentStatus.FailedConnections++;
    LogRefusal(caller, "TCP connection rejected\n");
    CloseRefused(sock);
    return false;
  }
  // Its lock's first line said it all: no line per connection.
  if (LockedOut(caller)) {
    AgentStatus.FailedConnections++;
    CloseRefused(sock);
    return false;
  }
  showmessage("TCP connection accepted\n", caller, MsgSuccess, 0);
  return true;
}

void EndLockOuts() {
  std::vector<CallerKey> ended;
  {
    LockState& st = Locks();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.lock.Expire(MonotonicSeconds(), ended);
    st.locked.fetch_sub(static_cast<int>(ended.size()));
  }
  for (const CallerKey& key : ended) {
    LogRefusalNotice(key, "Caller lock-out over: its connections are accepted again\n");
  }
}
