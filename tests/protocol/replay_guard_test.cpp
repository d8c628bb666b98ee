// SPDX-License-Identifier: Apache-2.0
#include "protocol/replay_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/text.h"

namespace {

constexpr size_t kLarge = size_t{1} << 20;

TEST(ReplayGuardTest, RemembersEachTokenForTheWindowFromItsFirstSighting) {
  ReplayGuard guard(kLarge, 100);
  struct Step {
    const char* what;
    std::string token;
    int64_t now;
    int expected;
  } const steps[] = {
      {"first sighting", "a", 0, 1},
      {"repeat at once", "a", 0, 0},
      {"another token", "b", 1, 1},
      {"the same token cut from a longer buffer", std::string("b\0", 1), 1, 0},
      {"a token with a zero byte more", std::string("b\0", 2), 1, 1},
      {"the empty token", "", 2, 1},
      {"the empty token again", "", 2, 0},
      {"repeat late in the window", "a", 99, 0},
      {"repeat of b, which must not make it last longer", "b", 100, 0},
      {"a after its window", "a", 100, 1},
      {"b after its window", "b", 101, 1},
      {"a again, remembered from its second sighting", "a", 150, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(guard.Admit(S(s.token), s.now), s.expected);
  }
}

TEST(ReplayGuardTest, FullMemoryForgetsTheOldestFirst) {
  ReplayGuard guard(256, 1000);
  const size_t n = guard.Capacity();
  ASSERT_GE(n, 2u);
  for (size_t i = 0; i <= n; ++i) {
    ASSERT_EQ(guard.Admit(S("t" + std::to_string(i)), static_cast<int64_t>(i)), 1) << i;
  }
  EXPECT_EQ(guard.Count(), n);
  // A refused repeat takes no room, so these leave the memory as it is.
  for (size_t i = n; i >= 1; --i) {
    EXPECT_EQ(guard.Admit(S("t" + std::to_string(i)), 500), 0) << i;
  }
  EXPECT_EQ(guard.Admit(S("t0"), 500), 1) << "the oldest was forgotten";
}

// Many insertions, repeats and forgettings against a plain model of the same
// rules, so that a table that loses or keeps an entry by mistake shows.
TEST(ReplayGuardTest, AgreesWithAModelOverManyOperations) {
  struct Case {
    size_t max_bytes;
    int64_t window;
    int tokens;  // size of the pool the tokens are drawn from
  } const cases[] = {
      {64 * 32, 40, 100},   // full most of the time
      {512 * 32, 40, 300},  // forgets mostly by time
      {8 * 32, 1000, 12},   // a small table that wraps often
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_bytes << " bytes, window " << c.window);
    ReplayGuard guard(c.max_bytes, c.window);
    std::deque<std::pair<int, int64_t>> model;  // token, first seen; oldest first
    std::mt19937 rng(7);
    int64_t now = 0;
    int admitted = 0;
    for (int op = 0; op < 100000; ++op) {
      now += static_cast<int64_t>(rng() % 3);
      const int token = static_cast<int>(rng() % c.tokens);
      while (!model.empty() && model.front().second + c.window <= now) model.pop_front();
      const bool seen =
          std::any_of(model.begin(), model.end(),
                      [token](const std::pair<int, int64_t>& e) { return e.first == token; });
      if (!seen) {
        if (model.size() == guard.Capacity()) model.pop_front();
        model.emplace_back(token, now);
      }
      ASSERT_EQ(guard.Admit(S("token " + std::to_string(token)), now), seen ? 0 : 1)
          << "operation " << op << ", token " << token;
      admitted += seen ? 0 : 1;
    }
    EXPECT_EQ(guard.Count(), model.size());
    EXPECT_GT(admitted, 1000) << "the case exercised the forgetting";
  }
}

TEST(ReplayGuardTest, ReservesNoMoreThanItsBound) {
  struct Case {
    size_t max_bytes;
    size_t min_capacity;
  } const cases[] = {
      {64, 2},
      {1000, 16},
      {size_t{1} << 20, 32768},
      // The agent's memory: a day of requests at six a second.
      {size_t{16} << 20, 6 * 24 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_bytes);
    const ReplayGuard guard(c.max_bytes, 10);
    EXPECT_LE(guard.ReservedBytes(), c.max_bytes);
    EXPECT_GE(guard.Capacity(), c.min_capacity);
  }
}

TEST(ReplayGuardTest, ConcurrentCallersAdmitEachTokenOnce) {
  ReplayGuard guard(kLarge, 1000);
  constexpr int kTokens = 2000;
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&guard, &admitted, t] {
      for (int i = 0; i < kTokens; ++i) {
        const int token = (i * 7 + t * 131) % kTokens;
        admitted += guard.Admit(S("k" + std::to_string(token)), 1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(admitted.load(), kTokens);
  EXPECT_EQ(guard.Count(), static_cast<size_t>(kTokens));
}

}  // namespace
