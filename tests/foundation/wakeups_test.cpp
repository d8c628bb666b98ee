// SPDX-License-Identifier: Apache-2.0
#include "foundation/wakeups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Checks that posts are counted, not merged: a post made before a wait is kept for it, and one
// post satisfies one wait.
TEST(WakeupsTest, EachPostIsTakenOnce) {
  struct Case {
    int posts;
    int waits;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {1, 2}, {3, 3}, {3, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.posts << " posts, " << c.waits << " waits");
    Wakeups w;
    for (int i = 0; i < c.posts; ++i) w.Post();
    int taken = 0;
    // With 3 posts and 5 waits, three waits succeed and two time out, so taken is 3.
    for (int i = 0; i < c.waits; ++i) taken += w.Wait(milliseconds(1)) ? 1 : 0;
    EXPECT_EQ(taken, std::min(c.posts, c.waits));
  }
}

TEST(WakeupsTest, PostWakesThreadsAlreadyWaiting) {
  constexpr int kWaiters = 4;
  Wakeups w;
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      if (w.Wait(milliseconds(60000))) ++woken;
    });
  }
  // Gives the threads time to block in Wait; one that comes late still finds its post.
  std::this_thread::sleep_for(milliseconds(20));
  for (int i = 0; i < kWaiters; ++i) w.Post();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(woken.load(), kWaiters);
  // Four waits used up four posts, so none may be left.
  EXPECT_FALSE(w.Wait(milliseconds(0)));
}

}  // namespace
