// SPDX-License-Identifier: Apache-2.0
#include "foundation/poller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "foundation/doorbell.h"

namespace {

struct Kind {
  const char* name;
  std::function<std::unique_ptr<Poller>()> make;
};

// Every implementation passes the same cases; the platform's best is the
// one the agent uses.
const Kind kKinds[] = {
    {"best", NewPoller},
    {"portable", NewPortablePoller},
};

class Pair {
 public:
  Pair() { ok_ = socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) == 0; }
  ~Pair() {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  bool ok() const { return ok_; }
  int watched() const { return fds_[0]; }
  void Write() const { ASSERT_EQ(write(fds_[1], "x", 1), 1); }
  void Drain() const {
    char c;
    ASSERT_EQ(read(fds_[0], &c, 1), 1);
  }
  void ClosePeer() {
    close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

std::vector<int> Ready(Poller& p, int max = 64, int timeout_ms = 0) {
  std::vector<int> ready(static_cast<size_t>(std::max(max, 1)));
  const int n = p.Wait(ready.data(), max, timeout_ms);
  EXPECT_GE(n, 0);
  ready.resize(n > 0 ? static_cast<size_t>(n) : 0);
  std::sort(ready.begin(), ready.end());
  return ready;
}

class PollerTest : public ::testing::TestWithParam<Kind> {};

TEST_P(PollerTest, ReportsExactlyTheReadableUntilRemoved) {
  std::unique_ptr<Poller> poller = GetParam().make();
  ASSERT_TRUE(poller);
  Pair quiet, busy, closing;
  ASSERT_TRUE(quiet.ok() && busy.ok() && closing.ok());
  String reason;
  for (const Pair* p : {&quiet, &busy, &closing}) {
    ASSERT_TRUE(poller->Add(p->watched(), reason)) << reason.SetZero().Data();
  }
  EXPECT_TRUE(Ready(*poller, 64, 20).empty()) << "nothing to read yet";

  busy.Write();
  closing.ClosePeer();
  std::vector<int> expected = {busy.watched(), closing.watched()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Ready(*poller, 64, 1000), expected) << "data and a closed peer both read";
  EXPECT_EQ(Ready(*poller), expected) << "level-triggered: reported again until read";

  busy.Drain();
  EXPECT_EQ(Ready(*poller), std::vector<int>{closing.watched()});
  poller->Remove(closing.watched());
  EXPECT_TRUE(Ready(*poller).empty());
  poller->Remove(closing.watched());  // not watched any more: no error
  ASSERT_TRUE(poller->Add(closing.watched(), reason)) << "watched again after Remove";
  EXPECT_EQ(Ready(*poller), std::vector<int>{closing.watched()});
}

TEST_P(PollerTest, ManyWatchedFewReadyAndTheBatchBound) {
  std::unique_ptr<Poller> poller = GetParam().make();
  std::vector<std::unique_ptr<Pair>> pairs;
  String reason;
  for (int i = 0; i < 200; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    ASSERT_TRUE(pairs.back()->ok());
    ASSERT_TRUE(poller->Add(pairs.back()->watched(), reason));
  }
  std::vector<int> expected;
  for (int i = 7; i < 200; i += 31) {
    pairs[i]->Write();
    expected.push_back(pairs[i]->watched());
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Ready(*poller, 64, 1000), expected);
  const std::vector<int> some = Ready(*poller, 3);
  EXPECT_EQ(some.size(), 3u) << "never more than asked for";
  // Removing from the middle leaves the others watched.
  for (int i = 0; i < 200; i += 2) poller->Remove(pairs[i]->watched());
  std::vector<int> still;
  for (int i = 7; i < 200; i += 31) {
    if (i % 2 != 0) still.push_back(pairs[i]->watched());
  }
  std::sort(still.begin(), still.end());
  EXPECT_EQ(Ready(*poller), still);
}

// The listening loop takes a bounded batch per wait: descriptors that stay
// readable beyond it must take their turn, or those watched last (the
// listening socket after a port switch among them) are never served.
TEST_P(PollerTest, ReadyBeyondTheBatchTakeTheirTurn) {
  std::unique_ptr<Poller> poller = GetParam().make();
  constexpr int kReady = 8;
  constexpr int kBatch = 3;
  std::vector<std::unique_ptr<Pair>> pairs;
  String reason;
  for (int i = 0; i < kReady; ++i) {
    pairs.push_back(std::make_unique<Pair>());
    ASSERT_TRUE(pairs.back()->ok());
    ASSERT_TRUE(poller->Add(pairs.back()->watched(), reason));
    pairs.back()->Write();
  }
  std::set<int> seen;
  for (int round = 0; round < (kReady + kBatch - 1) / kBatch + 1; ++round) {
    for (int fd : Ready(*poller, kBatch, 1000)) seen.insert(fd);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kReady));
}

TEST_P(PollerTest, RefusesWhatCannotBeWatched) {
  std::unique_ptr<Poller> poller = GetParam().make();
  String reason;
  EXPECT_FALSE(poller->Add(-1, reason));
  EXPECT_GT(reason.Length(), 0);
  Pair pair;
  ASSERT_TRUE(poller->Add(pair.watched(), reason));
  reason = "";
  EXPECT_FALSE(poller->Add(pair.watched(), reason)) << "already watched";
  EXPECT_GT(reason.Length(), 0);
}

// The doorbell ends a wait from another thread, stays rung however often it
// is rung (a full pipe must not block the ringer), and Clear silences it.
TEST_P(PollerTest, DoorbellWakesAWaitUntilCleared) {
  const std::unique_ptr<Poller> poller = GetParam().make();
  Doorbell bell;
  String reason;
  ASSERT_EQ(poller->Add(bell.Fd(), reason), 1);
  int ready[4];
  EXPECT_EQ(poller->Wait(ready, 4, 0), 0);
  std::thread ringer([&] {
    usleep(20000);
    bell.Ring();
  });
  ASSERT_EQ(poller->Wait(ready, 4, 10000), 1);
  EXPECT_EQ(ready[0], bell.Fd());
  ringer.join();
  for (int i = 0; i < 200000; ++i) bell.Ring();
  EXPECT_EQ(poller->Wait(ready, 4, 0), 1);
  bell.Clear();
  EXPECT_EQ(poller->Wait(ready, 4, 0), 0);
  bell.Ring();
  EXPECT_EQ(poller->Wait(ready, 4, 0), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PollerTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
