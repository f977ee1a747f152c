#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "stack/loop/fd_watcher.h"
#include "stack/loop/handler.h"

namespace stack::loop {

// One OS thread with a message queue. Items (handler, id, optional data) are
// dispatched one at a time on the thread:
// - post: first in, first out;
// - postDelayed: when due, by due time, first in first out among equal due
//   times; a delayed item runs after the items posted before it became due
//   and before those posted later, however late the thread wakes up;
// - send: like post, but the caller waits until the item has run.
// Items are accepted before start() and run once the thread runs. stop()
// dispatches everything already posted and due, then ends the thread; items
// given afterwards are dropped (their data released) and delayed items not
// yet due never run.
//
// Every member may be called from any thread; start, stop and destruction
// come from the owner.
class Loop {
  public:
    // Longest delay honoured; longer delays are clamped to it.
    static constexpr int64_t kMaxDelayMs = 0x7FFFFFFF;

    explicit Loop(std::string name);
    // Stops the loop (as stop()) and releases the items still queued.
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Starts the OS thread (name cut to 15 bytes for the OS). False when the
    // loop was started before or the thread could not be created.
    bool start();
    // Refuses further items, dispatches the items already posted and those
    // delayed items already due, and waits until the thread has ended. Called
    // on the loop's own thread, it only asks the loop to end after the current
    // item. A loop that never ran releases its items.
    void stop();

    // Queue the item; false (and the data released) when the loop stopped or
    // the handler is null.
    bool post(Handler* handler, uint32_t id = 0, std::unique_ptr<ItemData> data = nullptr);
    // Negative delays are due at once; delays above kMaxDelayMs are clamped.
    bool postDelayed(int64_t delayMs, Handler* handler, uint32_t id = 0,
                     std::unique_ptr<ItemData> data = nullptr);
    // Runs the item on the loop's thread and returns once it has run: true.
    // On the loop's own thread the handler is called at once. False when the
    // item was refused or dropped without running (stopped loop, cleared).
    // Sending to a loop that sends back synchronously deadlocks.
    bool send(Handler* handler, uint32_t id = 0, std::unique_ptr<ItemData> data = nullptr);

    // Removes every pending item (posted or delayed) of the handler with the
    // id (kAnyId: any id) and releases its data. Returns how many were removed.
    size_t clear(Handler* handler, uint32_t id = kAnyId);

    // Watches a file descriptor (the loop's socket server): the watcher is
    // told on the loop's thread whenever the descriptor is ready for one of
    // the events (EPOLLIN, EPOLLOUT; errors and hang-ups are always told).
    // Watching a watched descriptor again replaces its watcher and events.
    // Ready descriptors are served between items, also while items keep
    // coming; not after stop(). False when epoll refuses the descriptor.
    bool watchFd(int fd, uint32_t events, FdWatcher* watcher);
    // Stops watching; when the watcher is being told on another thread at that
    // moment, waits until it returns.
    void unwatchFd(int fd);

    // Number of items waiting (posted and delayed).
    size_t pendingCount() const;

    bool isCurrent() const;  // the caller runs on this loop's thread
    bool running() const;    // started and not asked to stop
    bool stopping() const;   // stop() was called
    const std::string& name() const { return name_; }

    // The delay a request becomes: 0 for negative values, kMaxDelayMs at most.
    static int64_t clampDelay(int64_t delayMs);

    // Internal state shared with the registry that handler destruction walks.
    class Core;

  private:
    const std::string name_;
    std::shared_ptr<Core> core_;
    std::mutex threadLock_;  // guards thread_ (start, join)
    std::thread thread_;
};

}  // namespace stack::loop
