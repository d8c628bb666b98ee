// SPDX-License-Identifier: Apache-2.0
#include "foundation/syserr.h"

#include <arpa/inet.h>

#include <cstring>

std::mutex iplib_mutex;

namespace oxa {
int strerror_r(int errnum, char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  std::lock_guard<std::mutex> lock(iplib_mutex);
  const char* text = std::strerror(errnum);
  std::strncpy(buf, text ? text : "", size - 1);
  buf[size - 1] = '\0';
  return 0;
}
}  // namespace oxa

String GetErrorStr(int errnum) {
  char buf[1024];
  oxa::strerror_r(errnum, buf, sizeof buf);
  return String(buf);
}

String FailureText(const char* action, const String& path, int errnum) {
  return String(action) + " '" + path + "': " + GetErrorStr(errnum);
}

char* inet_ntoa_safe(in_addr addr, char* buf, int len) {
  if (buf == nullptr || len <= 0) return buf;
  std::lock_guard<std::mutex> lock(iplib_mutex);
  const char* text = inet_ntoa(addr);
  std::strncpy(buf, text ? text : "", len - 1);
  buf[len - 1] = '\0';
  return buf;
}
