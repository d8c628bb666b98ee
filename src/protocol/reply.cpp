// SPDX-License-Identifier: Apache-2.0
#include "protocol/reply.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "protocol/packet.h"

namespace {

// Longest text kept of a formatted number.
constexpr int kMaxNumberText = 34;
// Longest text that AddVarParams adds.
constexpr int kMaxVarText = 2047;

}  // namespace

void OXAReply::InitPacket(const char* text, const String& key) {
  InitPacket(text, key, nullptr);
}

void OXAReply::InitPacket(const char* text, const String& key,
                          std::shared_ptr<const CipherKey> cipher) {
  String::operator=(text);
  if (text != nullptr) AddChar('\n');
  key_ = key;
  cipher_ = std::move(cipher);
}

// Only the text is replaced; key_ and cipher_ stay, so a half-built reply can still turn into a
// refusal. Text appended to the result has no LF until the next parameter or FinalizePacket adds
// it.
String& OXAReply::SetResult(const char* code) {
  String::operator=(code);
  if (code != nullptr) AddChar('\n');
  return *this;
}

void OXAReply::CommandSeparatorCheck() {
  // String indexes from 1, so Length() is the position of the last character.
  if (Length() > 0 && (*this)[Length()] != '\n') AddChar('\n');
}

void OXAReply::AddStringParam(const String& value, int encode) {
  CommandSeparatorCheck();
  if (encode) {
    *this += oxaEncodeStrings(value);
  } else {
    *this += value;
  }
  // An empty value still gets its LF and so keeps its place in the reply.
  AddChar('\n');
}

void OXAReply::AddStringParam(const char* value, int encode) {
  CommandSeparatorCheck();
  if (encode) {
    *this += oxaEncodeStrings(value, 0);
  } else {
    *this += value;
  }
  AddChar('\n');
}

void OXAReply::AddBoolParam(int value) {
  AddStringParam(value ? "1" : "0", 0);
}

void OXAReply::AddIntParam(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  AddStringParam(text, 0);
}

void OXAReply::AddIntParam(double value) {
  char text[kMaxNumberText + 1];
  // The width pads short numbers with blanks: 42 becomes four spaces and "42".
  std::snprintf(text, sizeof text, "%6.0f", value);
  AddStringParam(text, 0);
}

void OXAReply::AddRealParam(double value) {
  char text[kMaxNumberText + 1];
  std::snprintf(text, sizeof text, "%6.4f", value);
  AddStringParam(text, 0);
}

void OXAReply::AddTimeParam(const long& time) {
  const time_t t = static_cast<time_t>(time);
  tm local{};
  localtime_r(&t, &local);
  AddTimeParam(local);
}

void OXAReply::AddTimeParam(const tm& t) {
  char text[80];
  // Precision pads with zeros, and tm counts months from 0 and years from 1900: 5 March 2024,
  // 09:07:03 gives "05032024090703".
  std::snprintf(text, sizeof text, "%2.2d%2.2d%4.4d%2.2d%2.2d%2.2d", t.tm_mday, t.tm_mon + 1,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  AddStringParam(text, 0);
}

void OXAReply::AddVarParams(const char* format, ...) {
  if (format == nullptr) return;
  char text[kMaxVarText + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, not what was stored, so 2048 means one
  // character was cut.
  if (n < 0 || n > kMaxVarText) return;
  AddStringParam(text, 0);
}

// Call this last and once: afterwards the text is cipher bytes, and anything added would follow
// them in clear. A reply "600", LF, "x" is closed with LF and CR before enciphering.
void OXAReply::FinalizePacket() {
  CommandSeparatorCheck();
  AddChar('\r');
  // The packet is built as a separate String first, so the text is not overwritten while it is
  // being read.
  String::operator=(cipher_ ? cipher_->Encode(*this, 4) : EncodeData(*this, key_, 4));
}
