#pragma once

#include <cstdint>

namespace stack::loop {

// Told on a loop's thread when a file descriptor it watches there is ready
// (Loop::watchFd). Readiness is level-triggered: a watcher that leaves data
// unread is told again. Unwatch the descriptor before destroying the watcher.
class FdWatcher {
  public:
    // events: EPOLLIN, EPOLLOUT, EPOLLERR, EPOLLHUP as reported by epoll.
    virtual void onFdReady(int fd, uint32_t events) = 0;

  protected:
    ~FdWatcher() = default;
};

}  // namespace stack::loop
