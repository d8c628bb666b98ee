// SPDX-License-Identifier: Apache-2.0
// Packet layout, length codecs, the password proof and the payload cipher.
//
// Request packet (all integers little-endian; offsets from 0):
//
//   0      4   N: bytes that follow this field (total length - 4), signed
//   4      1   check byte 3
//   5      1   check byte 18
//   6      2   P: length of the password proof
//   8      P   EncodePswd(password): 16 bytes, or none for an empty password
//   8+P    2   K: length of the enciphered session key
//   10+P   K   EncodeData(sessionKey, password, 0)
//   10+P+K 4   R: length of the enciphered request, signed
//   14+P+K R   EncodeData(requestText, sessionKey, 0)
//
// Reply packet: EncodeData(replyText, sessionKey, 4), that is a 4-byte length
// followed by the cipher text. No shared state: every function is thread-safe.
#ifndef OXA_PROTOCOL_PACKET_H_
#define OXA_PROTOCOL_PACKET_H_

#include "foundation/ostring.h"
#include "foundation/twofish.h"

// 1-based positions; those after the proof shift by P, after the key by P + K.
constexpr int OFFSET_PACKET = 1;
constexpr int SIZELEN_PACKET = 4;
constexpr int OFFSET_AUTH = OFFSET_PACKET + SIZELEN_PACKET;
constexpr int SIZELEN_AUTH = 2;
constexpr int OFFSET_PSWD = OFFSET_AUTH + SIZELEN_AUTH;
constexpr int SIZELEN_PSWD = 2;
constexpr int OFFSET_KEY = OFFSET_PSWD + SIZELEN_PSWD;
constexpr int SIZELEN_KEY = 2;
constexpr int OFFSET_REQUEST = OFFSET_KEY + SIZELEN_KEY;
constexpr int SIZELEN_REQUEST = 4;
constexpr int SIZELEN_MINIMUM = SIZELEN_KEY + SIZELEN_PSWD + SIZELEN_REQUEST + SIZELEN_AUTH + 4;

constexpr unsigned char kCheckByte1 = 3;
constexpr unsigned char kCheckByte2 = 18;

// A request announcing more than this is dropped unread: requests are a few
// kilobytes, uploaded scripts included.
constexpr int kMaxRequestPacket = 1 << 20;

// A request's session key must hold at least this many bytes. Its cipher is
// all that stands between a captured password proof and a forged request: a
// key of n bytes can be guessed in 256^n tries, an empty one in none.
constexpr int kMinSessionKey = 8;

// The length of text in its first `digits` (1, 2 or 4) bytes, little-endian.
String EncodeLength(const String& text, int digits);
// 1 byte unsigned, 2 bytes unsigned, 4 bytes signed; 0 for digits 0 or 3.
int DecodeLength(const char* data, int digits);
// Twofish CFB-8 under SHA-1(keyText), IV = E(16 x 0xFF). digits != 0 puts
// EncodeLength(cipher, digits) in front; empty data gives an empty result.
// REQUIRES: Twofish_initialise() has run.
String EncodeData(const String& data, const String& keyText, int digits);
String DecodeData(const String& data, const String& keyText);
// The payload cipher's key for one key text, prepared once for any number of
// messages: the Twofish key schedule of SHA-1(keyText) and the enciphered
// all-ones block. Immutable once made, so threads may share one instance.
// REQUIRES: Twofish_initialise() has run.
class CipherKey {
 public:
  explicit CipherKey(const String& keyText);
  ~CipherKey();  // wipes the key material
  CipherKey(const CipherKey&) = delete;
  CipherKey& operator=(const CipherKey&) = delete;

  // EncodeData and DecodeData with this key's text.
  String Encode(const String& data, int digits) const;
  String Decode(const String& data) const;

  // Deciphers a message that arrives in pieces: a register starts as
  // StartRegister, and each piece in turn gives the bytes Decode of the
  // whole would give there. REQUIRES: in and out do not overlap.
  void StartRegister(unsigned char reg[16]) const;
  void DecodePiece(const unsigned char* in, unsigned char* out, int n, unsigned char reg[16]) const;

 private:
  String Run(const String& data, bool decipher) const;
  void Cfb8(const unsigned char* in, unsigned char* out, int n, bool decipher) const;

  Twofish_key key_;
  unsigned char start_[16];
};

// The 16 raw bytes of MD5(password); empty for an empty password.
String EncodePswd(const String& password);

// The start-up round trips; 1 when the round trip gives back its input.
// REQUIRES: Twofish_initialise() has run.
int BasicEncryptionSelfTest();
int PayloadEncryptionSelfTest();

#endif  // OXA_PROTOCOL_PACKET_H_
