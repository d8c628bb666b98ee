// SPDX-License-Identifier: Apache-2.0
#include "config/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/text.h"

namespace {

using S = TOXASettings;

// The order in which a save appends the managed keys that a file lacks.
const char* const kAppendOrder[] = {
    "host",         "port",        "timeout",     "comment",        "password",
    "filteractive", "filtermarks", "filterlist",  "verboselogfile", "logsuccess",
    "logfails",     "oklogfile",   "badlogfile",  "allowupdates",   "allowmanage",
    "updateaddr",   "manageaddr",  "unc",         "freespace",      "foldersize",
    "countfiles",   "fileexists",  "filecrc",     "comparefiles",   "process",
    "cpuusage",     "script",      "external",    "ping",           "tcp",
    "udp",          "textlog",     "shellscript", "executeaction",  "tcpudpaction",
    "syslogaction",
};

TEST(SettingKeysTest, ManagedKeysComeFirstInAppendOrder) {
  const int managed = sizeof(kAppendOrder) / sizeof(kAppendOrder[0]);
  ASSERT_GE(kSettingKeyCount, managed);
  for (int i = 0; i < managed; ++i) {
    SCOPED_TRACE(kAppendOrder[i]);
    ASSERT_NE(kSettingKeys[i].key, nullptr);
    EXPECT_STREQ(kSettingKeys[i].key, kAppendOrder[i]);
    EXPECT_EQ(kSettingKeys[i].save, SaveRule::Yes);
  }
  for (int i = managed; i < kSettingKeyCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(kSettingKeys[i].save, SaveRule::Yes);
  }
}

TEST(SettingKeysTest, RowsAreWellFormed) {
  std::set<std::string> keys, remotes;
  for (int i = 0; i < kSettingKeyCount; ++i) {
    const SettingKey& row = kSettingKeys[i];
    SCOPED_TRACE(row.key ? row.key : row.remote);
    EXPECT_EQ(row.type == SettingType::Text, row.text != nullptr);
    EXPECT_EQ(row.type != SettingType::Text, row.number != nullptr);
    EXPECT_EQ(row.key == nullptr, row.save == SaveRule::None);
    if (row.key != nullptr) {
      EXPECT_TRUE(keys.insert(row.key).second) << "duplicate key";
      for (const char* p = row.key; *p; ++p) EXPECT_FALSE(*p >= 'A' && *p <= 'Z');
    } else {
      EXPECT_EQ(row.def, nullptr);
      EXPECT_NE(row.remote, nullptr);
    }
    if (row.remote != nullptr) {
      EXPECT_TRUE(remotes.insert(row.remote).second) << "duplicate";
    }
  }
}

TEST(SettingKeysTest, KeptAndDefaultRows) {
  struct Case {
    const char* key;
    SaveRule save;
    const char* def;  // nullptr: a load keeps the value
  };
  const Case cases[] = {
      {"oxapath", SaveRule::Kept, ""},
      {"tmpdir", SaveRule::Kept, nullptr},
      {"pidfile", SaveRule::Kept, ""},
      {"delayforscripts", SaveRule::Kept, "90000"},
      {"cpuusagescript", SaveRule::Kept, nullptr},
      {"proclistscript", SaveRule::Kept, nullptr},
      {"proccntscript", SaveRule::Kept, nullptr},
      {"host", SaveRule::Yes, nullptr},
      {"port", SaveRule::Yes, nullptr},
      {"timeout", SaveRule::Yes, nullptr},
      {"verboselogfile", SaveRule::Yes, nullptr},
      {"filterlist", SaveRule::Yes, "127.0.0.1"},
      {"filtermarks", SaveRule::Yes, "1"},
      {"logfails", SaveRule::Yes, "1"},
      {"logsuccess", SaveRule::Yes, "0"},
      {"oklogfile", SaveRule::Yes, "log1.txt"},
      {"badlogfile", SaveRule::Yes, "log2.txt"},
      {"executeaction", SaveRule::Yes, "0"},
      {"tcp", SaveRule::Yes, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const SettingKey* row = FindConfigKey(c.key);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->save, c.save);
    if (c.def == nullptr) {
      EXPECT_EQ(row->def, nullptr);
    } else {
      ASSERT_NE(row->def, nullptr);
      EXPECT_STREQ(row->def, c.def);
    }
  }
}

TEST(SettingKeysTest, FindConfigKeyIsExact) {
  struct Case {
    const char* key;
    int S::*number;
    String S::*text;
  };
  const Case cases[] = {
      {"port", &S::port, nullptr},
      {"filteractive", &S::filteractive, nullptr},
      {"delayforscripts", &S::delayforscripts, nullptr},
      {"comment", nullptr, &S::comment},
      {"oxapath", nullptr, &S::oxapath},
      {"Port", nullptr, nullptr},
      {"port ", nullptr, nullptr},
      {"por", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"admitted", nullptr, nullptr},
      {"service", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const SettingKey* row = FindConfigKey(c.key);
    if (c.number == nullptr && c.text == nullptr) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->number == c.number);
    EXPECT_TRUE(row->text == c.text);
  }
  EXPECT_EQ(FindConfigKey(nullptr), nullptr);
}

TEST(SettingKeysTest, FindRemoteSettingIsExactAndCaseSensitive) {
  struct Case {
    const char* name;
    int S::*number;
    String S::*text;
    SettingType type;
  };
  const Case cases[] = {
      {"Comment", nullptr, &S::comment, SettingType::Text},
      {"Port", &S::port, nullptr, SettingType::Int},
      {"Timeout", &S::timeout, nullptr, SettingType::Int},
      {"Password", nullptr, &S::password, SettingType::Text},
      {"LogOkConn", &S::logsuccess, nullptr, SettingType::Bool},
      {"LogBadConn", &S::logfails, nullptr, SettingType::Bool},
      {"OkLogFile", nullptr, &S::oklogfile, SettingType::Text},
      {"BadLogFile", nullptr, &S::badlogfile, SettingType::Text},
      {"Ping", &S::ping, nullptr, SettingType::Bool},
      {"TCP", &S::tcp, nullptr, SettingType::Bool},
      {"UDP", &S::udp, nullptr, SettingType::Bool},
      {"UNC", &S::unc, nullptr, SettingType::Bool},
      {"Drive Space", &S::freespace, nullptr, SettingType::Bool},
      {"Folder Size", &S::foldersize, nullptr, SettingType::Bool},
      {"Count Files", &S::countfiles, nullptr, SettingType::Bool},
      {"File Availability", &S::fileexists, nullptr, SettingType::Bool},
      {"File Compare", &S::comparefiles, nullptr, SettingType::Bool},
      {"Text Log", &S::textlog, nullptr, SettingType::Bool},
      {"File Integrity", &S::filecrc, nullptr, SettingType::Bool},
      {"Process", &S::process, nullptr, SettingType::Bool},
      {"Service", &S::service, nullptr, SettingType::Bool},
      {"NT Event Log", &S::ntlog, nullptr, SettingType::Bool},
      {"CPU Usage", &S::cpuusage, nullptr, SettingType::Bool},
      {"Perf Counter", &S::perfcounter, nullptr, SettingType::Bool},
      {"Script", &S::script, nullptr, SettingType::Bool},
      {"External", &S::external, nullptr, SettingType::Bool},
      {"SNMP", &S::snmp, nullptr, SettingType::Bool},
      {"Execute external command", &S::executeaction, nullptr, SettingType::Bool},
      {"TCP/UDP send", &S::tcpudpaction, nullptr, SettingType::Bool},
      {"Syslog", &S::syslogaction, nullptr, SettingType::Bool},
      {"IPFiltering", &S::filteractive, nullptr, SettingType::Bool},
      {"IPFilterAddr", nullptr, &S::filterlist, SettingType::Text},
      {"IPFilterMarks", nullptr, &S::filtermarks, SettingType::Text},
      {"AllowUpdates", &S::allowupdates, nullptr, SettingType::Bool},
      {"AllowRManage", &S::allowmanage, nullptr, SettingType::Bool},
      {"UpdateAddr", nullptr, &S::updateaddr, SettingType::Text},
      {"ManageAddr", nullptr, &S::manageaddr, SettingType::Text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingKey* row = FindRemoteSetting(c.name);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->number == c.number);
    EXPECT_TRUE(row->text == c.text);
    EXPECT_EQ(row->type, c.type);
  }
  const char* const unknown[] = {"tcp",    "Shell Script", "comment",        "Host",    "TCP ",
                                 "",       "Verbose",      "verboselogfile", "Pidfile", "oxapath",
                                 "Tmpdir", "CPU usage"};
  for (const char* name : unknown) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FindRemoteSetting(name), nullptr);
  }
  EXPECT_EQ(FindRemoteSetting(nullptr), nullptr);
}

TEST(SettingsHolderTest, StartsWithDefaultsAndPublishesWholeCopies) {
  TSettingsHolder holder;
  const TSettingsHolder::Snapshot first = holder.Get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->port, 0);
  EXPECT_EQ(first->interactive, 0);
  EXPECT_EQ(first->cfgfile[0], '\0');
  EXPECT_EQ(first->comment.Length(), 0);

  TOXASettings next;
  next.port = 1055;
  next.comment = "changed";
  holder.Publish(next);
  next.port = 9;  // the published copy is the holder's own
  EXPECT_EQ(holder->port, 1055);
  EXPECT_EQ(Str(holder->comment), "changed");
  // A snapshot taken before stays as it was for as long as it is held.
  EXPECT_EQ(first->port, 0);
  EXPECT_EQ(first->comment.Length(), 0);
}

TEST(SettingsHolderTest, UpdateIfPublishesOnlyAcceptedChanges) {
  TSettingsHolder holder;
  const TSettingsHolder::Snapshot before = holder.Get();
  EXPECT_EQ(holder.UpdateIf([](TOXASettings& s) {
    s.port = 7;
    return 0;
  }),
            0);
  EXPECT_EQ(holder.Get(), before);
  EXPECT_EQ(holder.UpdateIf([](TOXASettings& s) {
    s.port = 7;
    return 1;
  }),
            1);
  EXPECT_EQ(holder->port, 7);
}

// Each thread keeps the snapshot it read last: that copy must never answer
// for another holder, nor outlive a change made by another thread.
TEST(SettingsHolderTest, ThreadCopyFollowsItsHolderAndEveryChange) {
  TSettingsHolder a;
  TSettingsHolder b;
  a.Update([](TOXASettings& s) { s.port = 1; });
  b.Update([](TOXASettings& s) { s.port = 2; });
  EXPECT_EQ(a->port, 1);
  EXPECT_EQ(b->port, 2);
  EXPECT_EQ(a->port, 1);
  for (int i = 0; i < 2; ++i) {
    // Likely at the address of the last round's holder, and born at port 0.
    auto fresh = std::make_unique<TSettingsHolder>();
    EXPECT_EQ((*fresh)->port, 0) << "round " << i;
    fresh->Update([](TOXASettings& s) { s.port = 5; });
    EXPECT_EQ((*fresh)->port, 5) << "round " << i;
  }
  const TSettingsHolder::Snapshot held = a.Get();
  const long with_copy = held.use_count();
  TSettingsHolder::ReleaseThreadSnapshot();
  EXPECT_EQ(held.use_count(), with_copy - 1);
  EXPECT_EQ(a->port, 1);
  std::thread([&a] { a.Update([](TOXASettings& s) { s.port = 3; }); }).join();
  EXPECT_EQ(a->port, 3);
  EXPECT_EQ(held->port, 1);
}

TEST(SettingsHolderTest, ConcurrentUpdatesAreNeverLost) {
  TSettingsHolder holder;
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&holder] {
      for (int i = 0; i < kRounds; ++i) holder.Update([](TOXASettings& s) { ++s.timeout; });
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(holder->timeout, kThreads * kRounds);
}

// Readers of the process-wide settings race a writer that replaces them; each
// published set keeps comment equal to the decimal port, so a reader that saw
// a half-changed set would notice. Also run under ThreadSanitizer.
TEST(SettingsHolderTest, ReadersNeverSeeHalfChangedSettings) {
  TOXASettings start;
  start.port = 1;
  start.comment = "1";
  OXASettings.Publish(start);

  constexpr int kReaders = 4;
  constexpr int kChanges = 2000;
  std::atomic<int> done{0};
  std::atomic<int> mismatches{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      do {
        const String comment = OXASettings->comment;
        const int port = OXASettings->port;
        if (comment.Length() == 0 || port <= 0) mismatches.fetch_add(1);
        const TSettingsHolder::Snapshot s = OXASettings.Get();
        if (Str(s->comment) != std::to_string(s->port)) mismatches.fetch_add(1);
        reads.fetch_add(1);
      } while (!done.load());
    });
  }
  for (int i = 2; i <= kChanges; ++i) {
    if (i % 2) {
      TOXASettings next;
      next.port = i;
      next.comment = std::to_string(i).c_str();
      OXASettings.Publish(next);
    } else {
      OXASettings.Update([i](TOXASettings& s) {
        s.port = i;
        s.comment = std::to_string(i).c_str();
      });
    }
  }
  done.store(1);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(OXASettings->port, kChanges);
  EXPECT_EQ(Str(OXASettings->comment), std::to_string(kChanges));
}

}  // namespace
