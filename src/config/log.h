// SPDX-License-Identifier: Apache-2.0
// Console and log output. Every event of the running agent goes through
// showmessage; thread-safe (showmutex held for the whole call).
#ifndef OXA_CONFIG_LOG_H_
#define OXA_CONFIG_LOG_H_

#include <netinet/in.h>

#include <mutex>

#include "foundation/ostring.h"

enum MsgType { MsgSuccess = 0, MsgFailure = 1, MsgDebug = 2, MsgInfo = 3 };

extern std::mutex showmutex;

// text is the message, or a printf format when formatted is non-zero. addr is
// the peer's address (network order), or 0 for none. Messages end with "\n".
// Never pass the password as a value.
void showmessage(const char* text, in_addr addr, MsgType type, int formatted, ...)
    __attribute__((format(printf, 1, 5)));
// Appends text to file; a bare name lies beside the configuration file.
// Failures are silent.
void writelog(String file, const char* text);

inline in_addr NoAddress() {
  in_addr a;
  a.s_addr = 0;
  return a;
}

#endif  // OXA_CONFIG_LOG_H_
