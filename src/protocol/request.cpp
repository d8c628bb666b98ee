// SPDX-License-Identifier: Apache-2.0
#include "protocol/request.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "config/log.h"
#include "protocol/packet.h"

namespace {

// Offsets from 0 of the fixed fields; the later ones shift by P and P + K.
constexpr int kAtN = OFFSET_PACKET - 1;
constexpr int kAtCheck = OFFSET_AUTH - 1;
constexpr int kAtP = OFFSET_PSWD - 1;
constexpr int kAtK = OFFSET_KEY - 1;
constexpr int kAtR = OFFSET_REQUEST - 1;

// Differs in length, or in any byte, without a data-dependent early exit.
bool SameSecret(const String& a, const char* b, int blen) {
  if (a.Length() != blen) return false;
  unsigned char diff = 0;
  for (int i = 0; i < blen; ++i) diff |= static_cast<unsigned char>(a.Data()[i] ^ b[i]);
  return diff == 0;
}

String Slice(const char* p, int n) {
  String s;
  if (n > 0) s.AddData(p, n);
  return s;
}

void Report(const char* format, const IpAddress& caller, int value) {
  showmessage(format, caller, MsgDebug, 1, value);
}

}  // namespace

int QVRequest::WholePacket() const {
  const int held = Length();
  if (held < SIZELEN_MINIMUM) return 0;
  const long long n = DecodeLength(Data() + kAtN, SIZELEN_PACKET);
  return held >= n + SIZELEN_PACKET ? 1 : 0;
}

int QVRequest::ParseInitRequest(const String& password, const IpAddress& caller) {
  return ParseInitRequest(PreparedPassword(password), caller);
}

int QVRequest::ParseInitRequest(const PreparedPassword& password, const IpAddress& caller) {
  session_key_ = "";
  session_cipher_.reset();
  refusal_ = ParseRefusal::kBroken;
  const int held = Length();
  Report("<-- TCP packet size: %d\n", caller, held);
  if (held < SIZELEN_MINIMUM) return 0;
  const char* d = Data();

  const int n = DecodeLength(d + kAtN, SIZELEN_PACKET);
  Report("<-- OXA packet size: %d\n", caller, n);
  if (static_cast<long long>(n) + SIZELEN_PACKET != held) return 0;

  // P and K are 16-bit, so these sums cannot overflow; R is checked against
  // the bytes that remain rather than added to them.
  const int p = DecodeLength(d + kAtP, SIZELEN_PSWD);
  Report("<-- Pswd size: %d\n", caller, p);
  if (held < SIZELEN_MINIMUM + p) return 0;

  const int k = DecodeLength(d + kAtK + p, SIZELEN_KEY);
  Report("<-- Key size: %d\n", caller, k);
  if (held < SIZELEN_MINIMUM + p + k) return 0;

  const int r = DecodeLength(d + kAtR + p + k, SIZELEN_REQUEST);
  Report("<-- Req size: %d\n", caller, r);
  if (r > held - (SIZELEN_MINIMUM + p + k)) return 0;

  if (static_cast<unsigned char>(d[kAtCheck]) != kCheckByte1 ||
      static_cast<unsigned char>(d[kAtCheck + 1]) != kCheckByte2) {
    return 0;
  }

  if (!SameSecret(password.proof(), d + kAtP + SIZELEN_PSWD, p)) {
    showmessage("<-- Wrong password or MD5 error\n", caller, MsgDebug, 0);
    refusal_ = ParseRefusal::kWrongPassword;
    return 0;
  }
  // The proof travels in clear, so it proves nothing by itself: only a key
  // that cannot be guessed keeps a captured proof from carrying a forgery.
  if (k < kMinSessionKey) {
    refusal_ = ParseRefusal::kShortKey;
    return 0;
  }

  session_key_ = password.cipher().Decode(Slice(d + kAtK + SIZELEN_KEY + p, k));
  session_cipher_ = std::make_shared<const CipherKey>(session_key_);
  String text = session_cipher_->Decode(Slice(d + SIZELEN_MINIMUM + p + k, r));
  String::operator=(std::move(text));
  refusal_ = ParseRefusal::kNone;
  return 1;
}

int QVRequest::GetParamsCount() const {
  int count = 0;
  for (int i = 1; i <= Length(); ++i) {
    if ((*this)[i] == '\n') ++count;
  }
  return count;
}

String QVRequest::GetParam(int index, int trim) const {
  int pos = 1;
  for (int passed = 0; passed + 1 < index; ++pos) {
    if (pos > Length()) return String();
    if ((*this)[pos] == '\n') ++passed;
  }
  int end = pos;
  while (end <= Length() && (*this)[end] != '\n') ++end;
  String line = Copy(pos, end - pos);
  if (trim) line.Trim();
  return line;
}

int oxaDecodeInt(const char* text) {
  if (text == nullptr) return 0;
  // atoi without its undefined overflow: out-of-range values saturate, as
  // they do where long is 32 bits wide.
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int oxaDecodeInt(String text) {
  return oxaDecodeInt(text.SetZero().Data());
}

int oxaDecodeInt(const char* text, int* out) {
  if (text == nullptr || !isdecimalnum(text)) return 0;
  *out = oxaDecodeInt(text);
  return 1;
}

int oxaDecodeInt(String text, int* out) {
  return oxaDecodeInt(text.SetZero().Data(), out);
}

double oxaDecodeInt64(const char* text) {
  return text == nullptr ? 0 : std::strtod(text, nullptr);
}

double oxaDecodeInt64(String text) {
  return oxaDecodeInt64(text.SetZero().Data());
}

int oxaDecodeInt64(const char* text, double* out) {
  if (text == nullptr || !isdecimalnum(text)) return 0;
  *out = oxaDecodeInt64(text);
  return 1;
}

int oxaDecodeInt64(String text, double* out) {
  return oxaDecodeInt64(text.SetZero().Data(), out);
}

int oxaDecodeBool(const char* text) {
  return text != nullptr && std::strcmp(text, "1") == 0 ? 1 : 0;
}

int oxaDecodeBool(String text) {
  return oxaDecodeBool(text.SetZero().Data());
}
