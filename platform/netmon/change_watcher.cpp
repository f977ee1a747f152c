#include "platform/netmon/change_watcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace vemba::netmon {

ChangeWatcher::ChangeWatcher() {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) start_error_ = errno;
}

ChangeWatcher::~ChangeWatcher() {
    unsubscribe();
    if (wake_fd_ >= 0) close(wake_fd_);
}

bool ChangeWatcher::subscribe(int& error) {
    unsubscribe();
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        error = errno;
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error = errno;
        close(fd);
        return false;
    }
    netlink_fd_ = fd;
    return true;
}

void ChangeWatcher::unsubscribe() {
    if (netlink_fd_ >= 0) close(netlink_fd_);
    netlink_fd_ = -1;
}

bool ChangeWatcher::drain(int& error, bool& got_any) {
    alignas(nlmsghdr) uint8_t buffer[16384];
    for (;;) {
        const ssize_t size = recv(netlink_fd_, buffer, sizeof buffer, 0);
        if (size > 0) {
            got_any = true;
            continue;
        }
        if (size == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        // The socket's queue overflowed: messages were lost, so something
        // did change.
        if (errno == ENOBUFS) {
            got_any = true;
            continue;
        }
        error = errno;
        return false;
    }
}

ChangeWatcher::Outcome ChangeWatcher::wait_for_change(int window_ms, int& error) {
    using clock = std::chrono::steady_clock;
    bool changed = false;
    clock::time_point window_end;
    for (;;) {
        if (stopped_.load()) return Outcome::kStopped;
        int timeout = -1;
        if (changed) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(window_end - clock::now());
            if (left.count() <= 0) return Outcome::kChanged;
            timeout = static_cast<int>(left.count());
        }
        pollfd fds[2] = {{netlink_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return Outcome::kFailed;
        }
        if (fds[1].revents != 0) return Outcome::kStopped;
        if (ready == 0) continue;  // the window is over: checked at the top
        if (fds[0].revents & POLLNVAL) {
            error = EBADF;
            return Outcome::kFailed;
        }
        // POLLERR is a pending ENOBUFS, which drain reads as a change.
        bool got_any = false;
        if (!drain(error, got_any)) return Outcome::kFailed;
        if (got_any && !changed) {
            changed = true;
            window_end = clock::now() + std::chrono::milliseconds(window_ms);
        }
    }
}

bool ChangeWatcher::pause(int ms) {
    if (stopped_.load()) return true;
    pollfd wait{wake_fd_, POLLIN, 0};
    int ready;
    do {
        ready = poll(&wait, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return stopped_.load();
}

void ChangeWatcher::stop() {
    stopped_.store(true);
    if (wake_fd_ >= 0) {
        const uint64_t one = 1;
        // A full counter already wakes every waiter; nothing to do then.
        [[maybe_unused]] ssize_t written = write(wake_fd_, &one, sizeof one);
    }
}

}  // namespace vemba::netmon
