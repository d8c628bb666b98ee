// SPDX-License-Identifier: Apache-2.0
// Thread-safe forms of the system's non-reentrant text calls.
#ifndef OXA_FOUNDATION_SYSERR_H_
#define OXA_FOUNDATION_SYSERR_H_

#include <netinet/in.h>

#include <mutex>

#include "foundation/ostring.h"

// Guards calls that return static storage: error texts, dotted addresses and
// host-name resolution. May be taken while showmutex is held, never the reverse.
extern std::mutex iplib_mutex;

namespace oxa {
// Copies the system's text for errnum into buf (at most size - 1 bytes and a
// NUL). Returns 0. Named inside a namespace so as not to collide with libc's.
int strerror_r(int errnum, char* buf, int size);
}  // namespace oxa

// The system's text for errnum, at most 1023 bytes.
String GetErrorStr(int errnum);
// "<action> '<path>': <the system's text for errnum>", the shape of every
// reason that names a file and the system's cause.
String FailureText(const char* action, const String& path, int errnum);
// The dotted form of addr in buf (at most len - 1 bytes and a NUL); returns buf.
char* inet_ntoa_safe(in_addr addr, char* buf, int len);

#endif  // OXA_FOUNDATION_SYSERR_H_
