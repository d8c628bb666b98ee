// SPDX-License-Identifier: Apache-2.0
#include "tools/oxaq/reply_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/json.h"
#include "tests/support/reply.h"

namespace {

// Checks how ReplyToJson turns an agent's reply into one JSON object on one line. Each test feeds
// a hand-made reply to Convert, which looks up the command's reference, renders the text, parses
// it back and hands over the object, so the tests judge parsed values. A text that does not parse,
// or that holds a line break, fails the calling test. The request and the secrets switch keep
// their defaults except where a test depends on them.
Json Convert(const char* command, const Reply& reply, const std::vector<std::string>& request = {},
             bool secrets = false) {
  const std::string text =
      ReplyToJson(command, FindCommandReference(command), request, reply, secrets);
  Json json;
  // Convert returns a value, so the fatal ASSERT form cannot stand here; after a failed parse the
  // test goes on with whatever json holds.
  EXPECT_TRUE(JsonReader::Parse(text, json)) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one object, one line";
  return json;
}

TEST(ReplyJsonTest, FieldsAreNamedAndTyped) {
  const Json j = Convert(
      "TEST-FileExists",
      MakeReply("200", {"    42", "01032026090507", "15122026063005", "/var/log/x", "min", "-3"}));
  EXPECT_EQ(j["command"].text, "TEST-FileExists");
  EXPECT_EQ(j["code"].text, "200");
  EXPECT_EQ(j["size"].kind, Json::Number);
  EXPECT_EQ(j["size"].text, "42") << "padding is not part of the number";
  EXPECT_EQ(j["changed"].text, "2026-03-01T09:05:07");
  // The fourteen digits run day, month, year, hour, minute, second; 15 can only be a day, so this
  // value would show the first two swapped.
  EXPECT_EQ(j["modified"].text, "2026-12-15T06:30:05");
  EXPECT_EQ(j["path"].text, "/var/log/x");
  EXPECT_EQ(j["age"].number, -3);
  EXPECT_FALSE(j.Has("extra"));
  EXPECT_FALSE(j.Has("message"));
}

TEST(ReplyJsonTest, FlagsListsRealsAndEscapes) {
  const Json log =
      Convert("TEST-TextLog", MakeReply("200", {"    17", "a%0D%0Ab\t\"q\"", "1", "   10", "   11",
                                                "1797834728", "   11"}));
  // %0D%0A is decoded to a real line break, which the JSON has to escape again to stay on one
  // line.
  EXPECT_EQ(log["line"].text, "a\r\nb\t\"q\"");
  EXPECT_EQ(log["more"].kind, Json::Bool);
  EXPECT_TRUE(log["more"].boolean);
  EXPECT_EQ(log["known_time"].text, "1797834728");

  const Json cpu = Convert("TEST-CPU", MakeReply("200", {"12.5000"}));
  EXPECT_EQ(cpu["usage"].number, 12.5);
  const Json list = Convert("GetProcessesList", MakeReply("200", {"init 1%0D%0Asshd 2%0D%0A"}));
  ASSERT_EQ(list["processes"].kind, Json::Array);
  // Two lines and a closing line break give two items, with no empty third one.
  ASSERT_EQ(list["processes"].items.size(), 2u);
  EXPECT_EQ(list["processes"].items[1].text, "sshd 2");
}

TEST(ReplyJsonTest, BytesThatAreNotUtf8AreReplaced) {
  const Json j = Convert(
      "TEST-TextLog", MakeReply("200", {"1", "caf\xc3\xa9 \xff\xfe end", "0", "0", "0", "0", "0"}));
  // The valid two-byte character stays; \xff and \xfe each become a U+FFFD of their own, so two
  // bad bytes give two marks.
  EXPECT_EQ(j["line"].text, "caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd end");
}

TEST(ReplyJsonTest, RefusalsAndMessagesCarryTheText) {
  const Json refused =
      Convert("TEST-Process", MakeReply("501", {"Name of the process is not specified"}));
  EXPECT_EQ(refused["code"].text, "501");
  EXPECT_EQ(refused["message"].text, "Name of the process is not specified");
  EXPECT_FALSE(refused.Has("count"));
  const Json ok = Convert("QUIT", MakeReply("200", {"Ok"}));
  EXPECT_EQ(ok["message"].text, "Ok");
  const Json saved = Convert("SetSettings", MakeReply("200", {}));
  // Without lines the key is left out, not set to an empty text.
  EXPECT_FALSE(saved.Has("message"));
  // A failed TCP test names its two values.
  const Json tcp = Convert("TEST-TCP", MakeReply("301", {"Connection refused", "-6"}));
  EXPECT_EQ(tcp["message"].text, "Connection refused");
  EXPECT_EQ(tcp["error_code"].number, -6);
}

TEST(ReplyJsonTest, UnexpectedLinesAreKept) {
  const Json more = Convert("TEST-CPU", MakeReply("200", {"1.0000", "surprise"}));
  ASSERT_EQ(more["extra"].items.size(), 1u);
  EXPECT_EQ(more["extra"].items[0].text, "surprise");
  const Json notnumber = Convert("TEST-Process", MakeReply("200", {"many"}));
  // A value that does not fit its field's type is kept as text instead of being lost.
  EXPECT_EQ(notnumber["count"].kind, Json::String);
  const Json fewer = Convert("TEST-UNC", MakeReply("200", {"1"}));
  // Lines are matched to fields by position, so the one line gives total, and free is left out.
  EXPECT_TRUE(fewer.Has("total"));
  EXPECT_FALSE(fewer.Has("free"));
}

TEST(ReplyJsonTest, SettingsByNameWithThePasswordMasked) {
  const Reply r =
      MakeReply("200", {"AgentName=ZY Tervane", "Port=1055", "Active=0",
                        "Available tests=TCP%0D%0AUDP%0D%0A", "Password=pw", "New=x", "odd"});
  const Json j = Convert("GetSettings", r);
  EXPECT_EQ(j["AgentName"].text, "ZY Tervane");
  EXPECT_EQ(j["Port"].number, 1055);
  EXPECT_FALSE(j["Active"].boolean);
  ASSERT_EQ(j["Available tests"].items.size(), 2u);
  // Eight stars stand for two characters, so the mask does not give away the length.
  EXPECT_EQ(j["Password"].text, "********");
  EXPECT_EQ(j["New"].text, "x");
  EXPECT_EQ(j["extra"].items[0].text, "odd");
  EXPECT_EQ(Convert("GetSettings", r, {}, true)["Password"].text, "pw");

  // Names sent twice, or taken by the object itself, stay plain lines.
  const Json twice = Convert(
      "GetSettings", MakeReply("200", {"Port=1", "Port=2", "code=7", "Password=a", "Password=b"}));
  EXPECT_EQ(twice["Port"].number, 1);
  EXPECT_EQ(twice["code"].text, "200");
  // Port=2, code=7 and Password=b are the three: the first Port and Password keep their names, and
  // code belongs to the object.
  ASSERT_EQ(twice["extra"].items.size(), 3u);
  EXPECT_EQ(twice["extra"].items[0].text, "Port=2");
  EXPECT_EQ(twice["extra"].items[2].text, "Password=********");

  // A byte that is no UTF-8 becomes U+FFFD: a name spelled with the character
  // itself is then the same name.
  const Json alike = Convert("GetInfo", MakeReply("200", {"A\xff"
                                                          "B=1",
                                                          "A\xef\xbf\xbd"
                                                          "B=2"}));
  EXPECT_EQ(alike["A\xef\xbf\xbd"
                  "B"]
                .text,
            "1");
  ASSERT_EQ(alike["extra"].items.size(), 1u);
}

TEST(ReplyJsonTest, FileListEntriesFollowTheFlagsAsked) {
  // Sizes and modification times asked (parameters 7 and 9), not status-change times.
  const std::vector<std::string> request = {"/d", "*", "1", "1", "0", "0", "1", "0", "1"};
  const Json j = Convert("GetFilesList",
                         MakeReply("200", {"/d/", "2", "4", "..", "16", "  4096", "01012026000000",
                                           "a.txt", "32", "     7", "02012026000000"}),
                         request);
  EXPECT_EQ(j["folder"].text, "/d/");
  // Four lines per entry: the name, one further line, then the size and the modification time
  // asked for; two entries make the eight lines after the head.
  EXPECT_EQ(j["lines_per_entry"].number, 4);
  ASSERT_EQ(j["entries"].items.size(), 2u);
  const Json& file = j["entries"].items[1];
  EXPECT_EQ(file["name"].text, "a.txt");
  EXPECT_EQ(file["size"].number, 7);
  EXPECT_EQ(file["modified"].text, "2026-01-02T00:00:00");
  EXPECT_FALSE(file.Has("changed"));
  // When the agent's count of lines disagrees, the lines are kept as they came.
  const Json odd =
      Convert("GetFilesList", MakeReply("200", {"/d/", "1", "3", "a", "1", "2"}), request);
  EXPECT_FALSE(odd.Has("entries"));
  // The request calls for four lines per entry but the reply says 3, so a, 1 and 2 are not guessed
  // into fields.
  EXPECT_EQ(odd["extra"].items.size(), 3u);
}

}  // namespace
