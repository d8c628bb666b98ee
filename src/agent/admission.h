// SPDX-License-Identifier: Apache-2.0
// Which callers and parsed requests a session serves, and the failure-log
// lines about what it refuses: the memory of session keys used up, kept in
// a file so that it outlives the process, and the lock that shuts out the
// callers who probe. A refused packet gets no reply: the session closes.
#ifndef OXA_AGENT_ADMISSION_H_
#define OXA_AGENT_ADMISSION_H_

#include <cstddef>
#include <cstdint>

#include "foundation/ostring.h"
#include "protocol/replay_guard.h"
#include "protocol/request.h"

// The memory of session keys: a day, in at most 16 MiB; the wall clock
// dates the copy in the file.
constexpr size_t kReplayMemoryBytes = size_t{16} << 20;
constexpr int64_t kReplayWindow = 24 * 60 * 60;
// In the working folder.
constexpr char kReplayFileName[] = "oxa.replay";

// The lock: kLockRefusals refusals within kLockWindow seconds shut the caller
// out for kLockSeconds; at most kLockAddresses callers are tracked.
constexpr int kLockRefusals = 10;
constexpr int64_t kLockWindow = 60;
constexpr int64_t kLockSeconds = 10 * 60;
constexpr size_t kLockAddresses = 4096;

// Reads the file at path back into the memory and keeps it up to date from
// then on; a file that is missing, cut short or damaged is read as far as it
// is sound, and one line says so. Without a file the memory still works, for
// the life of the process. At start-up, after the fork into daemon mode and
// before the first request; once.
void KeepReplayMemory(const char* path);
// The same on a given memory, with the clocks passed in: for the tests.
// REQUIRES: nothing admitted to guard yet, file not open.
void RestoreReplayMemory(ReplayGuard& guard, class TPrivateFile& file, const char* path,
                         int64_t now, int64_t wall);

// What the parse uses up each session key with: with replayguard on, 0 for
// a key that came with any packet passing the proof in the last day.
KeyAdmission AdmitKeyOnce();

// Writes the failure-log line for a packet that ParseInitRequest refused,
// naming what was wrong; within the caller's budget (config/refusal_log.h).
void LogInvalidRequest(const QVRequest& request, const IpAddress& caller);
// Whether a refusal of the parse counts against the caller: all but a
// packet broken before its proof.
bool HeldAgainstCaller(ParseRefusal refusal);
// Counts one refusal against caller; with callerlock on, the refusal that
// locks the caller out writes a failure-log line. Thread-safe.
void CountRefusal(const IpAddress& caller);
// Whether callerlock is on and caller is locked out now. Thread-safe.
bool LockedOut(const IpAddress& caller);
// Screens a connection just accepted: the address filter, then the lock.
// A caller refused is counted in FailedConnections, its socket closed, and
// false returned. Thread-safe.
bool ScreenConnection(int sock, const IpAddress& caller);
// Writes a line for each lock that has ended. The listening loop calls it
// about once a second. Thread-safe.
void EndLockOuts();

#endif  // OXA_AGENT_ADMISSION_H_
