// SPDX-License-Identifier: Apache-2.0
// The server's side of the packet exchange: building requests and opening
// replies. Used by the client and the tests.
#ifndef OXA_PROTOCOL_CLIENT_PACKET_H_
#define OXA_PROTOCOL_CLIENT_PACKET_H_

#include <string>
#include <vector>

#include "foundation/ostring.h"

// COMMAND LF PARAM1 LF ... PARAMn LF CR.
String BuildRequestText(const String& command, const std::vector<String>& params);
// The whole request packet for the text, enciphered with sessionKey and password.
String BuildRequestPacket(const String& requestText, const String& sessionKey,
                          const String& password);
// A fresh random session key of `len` bytes.
String RandomSessionKey(int len = 16);
// Length of a reply packet once its first 4 bytes are in: 4 + L, or -1.
long ReplyPacketLength(const String& head);
// Deciphers a whole reply packet; 0 when the framing is wrong.
[[nodiscard]] int OpenReplyPacket(const String& packet, const String& sessionKey,
                                  String& replyText);

#endif  // OXA_PROTOCOL_CLIENT_PACKET_H_
