// SPDX-License-Identifier: Apache-2.0
#include "protocol/client_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/twofish.h"
#include "protocol/packet.h"
#include "tests/support/text.h"
#include "tests/support/twofish_env.h"

namespace {

// Checks the client's half of the exchange: request text, request packet, random session keys and
// the opening of replies. The request packet test computes each field with EncodePswd and
// EncodeData, then walks the packet with GetLE, moving its offset past one field to find the next.
// The reply tests go the other way, enciphering a text behind a 4-byte length field and asking
// OpenReplyPacket to take it apart. GetLE reads a little-endian number without a bounds check, so
// the packet's size has to be asserted before the fields are read.
uint32_t GetLE(const std::string& s, size_t at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    // Through unsigned char first, or a byte from 0x80 up could sign-extend and fill the higher
    // bytes. The bytes 2C 01 give 0x2C + (0x01 << 8) = 300.
    v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  }
  return v;
}

TEST(RequestTextTest, CommandParametersAndEndMark) {
  EXPECT_EQ(Str(BuildRequestText("X", {String("A"), String("B")})), "X\nA\nB\n\r");
  EXPECT_EQ(Str(BuildRequestText("QUIT", {})), "QUIT\n\r");
  // An empty parameter still takes its line, which keeps it apart from no parameter at all
  // ("X\n\r").
  EXPECT_EQ(Str(BuildRequestText("X", {String()})), "X\n\n\r");
}

TEST(RequestPacketTest, FieldsLieWhereTheAgentReadsThem) {
  struct Case {
    const char* name;
    std::string password;
    std::string key;
    std::string text;
  } const cases[] = {
      {"password, key and text", "secret", std::string("k\0\xFF", 3), "GetInfo\n\r"},
      {"no password", "", "key", "GetInfo\n\r"},
      {"no key", "secret", "", "GetInfo\n\r"},
      {"no text", "secret", "key", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const String password = S(c.password), key = S(c.key), text = S(c.text);
    const std::string proof = Str(EncodePswd(password));
    const std::string ekey = Str(EncodeData(key, password, 0));
    const std::string etext = Str(EncodeData(text, key, 0));
    const std::string p = Str(BuildRequestPacket(text, key, password));

    // The fixed part is 4 bytes of length, 2 check bytes, 2 for the proof size, 2 for the key size
    // and 4 for the text size.
    ASSERT_EQ(p.size(), 14 + proof.size() + ekey.size() + etext.size());
    EXPECT_EQ(GetLE(p, 0, 4), p.size() - 4);
    EXPECT_EQ(p[4], 3);
    EXPECT_EQ(p[5], 18);
    EXPECT_EQ(GetLE(p, 6, 2), proof.size());
    EXPECT_EQ(p.substr(8, proof.size()), proof);
    const size_t at_k = 8 + proof.size();
    // The plain key's length serves for its cipher too, as the cipher keeps the length of its
    // input.
    EXPECT_EQ(GetLE(p, at_k, 2), key.Length());
    EXPECT_EQ(p.substr(at_k + 2, ekey.size()), ekey);
    const size_t at_r = at_k + 2 + ekey.size();
    EXPECT_EQ(GetLE(p, at_r, 4), etext.size());
    EXPECT_EQ(p.substr(at_r + 4), etext);
  }
}

TEST(SessionKeyTest, HasTheLengthAskedFor) {
  for (int len : {0, 1, 16, 1000}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(RandomSessionKey(len).Length(), len);
  }
  EXPECT_EQ(RandomSessionKey().Length(), 16);
  EXPECT_EQ(RandomSessionKey(-1).Length(), 0);
}

TEST(SessionKeyTest, KeysDiffer) {
  // Two equal 32-byte keys from a working source are out of the question.
  EXPECT_NE(Str(RandomSessionKey(32)), Str(RandomSessionKey(32)));
}

TEST(ReplyPacketTest, LengthOnceTheHeadIsIn) {
  struct Case {
    std::string head;
    // The whole packet with its 4-byte field, or -1 while fewer than 4 bytes are in.
    long expected;
  } const cases[] = {
      {"", -1},
      {std::string("\x05\x00\x00", 3), -1},
      {std::string("\x05\x00\x00\x00", 4), 9},
      {std::string("\x05\x00\x00\x00xyz", 7), 9},
      {std::string("\x00\x01\x00\x00", 4), 4 + 256},
      {"\xFF\xFF\xFF\xFF", 4 + 4294967295L},  // L is unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.head.size() << "-byte head");
    EXPECT_EQ(ReplyPacketLength(S(c.head)), c.expected);
  }
}

TEST(ReplyPacketTest, OpensWholeReply) {
  const String key("session");
  const String packet = EncodeData(String("200\nOk\n\r"), key, 4);
  String text;
  ASSERT_EQ(OpenReplyPacket(packet, key, text), 1);
  EXPECT_EQ(Str(text), "200\nOk\n\r");
}

TEST(ReplyPacketTest, RefusesWrongFraming) {
  const String key("session");
  const std::string good = Str(EncodeData(String("200\nOk\n\r"), key, 4));
  struct Case {
    const char* name;
    std::string packet;
  } const cases[] = {
      {"empty", ""},
      {"length field cut", good.substr(0, 3)},
      {"one byte missing", good.substr(0, good.size() - 1)},
      {"one byte extra", good + "x"},
      {"empty reply text", std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A preset value shows that a refused packet leaves the caller's text alone. Four zero bytes
    // frame an empty reply correctly, yet they are refused too.
    String text("untouched");
    EXPECT_EQ(OpenReplyPacket(S(c.packet), key, text), 0);
    EXPECT_EQ(Str(text), "untouched");
  }
}

}  // namespace
