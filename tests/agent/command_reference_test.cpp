// SPDX-License-Identifier: Apache-2.0
#include "agent/command_reference.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "agent/dispatch.h"
#include "config/settings.h"
#include "tests/support/text.h"

namespace {

// The configuration keys a permission text names ("a, b (and ...)").
std::vector<std::string> PermissionKeys(const CommandReference& ref) {
  std::vector<std::string> keys;
  if (ref.permission == nullptr) return keys;
  std::string text = ref.permission;
  text = text.substr(0, text.find(" ("));
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(", ", start);
    if (end == std::string::npos) end = text.size();
    keys.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return keys;
}

TEST(CommandReferenceTest, DescribesExactlyTheDispatchersCommandsInItsOrder) {
  ASSERT_EQ(kCommandReferenceCount, kCommandCount);
  for (int i = 0; i < kCommandCount; ++i) {
    EXPECT_STREQ(kCommandReference[i].name, kCommandTable[i].name) << "row " << i;
    EXPECT_NE(FindCommandReference(kCommandTable[i].name), nullptr) << kCommandTable[i].name;
    EXPECT_NE(FindCommand(String(kCommandReference[i].name)), nullptr) << kCommandReference[i].name;
  }
  EXPECT_EQ(FindCommandReference("test-tcp"), nullptr);
}

TEST(CommandReferenceTest, RowsAreWellFormed) {
  for (const CommandReference& ref : CommandReferences()) {
    SCOPED_TRACE(ref.name);
    std::set<std::string> names;
    for (const ParamInfo& p : ref.params) {
      EXPECT_GT(p.position, 0);
      EXPECT_TRUE(names.insert(p.name).second) << "parameter " << p.name << " twice";
      for (const char* c = p.name; *c; ++c) {
        EXPECT_TRUE((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_') << p.name;
      }
      EXPECT_GT(std::strlen(p.meaning), 0u);
    }
    if (ref.repeated) {
      EXPECT_EQ(ref.params.size, 1u);
    }
    std::set<std::string> fields;
    for (const FieldInfo& f : ref.fields) {
      EXPECT_TRUE(fields.insert(f.name).second) << "field " << f.name << " twice";
      if (f.when_param > 0) {
        EXPECT_EQ(ref.shape, ReplyShape::FileList);
        bool flag = false;
        for (const ParamInfo& p : ref.params)
          flag |= p.position == f.when_param && p.kind == ParamKind::Flag;
        EXPECT_TRUE(flag) << f.name << " depends on parameter " << f.when_param;
      }
    }
    if (ref.shape == ReplyShape::Message) {
      EXPECT_EQ(ref.fields.size, 0u);
    }
    if (ref.figure.field != nullptr) {
      EXPECT_TRUE(fields.count(ref.figure.field)) << "figure " << ref.figure.field;
    }
    if (ref.figure.label != nullptr && ref.figure.field == nullptr) {
      // A figure the check derives: the log tests' count of matching lines.
      EXPECT_NE(FindParam(ref, "known_size"), nullptr);
    }
    for (const std::string& key : PermissionKeys(ref)) {
      const SettingKey* row = FindConfigKey(key.c_str());
      ASSERT_NE(row, nullptr) << "permission " << key;
      EXPECT_EQ(row->type, SettingType::Bool) << key;
    }
  }
}

TEST(CommandReferenceTest, GuardsMatchTheDispatcher) {
  for (int i = 0; i < kCommandCount; ++i) {
    const std::vector<std::string> keys = PermissionKeys(kCommandReference[i]);
    const Guard guard = kCommandTable[i].guard;
    SCOPED_TRACE(kCommandTable[i].name);
    EXPECT_EQ(guard == Guard::Manage, keys == std::vector<std::string>{"allowmanage"});
    EXPECT_EQ(guard == Guard::Upgrade, keys == std::vector<std::string>{"allowupdates"});
  }
}

class PermissionTest : public ::testing::Test {
 protected:
  // Every key that some permission names, on or off.
  static void Publish(const std::vector<std::string>& off, int rest) {
    TOXASettings s;
    s.manageaddr = "127.0.0.1";
    s.updateaddr = "127.0.0.1";
    for (const CommandReference& ref : CommandReferences()) {
      for (const std::string& key : PermissionKeys(ref))
        s.*(FindConfigKey(key.c_str())->number) = rest;
    }
    for (const std::string& key : off) s.*(FindConfigKey(key.c_str())->number) = 1 - rest;
    OXASettings.Publish(s);
  }
  static std::string Code(const char* command) {
    QVRequest request;
    request = String((std::string(command) + "\n\r").c_str());
    OXAReply reply;
    reply.InitPacket(nullptr, String("key"));
    TOXAFlags flags;
    UpgradeRec upgrade;
    ProcessQVRequest(request, reply, flags, ThreadParams{-1, IpAddress::V4(inet_addr("127.0.0.1"))},
                     upgrade);
    return Str(reply.Copy(1, 3));
  }
};

// A wrong or missing permission in the reference shows as a handler that
// answers "600" when the reference says it may not, or the other way round.
TEST_F(PermissionTest, ThePermissionNamedIsTheOneTheHandlerChecks) {
  for (const CommandReference& ref : CommandReferences()) {
    SCOPED_TRACE(ref.name);
    const std::vector<std::string> keys = PermissionKeys(ref);
    if (keys.empty()) {
      Publish({}, 0);
      EXPECT_NE(Code(ref.name), "600") << "refused with every permission off";
      continue;
    }
    Publish(keys, 1);
    EXPECT_EQ(Code(ref.name), "600") << "allowed with its permission off";
    if (keys.size() == 1) continue;
    for (const std::string& key : keys) {
      Publish({key}, 0);
      EXPECT_NE(Code(ref.name), "600") << "refused with " << key << " on";
    }
  }
}

}  // namespace
