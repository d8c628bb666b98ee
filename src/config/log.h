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

inline IpAddress NoAddress() {
  return IpAddress();
}

#endif  // OXA_CONFIG_LOG_H_
