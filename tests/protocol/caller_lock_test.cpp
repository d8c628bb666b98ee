// SPDX-License-Identifier: Apache-2.0
#include "protocol/caller_lock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CallerKey Key(const char* text) {
  IpAddress a;
  EXPECT_EQ(ParseIpAddress(String(text), a), 1) << text;
  return a;
}

using Noted = CallerLock::Noted;

TEST(CallerLockTest, TenRefusalsWithinAMinuteLockForTenMinutes) {
  struct Case {
    const char* name;
    std::vector<int64_t> at;  // seconds of the refusals
    bool locked;
  } const cases[] = {
      {"ten at once", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"ten within 59 seconds", {0, 10, 20, 30, 40, 50, 55, 56, 58, 59}, true},
      {"nine", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false},
      {"ten spread over a minute", {0, 10, 20, 30, 40, 50, 55, 56, 58, 60}, false},
      {"the last ten of many slow ones",
       {0, 100, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallerLock lock(10, 60, 600, 16);
    const CallerKey k = Key("10.0.0.1");
    int locks = 0;
    for (int64_t t : c.at) locks += lock.NoteFailure(k, t) == Noted::kLocked;
    const int64_t last = c.at.back();
    EXPECT_EQ(locks, c.locked ? 1 : 0);
    EXPECT_EQ(lock.Locked(k, last), c.locked);
    EXPECT_EQ(lock.Locked(k, last + 599), c.locked);
    EXPECT_FALSE(lock.Locked(k, last + 600));
    EXPECT_FALSE(lock.Locked(Key("10.0.0.2"), last)) << "another address";
  }
}

TEST(CallerLockTest, ReleaseReportsEachEndOnceAndStartsAfresh) {
  CallerLock lock(3, 60, 600, 16);
  const CallerKey a = Key("10.0.0.1"), b = Key("10.0.0.2");
  for (int i = 0; i < 3; ++i) (void)lock.NoteFailure(a, 0);
  for (int i = 0; i < 3; ++i) (void)lock.NoteFailure(b, 100);
  // Refusals while locked neither extend the lock nor count after it.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(lock.NoteFailure(a, 300), Noted::kCounted);

  std::vector<CallerKey> ended;
  lock.Expire(599, ended);
  EXPECT_TRUE(ended.empty());
  lock.Expire(600, ended);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0] == a);
  lock.Expire(650, ended);
  EXPECT_EQ(ended.size(), 1u) << "each end once";
  lock.Expire(700, ended);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_TRUE(ended[1] == b);
  EXPECT_EQ(lock.Tracked(), 0u);

  EXPECT_EQ(lock.NoteFailure(a, 701), Noted::kCounted);
  EXPECT_EQ(lock.NoteFailure(a, 702), Noted::kCounted);
  EXPECT_FALSE(lock.Locked(a, 702)) << "a fresh history";
  EXPECT_EQ(lock.NoteFailure(a, 703), Noted::kLocked);
}

TEST(CallerLockTest, FullTableForgetsTheLeastRecentFailureAmongTheUnlocked) {
  CallerLock lock(2, 60, 600, 3);
  const CallerKey locked = Key("10.0.0.1"), old = Key("10.0.0.2"), recent = Key("10.0.0.3");
  (void)lock.NoteFailure(locked, 0);
  EXPECT_EQ(lock.NoteFailure(locked, 0), Noted::kLocked);
  (void)lock.NoteFailure(old, 1);
  (void)lock.NoteFailure(recent, 2);
  // A newcomer takes the place of `old`, not of the locked one.
  (void)lock.NoteFailure(Key("10.0.0.4"), 3);
  EXPECT_EQ(lock.Tracked(), 3u);
  EXPECT_TRUE(lock.Locked(locked, 3));
  EXPECT_EQ(lock.NoteFailure(recent, 4), Noted::kLocked) << "recent kept its first refusal";
  // `old` was forgotten: its next refusal is its first again, and it takes
  // the place of 10.0.0.4.
  EXPECT_EQ(lock.NoteFailure(old, 5), Noted::kCounted);
  EXPECT_FALSE(lock.Locked(old, 5));

  // Every place locked: a newcomer is not tracked, and never locked.
  EXPECT_EQ(lock.NoteFailure(old, 6), Noted::kLocked);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(lock.NoteFailure(Key("10.0.0.9"), 7), Noted::kUntracked);
  EXPECT_FALSE(lock.Locked(Key("10.0.0.9"), 7));
  EXPECT_FALSE(lock.Locked(Key("10.0.0.8"), 7)) << "an address that never failed";
}

TEST(CallerLockTest, EachFamilyIsItsOwnAddress) {
  CallerLock lock(2, 60, 600, 16);
  (void)lock.NoteFailure(Key("2001:db8::1"), 0);
  EXPECT_EQ(lock.NoteFailure(Key("2001:db8::1"), 0), Noted::kLocked);
  EXPECT_TRUE(lock.Locked(Key("2001:db8::1"), 1));
  EXPECT_FALSE(lock.Locked(Key("2001:db8::2"), 1));
  EXPECT_FALSE(lock.Locked(Key("0.0.0.1"), 1));
}

}  // namespace
