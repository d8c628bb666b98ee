// SPDX-License-Identifier: Apache-2.0
#include "protocol/client_packet.h"

#include <cassert>
#include <cstdint>
#include <random>

#include "foundation/random_bytes.h"
#include "protocol/packet.h"

namespace {

// Builds request packets and opens reply packets, the opposite end of QVRequest and OXAReply. The
// request text is enciphered under a session key, and that key under the password. The caller
// keeps the session key until the reply is in, because the reply is enciphered with it too.
// ReplyPacketLength tells from the first four bytes how much to collect before OpenReplyPacket can
// accept the packet.
void PutLittleEndian(String& out, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.AddChar(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// The reader finds parameters by counting LFs, so an LF inside one would shift all that follow.
String BuildRequestText(const String& command, const std::vector<String>& params) {
  String text = command;
  text += '\n';
  for (const String& p : params) {
    text += p;
    text += '\n';
  }
  text += '\r';
  return text;
}

String BuildRequestPacket(const String& requestText, const String& sessionKey,
                          const String& password) {
  const String proof = EncodePswd(password);
  const String key = EncodeData(sessionKey, password, 0);
  const String request = EncodeData(requestText, sessionKey, 0);
  // P and K travel in 16 bits.
  assert(key.Length() <= 0xFFFF);
  // N leaves out its own four bytes. With a 16-byte proof, a 16-byte key and a 20-byte request, n
  // = 14 - 4 + 16 + 16 + 20 = 62 and the packet is 66 bytes long; ParseInitRequest refuses any
  // other total.
  const int n = SIZELEN_MINIMUM - SIZELEN_PACKET + proof.Length() + key.Length() + request.Length();

  String packet;
  PutLittleEndian(packet, static_cast<uint32_t>(n), SIZELEN_PACKET);
  packet += static_cast<char>(kCheckByte1);
  packet += static_cast<char>(kCheckByte2);
  PutLittleEndian(packet, static_cast<uint32_t>(proof.Length()), SIZELEN_PSWD);
  packet += proof;
  PutLittleEndian(packet, static_cast<uint32_t>(key.Length()), SIZELEN_KEY);
  packet += key;
  PutLittleEndian(packet, static_cast<uint32_t>(request.Length()), SIZELEN_REQUEST);
  packet += request;
  return packet;
}

String RandomSessionKey(int len) {
  String key;
  if (len <= 0) return key;
  key.SetLength(len);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(key.Data());
  if (!RandomBytes(bytes, len)) {
    std::random_device rd;
    for (int i = 0; i < len; ++i) bytes[i] = static_cast<unsigned char>(rd() & 0xFF);
  }
  return key;
}

long ReplyPacketLength(const String& head) {
  if (head.Length() < SIZELEN_PACKET) return -1;
  // Where char is signed, a length byte such as 0x90 would otherwise sign-extend into the higher
  // bytes.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(head.Data());
  const uint32_t l = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return SIZELEN_PACKET + static_cast<long>(l);
}

// A result of 1 vouches for the framing only: a wrong sessionKey also gives 1, with garbled text.
// On 0, replyText is left untouched.
int OpenReplyPacket(const String& packet, const String& sessionKey, String& replyText) {
  const long total = ReplyPacketLength(packet);
  // Every reply text ends with a carriage return, so it is never empty.
  if (total <= SIZELEN_PACKET || total != packet.Length()) return 0;
  String cipher;
  cipher.AddData(packet.Data() + SIZELEN_PACKET, packet.Length() - SIZELEN_PACKET);
  replyText = DecodeData(cipher, sessionKey);
  return 1;
}
