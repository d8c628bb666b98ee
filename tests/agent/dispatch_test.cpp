// SPDX-License-Identifier: Apache-2.0
#include "agent/dispatch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "config/settings.h"
#include "tests/support/text.h"

namespace {

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOXASettings s;
    s.allowmanage = 1;
    s.manageaddr = "127.0.0.1";
    s.allowupdates = 1;
    s.updateaddr = "127.0.0.1";
    s.password = "pw";
    OXASettings.Publish(s);
  }

  // Dispatches text as if it came from caller; returns the dispatcher's result.
  int Dispatch(const char* text, const char* caller = "127.0.0.1") {
    QVRequest request;
    request = String(text);
    reply_ = OXAReply();
    reply_.InitPacket(nullptr, String("key"));
    ThreadParams connection{-1, IpAddress::V4(inet_addr(caller))};
    UpgradeRec upgrade;
    return ProcessQVRequest(request, reply_, flags_, connection, upgrade);
  }
  std::string Code() const { return Str(reply_.Copy(1, 3)); }
  std::string Message() const { return Str(reply_.Copy(5, reply_.Length())); }

  OXAReply reply_;
  TOXAFlags flags_;
};

struct Case {
  const char* text;
  int result;
  const char* code;
  const char* message;
};

TEST_F(DispatchTest, RulesEveryRequestPasses) {
  const Case cases[] = {
      {"GetInfo\n", 0, "502", "EndOfTransmission signal missed"},
      {"", 0, "502", "EndOfTransmission signal missed"},
      {"  \n\n \r", 0, "500", "Void request received"},
      {"test-tcp\n\r", 0, "500", "Unknown command \"test-tcp\""},
      {"TEST-SNMP \t\nx\n\r", 1, "500", "not implemented yet"},
      {"TEST-Ping\n\r", 1, "500", "not implemented yet"},
      {"GetDriveList\n\r", 1, "500", "not implemented yet"},
      {"TEST-DiskSpace\n\r", 1, "500", "Not applicable for UNIX/Linux"},
      {"GetEventLogSources\nA\n\r", 1, "500", "Not applicable for UNIX/Linux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Dispatch(c.text), c.result);
    EXPECT_EQ(Code(), c.code);
    EXPECT_EQ(Message(), c.message);
  }
}

TEST_F(DispatchTest, CommandIsRecognisedWithBlanksAndLineEndsAround) {
  for (const char* text : {"GetInfo\r\n", "GetInfo\r", " GetInfo \n\r"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Dispatch(text), 1);
    EXPECT_EQ(Code(), "200");
    EXPECT_NE(Message().find("AgentName=ZY Tervane\n"), std::string::npos);
  }
}

TEST_F(DispatchTest, ManagementNeedsPermissionAndAddress) {
  EXPECT_EQ(Dispatch("QUIT\n\r", "10.0.0.5"), 1);
  EXPECT_EQ(Code(), "600");
  EXPECT_EQ(Message(), "Operation is not allowed");
  EXPECT_EQ(flags_.Terminate, 0);

  OXASettings.Update([](TOXASettings& s) { s.allowmanage = 0; });
  EXPECT_EQ(Dispatch("QUIT\n\r"), 1);
  EXPECT_EQ(Code(), "600");
  EXPECT_EQ(flags_.Terminate, 0);

  OXASettings.Update([](TOXASettings& s) { s.allowmanage = 1; });
  EXPECT_EQ(Dispatch("QUIT\n\r"), 1);
  EXPECT_EQ(Code(), "200");
  EXPECT_EQ(Message(), "Ok");
  EXPECT_EQ(flags_.Terminate, 1);

  EXPECT_EQ(Dispatch("ReloadApp\n\r"), 1);
  EXPECT_EQ(flags_.Reload, 1);
}

TEST_F(DispatchTest, UpgradeNeedsItsOwnPermission) {
  OXASettings.Update([](TOXASettings& s) { s.allowupdates = 0; });
  EXPECT_EQ(Dispatch("UpgradeCode\n5000\n\r"), 1);
  EXPECT_EQ(Code(), "600");
  EXPECT_EQ(Message(), "Operation is not allowed");
}

TEST_F(DispatchTest, ArmedUpgradeScriptHoldsOffAnotherUpgrade) {
  OXAFlags.SetUpgradeScript(String("/tmp/oxaupd__.sh"));
  EXPECT_EQ(Dispatch("UpgradeCode\n5000\n\r"), 1);
  EXPECT_EQ(Code(), "302");
  OXAFlags.SetUpgradeScript(String());
  EXPECT_EQ(Dispatch("UpgradeCode\n100\n\r"), 1);
  EXPECT_EQ(Code(), "501") << "disarmed, the request is examined again";
}

TEST_F(DispatchTest, LookupIsExactAndCaseSensitive) {
  for (int i = 0; i < kCommandCount; ++i) {
    const CommandRow& row = kCommandTable[i];
    EXPECT_EQ(FindCommand(String(row.name)), &row) << row.name;
    std::string lower = row.name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower != row.name) {
      EXPECT_EQ(FindCommand(String(lower.c_str())), nullptr) << lower;
    }
    EXPECT_TRUE((row.handler == nullptr) != (row.context_handler == nullptr)) << row.name;
  }
  EXPECT_EQ(FindCommand(String("GetInfo ")), nullptr);
}

// Every handler leaves a result code, with no parameters and with junk.
TEST_F(DispatchTest, EveryCommandAnswersWithACode) {
  const char* params[] = {"", "\n", "junk\n\xff\x01\n-1\n99999999999999999999\n%0A%0\n"};
  for (int i = 0; i < kCommandCount; ++i) {
    for (const char* p : params) {
      const std::string text = std::string(kCommandTable[i].name) + "\n" + p + "\r";
      SCOPED_TRACE(text);
      EXPECT_EQ(Dispatch(text.c_str()), 1);
      const std::string code = Code();
      ASSERT_EQ(code.size(), 3u);
      EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
      EXPECT_EQ(reply_[4], '\n');
    }
  }
}

}  // namespace
