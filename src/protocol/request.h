// SPDX-License-Identifier: Apache-2.0
// QVRequest: one request as the agent sees it, and the parameter codecs.
//
// Before ParseInitRequest the text is the raw packet; after it, the
// deciphered request text. A handler gets a QVRequest holding the parameter
// text only. Belongs to one session thread.
#ifndef OXA_PROTOCOL_REQUEST_H_
#define OXA_PROTOCOL_REQUEST_H_

#include <memory>

#include "foundation/ip_address.h"
#include "foundation/ostring.h"
#include "protocol/packet.h"
#include "protocol/prepared_password.h"

// Why ParseInitRequest refused a packet.
enum class ParseRefusal {
  kNone,           // not refused: not parsed yet, or parsed
  kBroken,         // framing, lengths or check bytes
  kWrongPassword,  // the password proof differs
  kShortKey,       // session key empty or shorter than kMinSessionKey
};

class QVRequest : public String {
 public:
  QVRequest() = default;
  QVRequest& operator=(const String& s) {
    String::operator=(s);
    return *this;
  }
  QVRequest& operator=(const char* s) {
    String::operator=(s);
    return *this;
  }

  String GetSessionKey() const { return session_key_; }
  // The session key prepared for the reply; null before a successful parse.
  std::shared_ptr<const CipherKey> GetSessionCipher() const { return session_cipher_; }
  // 1 when at least SIZELEN_MINIMUM bytes and at least N + 4 bytes are held.
  int WholePacket() const;
  // 1 when the text held a valid packet for password: the text becomes the
  // request text and the session key is set. caller is used in messages only.
  // A packet whose session key is shorter than kMinSessionKey is refused.
  int ParseInitRequest(const String& password, const IpAddress& caller);
  int ParseInitRequest(const PreparedPassword& password, const IpAddress& caller);
  // Why the last ParseInitRequest returned 0; kNone after it returned 1.
  ParseRefusal Refusal() const { return refusal_; }
  // The number of line feeds in the text.
  int GetParamsCount() const;
  // Line `index` (1-based; <= 1 gives the first), without its line feed;
  // empty when the text has fewer lines. trim != 0 passes it through Trim.
  String GetParam(int index, int trim) const;

 private:
  String session_key_;
  std::shared_ptr<const CipherKey> session_cipher_;
  ParseRefusal refusal_ = ParseRefusal::kNone;
};

// As atoi: optional sign and leading digits, 0 when none.
int oxaDecodeInt(const char* text);
int oxaDecodeInt(String text);
// 1 and *out set when isdecimalnum(text); else 0, out unchanged.
int oxaDecodeInt(const char* text, int* out);
int oxaDecodeInt(String text, int* out);
// As atof.
double oxaDecodeInt64(const char* text);
double oxaDecodeInt64(String text);
int oxaDecodeInt64(const char* text, double* out);
int oxaDecodeInt64(String text, double* out);
// 1 exactly for "1".
int oxaDecodeBool(const char* text);
int oxaDecodeBool(String text);

#endif  // OXA_PROTOCOL_REQUEST_H_
