#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "stack/loop/loop_thread.h"

namespace stack::net {

class ActiveSocket;

// An epoll instance that runs the callbacks of its active sockets.
//
// Thread: `poll` runs on one thread (the poll thread), and so do the callbacks.
// Sockets may be created and destroyed on other threads; the registry is locked.
class IoQueue {
  public:
    // Creates the queue. Returns kOk, or the errno status of a failed epoll_create1.
    static int create(std::unique_ptr<IoQueue>* out);
    ~IoQueue();

    IoQueue(const IoQueue&) = delete;
    IoQueue& operator=(const IoQueue&) = delete;

    // Waits at most `timeout_ms` (-1: no limit) for socket events and runs the
    // callbacks of the sockets they concern. Returns the number of events, or the
    // negated status when the wait itself failed. An interrupted wait returns 0.
    int poll(int timeout_ms);

    // Number of sockets attached to the queue (open and not closed).
    std::size_t size() const;

    // True on the thread running `poll`, and on any thread while none does.
    bool on_poll_thread() const { return poll_thread_.calledOnValidThread(); }
    // An owner whose loop does more than poll (timers, posted work) holds a
    // scope on this for the loop's whole run, so the checks cover that work too.
    loop::LoopThread& poll_thread() { return poll_thread_; }

  private:
    friend class ActiveSocket;
    explicit IoQueue(int epoll_fd) : epoll_fd_(epoll_fd) {}

    std::uint64_t attach(const std::shared_ptr<ActiveSocket>& socket);
    void detach(std::uint64_t key);
    // Sets the events watched for `fd`: 0 takes it out of the epoll set, so an
    // idle socket (no read, no pending write) can never wake the queue.
    int watch(std::uint64_t key, int fd, std::uint32_t old_events, std::uint32_t new_events);

    const int epoll_fd_;
    mutable std::mutex mutex_;  // guards next_key_ and sockets_
    std::uint64_t next_key_ = 1;
    std::unordered_map<std::uint64_t, std::weak_ptr<ActiveSocket>> sockets_;
    loop::LoopThread poll_thread_;
};

}  // namespace stack::net
