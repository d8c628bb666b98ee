// SPDX-License-Identifier: Apache-2.0
#include "foundation/poller.h"

#if defined(__linux__) && !defined(OXA_PORTABLE)

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "foundation/syserr.h"

namespace {

class EpollPoller : public Poller {
 public:
  explicit EpollPoller(int epfd) : epfd_(epfd) {}
  ~EpollPoller() override { close(epfd_); }
  EpollPoller(const EpollPoller&) = delete;
  EpollPoller& operator=(const EpollPoller&) = delete;

  int Add(int fd, String& reason) override { return Watch(fd, EPOLLIN, reason); }

  int AddShared(int fd, String& reason) override {
#ifdef EPOLLEXCLUSIVE
    // Kernels before 4.5 refuse the flag; they wake every watcher.
    String ignored;
    if (Watch(fd, EPOLLIN | EPOLLEXCLUSIVE, ignored)) return 1;
#endif
    return Watch(fd, EPOLLIN, reason);
  }

  void Remove(int fd) override {
    epoll_event ev{};  // Linux before 2.6.9 wants an event even here
    (void)epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, &ev);
  }

  int Wait(int* ready, int max, int timeout_ms) override {
    if (max <= 0) return 0;
    if (events_.size() < static_cast<size_t>(max)) events_.resize(max);
    const int n = epoll_wait(epfd_, events_.data(), max, timeout_ms < 0 ? -1 : timeout_ms);
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; ++i) ready[i] = events_[i].data.fd;
    return n;
  }

 private:
  int Watch(int fd, uint32_t events, String& reason) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) == 0) return 1;
    reason = String("Cannot watch descriptor: ") + GetErrorStr(errno);
    return 0;
  }

  int epfd_;
  std::vector<epoll_event> events_;
};

}  // namespace

std::unique_ptr<Poller> NewEpollPoller() {
  const int epfd = epoll_create1(EPOLL_CLOEXEC);
  if (epfd < 0) return nullptr;
  return std::make_unique<EpollPoller>(epfd);
}

#else

std::unique_ptr<Poller> NewEpollPoller() {
  return nullptr;
}

#endif

std::unique_ptr<Poller> NewPoller() {
  std::unique_ptr<Poller> best = NewEpollPoller();
  return best ? std::move(best) : NewPortablePoller();
}
