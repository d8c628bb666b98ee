// SPDX-License-Identifier: Apache-2.0
#include "protocol/reply.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "foundation/twofish.h"
#include "protocol/client_packet.h"
#include "protocol/packet.h"
#include "tests/support/text.h"
#include "tests/support/twofish_env.h"

namespace {

// Checks the text that OXAReply builds and the packet made from it. The rows of kBuildCases serve
// two tests: one compares the plain text, the other runs FinalizePacket and opens the result with
// OpenReplyPacket. The session key has to be set with InitPacket before FinalizePacket, and it
// survives SetResult and assignment. LocalTime turns calendar numbers into a tm, whose years count
// from 1900 and months from 0, and leaves mktime to settle daylight saving.
tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

// Lets the C library write the expected digits, since 1e40 has no exact double and its digits are
// not a plain row of zeros. The buffer has room for the full number; the rows cut it to 34
// characters themselves.
std::string Printf(const char* format, double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

struct BuildCase {
  const char* name;
  // Runs on an empty reply in both tests, but in the second one a session key is already set.
  std::function<void(OXAReply&)> build;
  std::string text;  // before FinalizePacket
};

const BuildCase kBuildCases[] = {
    {"code and message", [](OXAReply& r) { r.SetResult("301") += "File does not exist"; },
     "301\nFile does not exist"},
    {"message already ending the line", [](OXAReply& r) { r.SetResult("200") += "Ok\n"; },
     "200\nOk\n"},
    {"integer and boolean",
     [](OXAReply& r) {
       r.SetResult("200");
       r.AddIntParam(5);
       r.AddBoolParam(0);
     },
     "200\n5\n0\n"},
    {"any non-zero boolean is 1",
     [](OXAReply& r) {
       r.AddBoolParam(7);
       r.AddBoolParam(-1);
     },
     "1\n1\n"},
    {"integers",
     [](OXAReply& r) {
       // Written as a subtraction because 2147483648 does not fit an int.
       r.AddIntParam(-2147483647 - 1);
       r.AddIntParam(0);
     },
     "-2147483648\n0\n"},
    {"counts held as double",
     [](OXAReply& r) {
       r.SetResult("200");
       // A double is padded on the left to six characters, unlike an int. 1234567 has seven and
       // goes out unpadded, and 0.4 rounds to 0.
       r.AddIntParam(5.0);
       r.AddIntParam(1234567.0);
       r.AddIntParam(-3.0);
       r.AddIntParam(0.4);
     },
     "200\n     5\n1234567\n    -3\n     0\n"},
    {"count longer than 34 characters is cut", [](OXAReply& r) { r.AddIntParam(1e40); },
     Printf("%6.0f", 1e40).substr(0, 34) + "\n"},
    {"reals",
     [](OXAReply& r) {
       r.AddRealParam(0.5);
       r.AddRealParam(123.45678);
       // Rounds to zero at four decimals but keeps its sign, so "-0.0000" is expected.
       r.AddRealParam(-0.00001);
     },
     "0.5000\n123.4568\n-0.0000\n"},
    {"real longer than 34 characters is cut", [](OXAReply& r) { r.AddRealParam(-1e40); },
     Printf("%6.4f", -1e40).substr(0, 34) + "\n"},
    {"time from parts", [](OXAReply& r) { r.AddTimeParam(LocalTime(2026, 3, 1, 9, 5, 7)); },
     "01032026090507\n"},
    {"time from seconds, in local time",
     [](OXAReply& r) {
       tm t = LocalTime(2026, 12, 15, 6, 30, 5);
       // mktime reads the parts as local time, so the row does not depend on the time zone of the
       // machine.
       const long seconds = static_cast<long>(mktime(&t));
       r.AddTimeParam(seconds);
     },
     "15122026063005\n"},
    {"string escaped",
     [](OXAReply& r) {
       // Escaping keeps the value on one line: line feed becomes %0A and carriage return %0D.
       // Unescaped, as in the next row, "a\nb" takes up two lines of the reply.
       r.AddStringParam("a\nb\rc", 1);
       r.AddStringParam(String("d\ne"), 1);
     },
     "a%0Ab%0Dc\nd%0Ae\n"},
    {"string as is gains a line",
     [](OXAReply& r) {
       r.AddStringParam("a\nb", 0);
       r.AddStringParam(String("c"), 0);
     },
     "a\nb\nc\n"},
    {"null and empty strings",
     [](OXAReply& r) {
       // The cast picks the const char* overload; a null pointer gives an empty line.
       r.AddStringParam(static_cast<const char*>(nullptr), 0);
       r.AddStringParam(String(), 1);
     },
     "\n\n"},
    {"parameter after a message starts a line",
     [](OXAReply& r) {
       // The message ends without a line feed, so the parameter has to add one before its own
       // value.
       r.SetResult("200") += "Ok";
       r.AddIntParam(1);
     },
     "200\nOk\n1\n"},
    {"SetResult discards what came before",
     [](OXAReply& r) {
       r.SetResult("200");
       r.AddIntParam(1);
       r.SetResult("301") += "x";
     },
     "301\nx"},
    {"null code empties the text",
     [](OXAReply& r) {
       r.SetResult("200");
       r.SetResult(nullptr);
     },
     ""},
    {"formatted parameter",
     [](OXAReply& r) {
       r.SetResult("200");
       r.AddVarParams("%s=%d", "Port", 1055);
     },
     "200\nPort=1055\n"},
    {"formatted parameter of 2047 characters fits",
     [](OXAReply& r) { r.AddVarParams("%s", std::string(2047, 'a').c_str()); },
     std::string(2047, 'a') + "\n"},
    {"formatted parameter of 2048 characters is left out",
     [](OXAReply& r) {
       r.SetResult("200");
       // A parameter that does not fit is dropped whole, not cut, and the code line before it
       // stays.
       r.AddVarParams("%s", std::string(2048, 'a').c_str());
     },
     "200\n"},
    {"InitPacket with a text", [](OXAReply& r) { r.InitPacket("abc", String()); }, "abc\n"},
    {"InitPacket without a text",
     [](OXAReply& r) {
       r = "junk";
       // With no text given, InitPacket still throws away what the reply held.
       r.InitPacket(nullptr, String());
     },
     ""},
};

TEST(ReplyTest, BuildsTheReplyText) {
  for (const BuildCase& c : kBuildCases) {
    SCOPED_TRACE(c.name);
    OXAReply reply;
    c.build(reply);
    EXPECT_EQ(Str(reply), c.text);
  }
}

TEST(ReplyTest, FinalizeAddsEndMarkAndEnciphersWithSessionKey) {
  String session_key;
  // Added with its length, because the key has a zero byte in the middle.
  session_key.AddData("k\0\xFF", 3);
  for (const BuildCase& c : kBuildCases) {
    SCOPED_TRACE(c.name);
    OXAReply reply;
    reply.InitPacket(nullptr, session_key);
    c.build(reply);
    const String key = reply.KeyText();  // the InitPacket rows set their own
    std::string plain = Str(reply);
    // The same rule as FinalizePacket: a text that does not end its line gets a line feed, then
    // the carriage return follows. "200\nOk" becomes "200\nOk\n\r", while an empty text becomes
    // just "\r".
    if (!plain.empty() && plain.back() != '\n') plain += '\n';
    plain += '\r';

    // Replaces the text in the reply by the packet, which is why the key and the plain text were
    // copied before.
    reply.FinalizePacket();
    String opened;
    ASSERT_EQ(OpenReplyPacket(reply, key, opened), 1);
    EXPECT_EQ(Str(opened), plain);
    String expected;
    expected.AddData(plain.data(), static_cast<int>(plain.size()));
    EXPECT_EQ(Str(reply), Str(EncodeData(expected, key, 4)));
  }
}

TEST(ReplyTest, ReplyWithoutCodeFinalisesToEndMark) {
  OXAReply reply;
  reply.InitPacket(nullptr, String("key"));
  reply.FinalizePacket();
  // Four bytes of length and one enciphered byte, the end mark.
  ASSERT_EQ(reply.Length(), 5);
  String opened;
  ASSERT_EQ(OpenReplyPacket(reply, String("key"), opened), 1);
  EXPECT_EQ(Str(opened), "\r");
}

TEST(ReplyTest, InitPacketSetsKeyAndKeepsItThroughSetResult) {
  OXAReply reply;
  EXPECT_EQ(reply.KeyText().Length(), 0);
  reply.InitPacket(nullptr, String("session"));
  reply.SetResult("200");
  reply = "replaced";
  EXPECT_EQ(Str(reply.KeyText()), "session");
}

TEST(ReplyTest, CommandSeparatorCheck) {
  struct Case {
    const char* before;
    const char* after;
  } const cases[] = {{"", ""}, {"200", "200\n"}, {"200\n", "200\n"}, {"\r", "\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    OXAReply reply;
    reply = c.before;
    reply.CommandSeparatorCheck();
    EXPECT_EQ(Str(reply), c.after);
  }
}

}  // namespace
