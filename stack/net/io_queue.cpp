#include "stack/net/io_queue.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "stack/net/active_socket.h"
#include "stack/net/status.h"

namespace stack::net {

namespace {
constexpr int kMaxEventsPerPoll = 64;
}

int IoQueue::create(std::unique_ptr<IoQueue>* out) {
    if (out == nullptr) return kInvalid;
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return last_error_status();
    out->reset(new IoQueue(fd));
    return kOk;
}

IoQueue::~IoQueue() { ::close(epoll_fd_); }

std::size_t IoQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sockets_.size();
}

std::uint64_t IoQueue::attach(const std::shared_ptr<ActiveSocket>& socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t key = next_key_++;
    sockets_.emplace(key, socket);
    return key;
}

void IoQueue::detach(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.erase(key);
}

int IoQueue::watch(std::uint64_t key, int fd, std::uint32_t old_events, std::uint32_t new_events) {
    if (old_events == new_events) return kOk;
    epoll_event ev{};
    ev.events = new_events;
    ev.data.u64 = key;
    int op = EPOLL_CTL_MOD;
    if (old_events == 0) op = EPOLL_CTL_ADD;
    if (new_events == 0) op = EPOLL_CTL_DEL;
    if (::epoll_ctl(epoll_fd_, op, fd, &ev) != 0) return last_error_status();
    return kOk;
}

int IoQueue::poll(int timeout_ms) {
    const loop::LoopThread::Scope polling(poll_thread_);
    epoll_event events[kMaxEventsPerPoll];
    const int n =
        ::epoll_wait(epoll_fd_, events, kMaxEventsPerPoll, timeout_ms < 0 ? -1 : timeout_ms);
    if (n < 0) return errno == EINTR ? 0 : -last_error_status();
    for (int i = 0; i < n; ++i) {
        // Look the key up for each event: an earlier callback of this batch may
        // have closed or destroyed the socket, and its number may already be reused.
        // A copy: the kernel's epoll_event is packed, its key misaligned.
        const uint64_t key = events[i].data.u64;
        std::shared_ptr<ActiveSocket> socket;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = sockets_.find(key);
            if (it != sockets_.end()) socket = it->second.lock();
        }
        if (socket) socket->handle_events(events[i].events);
    }
    return n;
}

}  // namespace stack::net
