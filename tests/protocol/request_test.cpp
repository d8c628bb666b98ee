// SPDX-License-Identifier: Apache-2.0
#include "protocol/request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "config/settings.h"
#include "foundation/twofish.h"
#include "protocol/client_packet.h"
#include "protocol/packet.h"
#include "protocol/prepared_password.h"
#include "tests/support/text.h"
#include "tests/support/twofish_env.h"

namespace {

// Checks the agent's half of the exchange: when a packet is whole, how it is parsed and
// deciphered, and how parameters and values are read from its text. Good packets come from
// BuildRequestPacket; broken ones are good ones with bytes patched, where Layout gives the offsets
// and PutLE and GetLE handle the little-endian numbers. ParseTest saves the global OXASettings
// before each test and restores them after it, because SetDebug changes them. PutLE overwrites
// bytes in place and never lengthens the string, so they have to exist already.
void PutLE(std::string& s, size_t at, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads a number as PutLE writes it. Each byte goes through unsigned char, so that a high byte
// does not sign-extend over the bytes above it.
uint32_t GetLE(const std::string& s, size_t at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

IpAddress Loopback() {
  return IpAddress::V4(htonl(INADDR_LOOPBACK));
}

// A 14-byte head with the given N, padded with zero bytes to `held`.
String Framed(int32_t n, int held) {
  std::string s(held, '\0');
  // n goes in as its bit pattern, so -1 becomes FF FF FF FF. It is independent of `held`, which
  // lets a head announce more or less than is there.
  PutLE(s, 0, static_cast<uint32_t>(n), 4);
  return S(s);
}

TEST(WholePacketTest, NeedsMinimumAndAnnouncedLength) {
  struct Case {
    const char* name;
    int32_t n;
    int held;
    int expected;
  } const cases[] = {
      {"13 bytes", 9, 13, 0},
      {"14 bytes announcing 20 more", 20, 14, 0},
      {"23 bytes announcing 20 more", 20, 23, 0},
      {"24 bytes announcing 20 more", 20, 24, 1},
      {"bytes beyond N + 4", 20, 25, 1},
      {"minimum packet", 10, 14, 1},
      {"N near INT_MAX does not wrap", INT_MAX, 14, 0},
      // Whole, so the session stops reading; the parse then refuses it.
      {"negative N", -1, 14, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVRequest req;
    req = Framed(c.n, c.held);
    // A whole packet has at least 14 bytes and at least N + 4. With N = 20 that means 24 bytes, so
    // 23 are not enough. For N = 9 the sum is 13, and only the minimum refuses it. With N at
    // INT_MAX, a 32-bit sum would wrap to a negative number and let 14 bytes pass.
    EXPECT_EQ(req.WholePacket(), c.expected);
  }
  // A request that has received nothing yet must read as incomplete.
  EXPECT_EQ(QVRequest().WholePacket(), 0);
}

// Field offsets (from 0) of a packet built with a P-byte proof and K-byte key.
struct Layout {
  // Sizes in bytes: p of the proof, k of the enciphered key. Each offset points at a length field,
  // and its data follows 2 bytes later for P and K, 4 bytes later for R. With p = 16 and k = 8 the
  // fields lie at 6, 24 and 34, and the text starts at 38.
  size_t p, k;
  size_t AtP() const { return 6; }
  size_t AtK() const { return 8 + p; }
  size_t AtR() const { return 10 + p + k; }
};

// Holds one set of valid inputs for the parse tests. Layout_ is tied to them: changing the length
// of key_, or emptying password_, moves the fields and makes the patches land elsewhere.
class ParseTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = OXASettings.Get(); }
  // Runs after a failed assertion too, so a changed debug flag does not reach the next test.
  void TearDown() override { OXASettings.Publish(*saved_); }

  static void SetDebug(int debug) {
    OXASettings.Update([debug](TOXASettings& s) {
      // On for both values of debug, so that the debug flag alone decides between the rows.
      s.interactive = 1;
      s.debug = debug;
    });
  }

  const String password_ = "secret";
  // As short as the agent takes, with a zero and a high byte.
  const std::string key_ = std::string("k\0\xFFkey!!", kMinSessionKey);
  const String text_ = BuildRequestText("GetInfo", {String("A"), String(" b ")});
  // A proof of 16 bytes and a key of 8.
  const Layout layout_{16, 8};

  // Builds a fresh packet each time, which the caller is free to patch.
  std::string Good() const { return Str(BuildRequestPacket(text_, S(key_), password_)); }

 private:
  TSettingsHolder::Snapshot saved_;
};

TEST_F(ParseTest, AcceptsPacketsOfTheClientBuilder) {
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    std::string server_password;
    std::string agent_password;
  } const cases[] = {
      {"usual request", Str(text_), key_, "secret", "secret"},
      {"no password on either side", Str(text_), key_, "", ""},
      {"password with zero and high bytes", Str(text_), key_, std::string("p\0\xE9", 3),
       std::string("p\0\xE9", 3)},
      {"long text with high, zero and CR bytes", std::string(1000, '\xAB') + std::string("\0\r", 2),
       std::string(64, '\0'), "secret", "secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVRequest req;
    // Assignment only puts the packet's bytes in the request. ParseInitRequest then replaces them
    // by the deciphered text, so the same object is compared with the text afterwards.
    req = BuildRequestPacket(S(c.text), S(c.key), S(c.server_password));
    ASSERT_EQ(req.ParseInitRequest(S(c.agent_password), Loopback()), 1);
    EXPECT_EQ(Str(req), c.text);
    EXPECT_EQ(Str(req.GetSessionKey()), c.key);
  }
}

TEST_F(ParseTest, RefusesBrokenPackets) {
  const Layout l = layout_;
  constexpr ParseRefusal kWrong = ParseRefusal::kWrongPassword;
  struct Case {
    const char* name;
    // Changes a good packet in place. Rows that alter its size also correct N when the size itself
    // is not what should be refused.
    std::function<void(std::string&)> mutate;
    const char* agent_password;
    // Most rows break the framing and leave this default; those where the framing holds and the
    // proof fails name kWrong.
    ParseRefusal why = ParseRefusal::kBroken;
  } const cases[] = {
      {"13 bytes, N consistent",
       [](std::string& s) {
         s.resize(13);
         // N = 9 agrees with the 13 bytes held, so the minimum size is what refuses the packet.
         PutLE(s, 0, 9, 4);
       },
       "secret"},
      {"one byte missing", [](std::string& s) { s.pop_back(); }, "secret"},
      {"one byte beyond N + 4", [](std::string& s) { s += 'x'; }, "secret"},
      {"N one less", [](std::string& s) { PutLE(s, 0, GetLE(s, 0, 4) - 1, 4); }, "secret"},
      {"N one more", [](std::string& s) { PutLE(s, 0, GetLE(s, 0, 4) + 1, 4); }, "secret"},
      {"N negative", [](std::string& s) { PutLE(s, 0, static_cast<uint32_t>(-4), 4); }, "secret"},
      {"N INT_MAX", [](std::string& s) { PutLE(s, 0, INT_MAX, 4); }, "secret"},
      {"first check byte 4", [](std::string& s) { s[4] = 4; }, "secret"},
      {"second check byte 17", [](std::string& s) { s[5] = 17; }, "secret"},
      {"wrong password", [](std::string&) {}, "Secret", kWrong},
      {"agent without password, proof sent", [](std::string&) {}, "", kWrong},
      {"last proof byte changed", [l](std::string& s) { s[l.AtP() + 2 + 15] ^= 1; }, "secret",
       kWrong},
      {"proof of 15 bytes",
       [l](std::string& s) {
         // One proof byte goes, and P and N are lowered to match. The framing is consistent again,
         // so the refusal has to be about the password.
         s.erase(l.AtP() + 2, 1);
         PutLE(s, l.AtP(), 15, 2);
         PutLE(s, 0, static_cast<uint32_t>(s.size() - 4), 4);
       },
       "secret", kWrong},
      {"P past the end", [l](std::string& s) { PutLE(s, l.AtP(), 0xFFFF, 2); }, "secret"},
      {"P leaves no room for K and R",
       [l](std::string& s) { PutLE(s, l.AtP(), static_cast<uint32_t>(s.size() - 13), 2); },
       "secret"},
      {"K past the end", [l](std::string& s) { PutLE(s, l.AtK(), 0xFFFF, 2); }, "secret"},
      {"R past the end by one",
       [l](std::string& s) { PutLE(s, l.AtR(), GetLE(s, l.AtR(), 4) + 1, 4); }, "secret"},
      {"R INT_MAX", [l](std::string& s) { PutLE(s, l.AtR(), INT_MAX, 4); }, "secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string packet = Good();
    // The length rows sit at the boundaries. The fixed fields take 14 bytes, so a P of size - 13
    // is one more than can fit, and R is raised by just one. INT_MAX in N or R would overflow a
    // careless 32-bit sum.
    c.mutate(packet);
    QVRequest req;
    req = S(packet);
    EXPECT_EQ(req.ParseInitRequest(String(c.agent_password), Loopback()), 0);
    EXPECT_EQ(req.GetSessionKey().Length(), 0);
    EXPECT_EQ(Str(req), packet) << "a refused packet keeps its bytes";
    EXPECT_EQ(req.Refusal(), c.why);
  }
}

// The proof travels in clear, so a packet that carries a captured proof
// must still need a key that cannot be guessed: with none, its request is
// enciphered under the digest of nothing.
TEST_F(ParseTest, SessionKeyTooShortToResistGuessingIsRefused) {
  struct Case {
    const char* name;
    std::string key;
    // Differs from the sender's password in one row, where the key is too short as well.
    const char* agent_password;
    int expected;
    ParseRefusal why;
  } const cases[] = {
      {"empty key with the right proof", "", "secret", 0, ParseRefusal::kShortKey},
      {"one byte", "k", "secret", 0, ParseRefusal::kShortKey},
      {"one byte short", std::string(kMinSessionKey - 1, '\xC3'), "secret", 0,
       ParseRefusal::kShortKey},
      {"empty key, wrong password", "", "other", 0, ParseRefusal::kWrongPassword},
      {"shortest taken", std::string(kMinSessionKey, '\0'), "secret", 1, ParseRefusal::kNone},
      {"as oxaq sends it", Str(RandomSessionKey()), "secret", 1, ParseRefusal::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVRequest req;
    req = BuildRequestPacket(text_, S(c.key), password_);
    EXPECT_EQ(req.ParseInitRequest(String(c.agent_password), Loopback()), c.expected);
    // The proof is judged before the key's length: an empty key with the wrong password reports
    // kWrongPassword, not kShortKey.
    EXPECT_EQ(req.Refusal(), c.why);
    // A key that is refused for its length is not kept either.
    EXPECT_EQ(Str(req.GetSessionKey()), c.expected ? c.key : "");
  }
}

TEST_F(ParseTest, AgentWithPasswordRefusesPacketWithoutProof) {
  QVRequest req;
  // An empty password yields an empty proof, so P is 0. The framing is valid, and the refusal
  // comes from the agent's own password.
  req = BuildRequestPacket(text_, S(key_), String());
  EXPECT_EQ(req.ParseInitRequest(password_, Loopback()), 0);
}

TEST_F(ParseTest, NegativeRequestLengthGivesEmptyText) {
  std::string packet = Good();
  // Only R is changed; N still matches the bytes held, so the packet passes as whole. A negative R
  // is then taken as no text, while one that is too large is refused.
  PutLE(packet, layout_.AtR(), static_cast<uint32_t>(-1), 4);
  QVRequest req;
  req = S(packet);
  ASSERT_EQ(req.ParseInitRequest(password_, Loopback()), 1);
  EXPECT_EQ(req.Length(), 0);
  EXPECT_EQ(Str(req.GetSessionKey()), key_);
}

TEST_F(ParseTest, FailedParseForgetsEarlierSessionKey) {
  QVRequest req;
  req = S(Good());
  ASSERT_EQ(req.ParseInitRequest(password_, Loopback()), 1);
  // Assignment keeps the session key of the first parse, so it is the failing parse below that has
  // to clear it.
  req = S(Good());
  EXPECT_EQ(req.ParseInitRequest(String("other"), Loopback()), 0);
  EXPECT_EQ(req.GetSessionKey().Length(), 0);
}

// The agent parses with the password prepared once; the session key comes
// prepared too, for the reply.
TEST_F(ParseTest, PreparedPasswordParsesAsThePasswordAndPreparesTheSessionKey) {
  const PreparedPassword prepared(password_);
  // The same packet goes through both overloads, one given the password's text and one the
  // prepared form.
  QVRequest by_text, by_prepared;
  by_text = S(Good());
  by_prepared = S(Good());
  ASSERT_EQ(by_text.ParseInitRequest(password_, Loopback()), 1);
  ASSERT_EQ(by_prepared.ParseInitRequest(prepared, Loopback()), 1);
  EXPECT_EQ(Str(by_prepared), Str(by_text));
  EXPECT_EQ(Str(by_prepared.GetSessionKey()), key_);
  // Asserted, because the cipher is dereferenced just below.
  ASSERT_TRUE(by_prepared.GetSessionCipher());
  const String reply("200\nreply text\n\r");
  // The prepared session cipher must give byte for byte what EncodeData gives from the key text,
  // length field included.
  EXPECT_EQ(Str(by_prepared.GetSessionCipher()->Encode(reply, 4)),
            Str(EncodeData(reply, S(key_), 4)));

  QVRequest wrong;
  wrong = S(Good());
  EXPECT_EQ(wrong.ParseInitRequest(PreparedPassword(String("other")), Loopback()), 0);
  EXPECT_FALSE(wrong.GetSessionCipher()) << "no session key without a valid packet";
}

TEST_F(ParseTest, AssigningTextKeepsSessionKey) {
  QVRequest req;
  EXPECT_EQ(req.GetSessionKey().Length(), 0);
  req = S(Good());
  ASSERT_EQ(req.ParseInitRequest(password_, Loopback()), 1);
  // Assigning a C string and assigning a String are both tried, since each has to replace the text
  // without touching the key.
  req = "A\n\r";
  EXPECT_EQ(Str(req.GetSessionKey()), key_);
  req = String("B\n\r");
  EXPECT_EQ(Str(req.GetSessionKey()), key_);
  EXPECT_EQ(Str(req), "B\n\r");
}

TEST_F(ParseTest, DebugReportsShowSizesAndPasswordFailure) {
  const std::string good = Good();
  // The text is 15 bytes long: "GetInfo" and its line feed 8, "A" 2, " b " 4 and the end mark 1.
  // With the fixed 14, the proof's 16 and the key's 8 the packet has 53 bytes, and N is 49.
  const std::string sizes = "<-- TCP packet size: " + std::to_string(good.size()) + "\n" +
                            "<-- OXA packet size: " + std::to_string(good.size() - 4) + "\n" +
                            "<-- Pswd size: 16\n" + "<-- Key size: 8\n" +
                            "<-- Req size: " + std::to_string(text_.Length()) + "\n";
  std::string bad_check = good;
  // A wrong check byte does not suppress the size reports, but the parse ends without reporting a
  // password failure.
  bad_check[4] = 4;
  struct Case {
    const char* name;
    int debug;
    std::string packet;
    const char* password;
    std::string must_show;
    bool shows_password_failure;
  } const cases[] = {
      {"valid packet", 1, good, "secret", sizes, false},
      {"wrong password", 1, good, "wrong", sizes, true},
      {"wrong check byte", 1, bad_check, "secret", sizes, false},
      {"without the debugging flag", 0, good, "wrong", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDebug(c.debug);
    QVRequest req;
    req = S(c.packet);
    // Capturing starts after the packet is assigned, so only the output of the parse is collected.
    testing::internal::CaptureStdout();
    (void)req.ParseInitRequest(String(c.password), Loopback());
    const std::string out = testing::internal::GetCapturedStdout();
    // Each report is one console line; keep only the messages, in order.
    std::string messages;
    // Cuts each message from its "<-- " mark to the end of the line and drops whatever stands
    // before the mark. It relies on each report ending in a line feed.
    for (size_t at = 0; (at = out.find("<-- ", at)) != std::string::npos;) {
      const size_t eol = out.find('\n', at);
      // The + 1 takes the line feed along, as the expected text has one after each message.
      messages += out.substr(at, eol - at + 1);
      at = eol;
    }
    const std::string failure = "<-- Wrong password or MD5 error\n";
    EXPECT_EQ(messages, c.must_show + (c.shows_password_failure ? failure : ""));
    if (c.debug) {
      // Searched in the full output, because the address is not part of the messages compared
      // above.
      EXPECT_NE(out.find("127.0.0.1"), std::string::npos) << out;
    }
  }
}

TEST(GetParamTest, LinesByPosition) {
  struct Case {
    const char* text;
    // Counts lines from 1. Anything lower, down to INT_MIN, gives the first line, and a number
    // past the last line gives an empty string.
    int index;
    int trim;
    const char* expected;
  } const cases[] = {
      {"A\nB\n\r", 1, 1, "A"},
      {"A\nB\n\r", 0, 1, "A"},
      {"A\nB\n\r", -5, 0, "A"},
      {"A\nB\n\r", INT_MIN, 0, "A"},
      {"A\nB\n\r", 2, 0, "B"},
      {"A\nB\n\r", 3, 0, "\r"},
      {"A\nB\n\r", 3, 1, ""},
      {"A\nB\n\r", 4, 1, ""},
      {"A\nB\n\r", 100, 0, ""},
      {"A\nB\n\r", INT_MAX, 0, ""},
      {"A\n  b c \t\n\r", 2, 0, "  b c \t"},
      {"A\n  b c \t\n\r", 2, 1, "b c"},
      {"A\n\nC", 2, 0, ""},
      {"A\n\nC", 3, 0, "C"},
      {"A\nB", 2, 0, "B"},
      {"A\nB\n", 3, 0, ""},
      {"", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << '"' << c.text << "\" index " << c.index << " trim " << c.trim);
    QVRequest req;
    req = c.text;
    EXPECT_EQ(Str(req.GetParam(c.index, c.trim)), c.expected);
  }
}

TEST(GetParamTest, CountIsTheNumberOfLineFeeds) {
  struct Case {
    const char* text;
    int expected;
  } const cases[] = {{"A\nB\n\r", 2}, {"", 0}, {"\r", 0}, {"\n\n\n", 3}, {"A\nB", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QVRequest req;
    req = c.text;
    // A last line without a line feed is not counted. "A\nB" counts as 1, although GetParam(2)
    // still returns "B".
    EXPECT_EQ(req.GetParamsCount(), c.expected);
  }
}

TEST(ValueCodecTest, Int) {
  struct Case {
    const char* text;
    int value;     // oxaDecodeInt(text)
    int accepted;  // oxaDecodeInt(text, &out)
    int stored;    // out when accepted
  } const cases[] = {
      {"42", 42, 1, 42},
      {"-5", -5, 1, -5},
      {"", 0, 1, 0},
      {"12abc", 12, 0, 0},
      {"abc", 0, 0, 0},
      {" 7", 7, 0, 0},
      {"+3", 3, 0, 0},
      {"1.5", 1, 0, 0},
      {"--", 0, 1, 0},
      {"2147483647", INT_MAX, 1, INT_MAX},
      {"-2147483648", INT_MIN, 1, INT_MIN},
      // Saturates rather than wrapping.
      {"99999999999", INT_MAX, 1, INT_MAX},
      {"-99999999999", INT_MIN, 1, INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The one-argument form is lenient: it skips a leading blank, accepts a plus sign and stops at
    // the first character that does not fit, so "12abc" gives 12. The form with an output refuses
    // all three.
    EXPECT_EQ(oxaDecodeInt(c.text), c.value);
    EXPECT_EQ(oxaDecodeInt(String(c.text)), c.value);
    // 777 is in none of the rows, so finding it afterwards proves that a refused text left the
    // output alone.
    int out = 777;
    EXPECT_EQ(oxaDecodeInt(c.text, &out), c.accepted);
    EXPECT_EQ(out, c.accepted ? c.stored : 777);
    int out2 = 777;
    EXPECT_EQ(oxaDecodeInt(String(c.text), &out2), c.accepted);
    EXPECT_EQ(out2, out);
  }
}

TEST(ValueCodecTest, Int64) {
  struct Case {
    const char* text;
    // A double, so 10000000000 fits although it is beyond a 32-bit int.
    double value;
    int accepted;
  } const cases[] = {
      {"1e3", 1000.0, 0}, {"10000000000", 1e10, 1}, {"-42", -42.0, 1},
      {"", 0.0, 1},       {"12.5", 12.5, 0},        {"x", 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(oxaDecodeInt64(c.text), c.value);
    EXPECT_EQ(oxaDecodeInt64(String(c.text)), c.value);
    double out = 777, out2 = 777;
    // The strict form refuses an exponent or a fraction even where the lenient one reads a value:
    // "1e3" gives 1000 above and is refused here.
    EXPECT_EQ(oxaDecodeInt64(c.text, &out), c.accepted);
    EXPECT_EQ(oxaDecodeInt64(String(c.text), &out2), c.accepted);
    EXPECT_EQ(out, c.accepted ? c.value : 777);
    EXPECT_EQ(out2, out);
  }
}

TEST(ValueCodecTest, BoolIsTrueOnlyForOne) {
  struct Case {
    const char* text;
    int expected;
  } const cases[] = {{"1", 1},  {"0", 0},  {"true", 0}, {"01", 0},
                     {" 1", 0}, {"1 ", 0}, {"11", 0},   {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text has to be exactly the one character "1". It is not read as a number, so "01" and "
    // 1" are false.
    EXPECT_EQ(oxaDecodeBool(c.text), c.expected);
    EXPECT_EQ(oxaDecodeBool(String(c.text)), c.expected);
  }
}

TEST(ValueCodecTest, StringFormsStopAtFirstZeroByte) {
  // The literal is in two pieces because "\034" would be read as a single octal escape. The 5
  // bytes are 1, 2, zero, 3, 4, and decoding must stop at the zero and give 12.
  const String text =
      S(std::string("12\0"
                    "34",
                    5));
  EXPECT_EQ(oxaDecodeInt(text), 12);
  EXPECT_EQ(oxaDecodeInt64(text), 12.0);
  // The zero byte ends the text after "1", so the value is true although another character
  // follows.
  EXPECT_EQ(oxaDecodeBool(S(std::string("1\0"
                                        "0",
                                        3))),
            1);
  // An empty String must decode like an empty C string, to 0 and false.
  EXPECT_EQ(oxaDecodeInt(String()), 0);
  EXPECT_EQ(oxaDecodeBool(String()), 0);
}

}  // namespace
