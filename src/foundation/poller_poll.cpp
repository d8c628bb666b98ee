// SPDX-License-Identifier: Apache-2.0
#include <poll.h>

#include <cerrno>
#include <unordered_map>
#include <vector>

#include "foundation/poller.h"

namespace {

class PollPoller : public Poller {
 public:
  int Add(int fd, String& reason) override {
    if (fd < 0) {
      reason = "Cannot watch descriptor: Bad file descriptor";
      return 0;
    }
    if (index_.count(fd) != 0) {
      reason = "Cannot watch descriptor: already watched";
      return 0;
    }
    index_[fd] = fds_.size();
    fds_.push_back(pollfd{fd, POLLIN, 0});
    return 1;
  }

  void Remove(int fd) override {
    const auto it = index_.find(fd);
    if (it == index_.end()) return;
    const size_t at = it->second;
    index_.erase(it);
    if (at + 1 != fds_.size()) {
      fds_[at] = fds_.back();
      index_[fds_[at].fd] = at;
    }
    fds_.pop_back();
  }

  int Wait(int* ready, int max, int timeout_ms) override {
    const int n = poll(fds_.data(), fds_.size(), timeout_ms < 0 ? -1 : timeout_ms);
    if (n < 0) return errno == EINTR ? 0 : -1;
    int found = 0;
    const size_t count = fds_.size();
    size_t at = 0;
    for (size_t k = 0; k < count && found < max; ++k) {
      at = (first_ + k) % count;
      if (fds_[at].revents != 0) ready[found++] = fds_[at].fd;
    }
    // A full batch may have left readable ones out: they come first next time.
    if (found > 0 && found == max) first_ = (at + 1) % count;
    return found;
  }

 private:
  std::vector<pollfd> fds_;
  std::unordered_map<int, size_t> index_;  // fd -> its place in fds_
  size_t first_ = 0;                       // where the next Wait starts reporting
};

}  // namespace

std::unique_ptr<Poller> NewPortablePoller() {
  return std::make_unique<PollPoller>();
}
