// SPDX-License-Identifier: Apache-2.0
// Small conversions between String and std::string, so that assertions
// compare and print plain text (embedded NUL bytes included).
#ifndef OXA_TESTS_SUPPORT_TEXT_H_
#define OXA_TESTS_SUPPORT_TEXT_H_

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/ostring.h"

inline std::string Str(const String& s) {
  return s.Length() == 0 ? std::string() : std::string(s.Data(), s.Length());
}

inline String S(const std::string& s) {
  String r;
  r.CopyData(s.data(), static_cast<int>(s.size()));
  return r;
}

// The whole content of a file; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes content to a file, replacing it or (std::ios::app) adding to it.
inline void WriteFile(const std::string& path, const std::string& content,
                      std::ios::openmode mode = std::ios::trunc) {
  std::ofstream out(path, std::ios::binary | mode);
  out << content;
}

// Bytes in lower-case hexadecimal, as digests are written.
inline std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  char byte[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", p[i]);
    s += byte;
  }
  return s;
}

#endif  // OXA_TESTS_SUPPORT_TEXT_H_
