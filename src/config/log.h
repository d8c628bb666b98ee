// SPDX-License-Identifier: Apache-2.0
// Console and log output. Every event of the running agent goes through
// showmessage; thread-safe (showmutex held for the whole call).
#ifndef OXA_CONFIG_LOG_H_
#define OXA_CONFIG_LOG_H_

#include <mutex>

#include "foundation/ip_address.h"
#include "foundation/ostring.h"

enum MsgType { MsgSuccess = 0, MsgFailure = 1, MsgDebug = 2, MsgInfo = 3 };

extern std::mutex showmutex;

// text is the message, or a printf format when formatted is non-zero. addr is
// the peer's address, or none. Messages end with "\n".
// Never pass the password as a value.
void showmessage(const char* text, const IpAddress& addr, MsgType type, int formatted, ...)
    __attribute__((format(printf, 1, 5)));
// Appends text to file; a bare name lies beside the configuration file.
// Failures are silent.
void writelog(String file, const char* text);

// Lines for a moment when no lock may be taken: a fault handler writes them
// while the thread it stopped may hold showmutex, the settings or the
// allocator's own locks.
enum class UrgentLine { SegmentationFault, Restarting, NoNewInstance };
// Prepares every urgent line, dated now, as showmessage would write it as a
// failure: for the console in the foreground, for the failure log when
// failures are logged, and for the verbose log under -v. Not thread-safe:
// call from one thread only, and often (the listening loop, once a pass), so
// that the date stays current.
void PrepareUrgentLines();
// Writes one line as prepared last, with one write(2) to each destination;
// nothing before the first PrepareUrgentLines. Async-signal-safe: takes no
// lock and allocates nothing.
void WriteUrgentLine(UrgentLine line);

inline IpAddress NoAddress() {
  return IpAddress();
}

#endif  // OXA_CONFIG_LOG_H_
