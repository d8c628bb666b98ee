// SPDX-License-Identifier: Apache-2.0
#include "foundation/wakeups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// A wake-up lost between a waiter's look at the count and its sleep leaves
// that waiter to its time-out, after which it still finds the count and
// returns true: only the time shows the loss. Each wait of a race must end
// long before its time-out; the first that does not ends the race.
class Race {
 public:
  explicit Race(std::vector<Wakeups*> all) : all_(std::move(all)) {}
  // Takes one wake-up from w; false once a wait of the race came late.
  bool Take(Wakeups& w) {
    if (late_) return false;
    const auto start = std::chrono::steady_clock::now();
    const bool taken = w.Wait(milliseconds(20000));
    if ((!taken || std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) &&
        !late_.exchange(true)) {
      // Frees every other thread of the race at once.
      for (Wakeups* other : all_) {
        for (int i = 0; i < 100000; ++i) other->Post();
      }
    }
    return !late_;
  }
  bool late() const { return late_; }

 private:
  const std::vector<Wakeups*> all_;
  std::atomic<bool> late_{false};
};

TEST(WakeupsTest, NoPostIsLostToAThreadAboutToWait) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  {
    // Ping-pong in pairs: each post meets one thread that waits or is about to.
    std::vector<Wakeups> ping(kThreads), pong(kThreads);
    std::vector<Wakeups*> all;
    for (int i = 0; i < kThreads; ++i) all.insert(all.end(), {&ping[i], &pong[i]});
    Race race(all);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int r = 0; r < kRounds; ++r) {
          ping[i].Post();
          if (!race.Take(pong[i])) return;
        }
      });
      threads.emplace_back([&, i] {
        for (int r = 0; r < kRounds; ++r) {
          if (!race.Take(ping[i])) return;
          pong[i].Post();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(race.late()) << "a wake-up was lost in the ping-pong";
  }
  {
    // Bursts onto one count that several threads wait on, each taking one a
    // round, as idle workers do.
    Wakeups work, done;
    std::vector<Wakeups> next(kThreads);
    std::vector<Wakeups*> all = {&work, &done};
    for (Wakeups& n : next) all.push_back(&n);
    Race race(all);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int r = 0; r < kRounds / 10; ++r) {
          if (!race.Take(work)) return;
          done.Post();
          if (!race.Take(next[i])) return;
        }
      });
    }
    for (int r = 0; r < kRounds / 10 && !race.late(); ++r) {
      for (int i = 0; i < kThreads; ++i) work.Post();
      for (int i = 0; i < kThreads; ++i) (void)race.Take(done);
      for (Wakeups& n : next) n.Post();
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(race.late()) << "a wake-up was lost in the bursts";
  }
}

}  // namespace
