// SPDX-License-Identifier: Apache-2.0
#include "foundation/file_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch.h"

namespace {

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void Put(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
}

// What ForEachRange passed: each range's bytes in the order given, and the
// threads it ran on.
struct Passed {
  std::mutex mutex;
  std::vector<std::string> ranges;
  std::vector<std::thread::id> threads;
};

int ReadRanges(TFileReader& file, int ranges, Passed& passed, std::vector<int64_t>& counted) {
  passed.ranges.assign(static_cast<size_t>(ranges), "");
  passed.threads.assign(static_cast<size_t>(ranges), std::thread::id());
  String reason;
  return file.ForEachRange(
      ranges,
      [&passed](int range, const char* data, size_t n) {
        std::lock_guard<std::mutex> lock(passed.mutex);
        passed.ranges.at(range).append(data, n);
        passed.threads.at(range) = std::this_thread::get_id();
      },
      counted, reason);
}

// The counted bytes of each range, joined in order.
std::string Joined(const Passed& passed, const std::vector<int64_t>& counted) {
  std::string all;
  for (size_t i = 0; i < counted.size(); ++i) {
    EXPECT_GE(passed.ranges[i].size(), static_cast<size_t>(counted[i]));
    all += passed.ranges[i].substr(0, static_cast<size_t>(counted[i]));
  }
  return all;
}

class FileReaderTest : public ::testing::Test {
 protected:
  ScratchDir scratch_{"file-reader"};
};

// The ranges joined are the file, whatever the size and the number asked;
// a range of its own runs on a thread of its own.
TEST_F(FileReaderTest, RangesJoinedAreTheFile) {
  const std::string path = scratch_.Path("f");
  struct Case {
    int64_t size;
    int ranges;
    size_t expected_ranges;
  } cases[] = {
      {0, 2, 1},
      {1, 2, 1},
      {kMinRange * 2 - 1, 2, 1},
      {kMinRange * 2, 2, 2},
      {kMinRange * 2 + 4097, 2, 2},
      {kMinRange * 3 + 5, 8, 3},
      {kMinRange * 3 + 5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", ranges " + std::to_string(c.ranges));
    const std::string data =
        RandomBytes(static_cast<size_t>(c.size), static_cast<uint32_t>(c.size));
    Put(path, data);
    TFileReader file;
    String reason;
    ASSERT_TRUE(file.Open(path.c_str(), reason));
    Passed passed;
    std::vector<int64_t> counted;
    ASSERT_EQ(ReadRanges(file, c.ranges, passed, counted), 1);
    ASSERT_EQ(counted.size(), c.expected_ranges);
    EXPECT_TRUE(Joined(passed, counted) == data);
    EXPECT_EQ(file.Offset(), c.size);
    for (size_t i = 1; i < counted.size(); ++i) {
      EXPECT_NE(passed.threads[i], passed.threads[0]) << "range " << i;
    }
  }
}

// The file changed between the opening and the reading: it is read as it is
// then, to its end, and a range that meets the end early ends the file.
TEST_F(FileReaderTest, AFileThatShrankOrGrewIsReadToItsEnd) {
  const std::string path = scratch_.Path("f");
  const int64_t size = kMinRange * 3;
  const std::string data = RandomBytes(static_cast<size_t>(size), 1);
  struct Case {
    const char* name;
    int64_t now;  // the size once opened
  } cases[] = {
      {"cut within the first range", kMinRange / 2},
      {"cut within the second range", kMinRange + 7},
      {"cut to nothing", 0},
      {"grown", size + 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(path, data);
    TFileReader file;
    String reason;
    ASSERT_TRUE(file.Open(path.c_str(), reason));
    const std::string now = c.now <= size ? data.substr(0, static_cast<size_t>(c.now))
                                          : data + RandomBytes(c.now - size, 2);
    Put(path, now);
    Passed passed;
    std::vector<int64_t> counted;
    ASSERT_EQ(ReadRanges(file, 3, passed, counted), 1);
    EXPECT_TRUE(Joined(passed, counted) == now);
    EXPECT_EQ(file.Offset(), c.now);
  }
}

// Cut short while the ranges are read, after the second range has read past
// the new end: what it read there does not count.
TEST_F(FileReaderTest, ACutDuringTheReadEndsTheFileThere) {
  const std::string path = scratch_.Path("f");
  const std::string data = RandomBytes(static_cast<size_t>(kMinRange * 2), 3);
  Put(path, data);
  TFileReader file;
  String reason;
  ASSERT_TRUE(file.Open(path.c_str(), reason));
  const size_t cut = kFileReadBlock * 3;  // within the first range, past its first block
  std::mutex mutex;
  std::condition_variable changed;
  bool secondRead = false;
  bool cutDone = false;
  std::string first;
  std::vector<int64_t> counted;
  ASSERT_EQ(file.ForEachRange(
                2,
                [&](int range, const char* d, size_t n) {
                  std::unique_lock<std::mutex> lock(mutex);
                  if (range == 1) {
                    secondRead = true;
                    changed.notify_all();
                    return;
                  }
                  first.append(d, n);
                  if (cutDone) return;
                  changed.wait_for(lock, std::chrono::seconds(10), [&] { return secondRead; });
                  EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
                  cutDone = true;
                },
                counted, reason),
            1);
  ASSERT_TRUE(secondRead);
  ASSERT_EQ(counted.size(), 2u);
  EXPECT_EQ(counted[0], static_cast<int64_t>(cut));
  EXPECT_EQ(counted[1], 0);
  EXPECT_TRUE(first == data.substr(0, cut));
}

TEST_F(FileReaderTest, AReadErrorFailsWithTheReason) {
  TFileReader file;
  String reason;
  ASSERT_TRUE(file.Open(scratch_.path().c_str(), reason));  // a folder opens; its reads fail
  std::vector<int64_t> counted;
  EXPECT_EQ(file.ForEachRange(
                2, [](int, const char*, size_t) {}, counted, reason),
            0);
  EXPECT_NE(std::string(reason.SetZero().Data()).find("Cannot read '" + scratch_.path() + "'"),
            std::string::npos)
      << reason.SetZero().Data();
}

}  // namespace
