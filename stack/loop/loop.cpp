#include "stack/loop/loop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "client_base/sys/clock.h"

namespace stack::loop {

namespace {

struct SendState {
    bool done = false;  // guarded by the core's lock
    bool ran = false;
};

struct Entry {
    // Posted items: when they were posted; delayed items: when they are due.
    // With the order of posting this places every item in one timeline.
    int64_t atMs = 0;
    uint64_t order = 0;
    Handler* handler = nullptr;
    uint32_t id = 0;
    std::unique_ptr<ItemData> data;
    std::shared_ptr<SendState> send;  // set for items given to send()
};

}  // namespace

class Loop::Core {
  public:
    enum class State { kIdle, kRunning, kStopping, kStopped };

    // Queues the entry unless the loop stopped; a refused entry comes back.
    bool enqueue(Entry& entry, int64_t delayMs, bool delayed);
    std::vector<Entry> extract(Handler* handler, uint32_t id);
    std::vector<Entry> extractAll();
    // Releases entries that will never run, waking their senders.
    void drop(std::vector<Entry>& entries);
    void purge(Handler* handler);
    void run();

    // The socket server: created with the first watched descriptor.
    bool ensureEpoll();  // with lock held
    void signalEventFd();
    // Waits in epoll (lock released meanwhile) until a descriptor is ready,
    // something changes or the deadline passes; 0 ms only polls.
    void waitInEpoll(std::unique_lock<std::mutex>& guard, int64_t deadlineMs, bool pollOnly);
    // Waits until no dispatch to `target` runs on another thread.
    void waitForDispatch(std::unique_lock<std::mutex>& guard, const void* target);
    ~Core();

    std::mutex lock;
    std::condition_variable wake;     // the loop thread sleeps here
    std::condition_variable settled;  // senders and purging handlers wait here
    State state = State::kIdle;       // guarded by lock, as the fields below
    std::deque<Entry> queue;
    std::map<std::pair<int64_t, uint64_t>, Entry> delayed;  // by (due, order of posting)
    uint64_t order = 0;
    uint64_t changes = 0;               // bumped whenever the thread must look again
    int64_t stopAtMs = 0;               // delayed items due by then still run at stop
    const void* dispatching = nullptr;  // the handler or watcher being called
    int purgeWaiters = 0;
    std::atomic<std::thread::id> threadId{};

    struct Watch {
        FdWatcher* watcher;
        uint32_t events;
    };
    std::map<int, Watch> watches;
    std::deque<std::pair<int, uint32_t>> readyFds;  // told by epoll, not yet served
    int epollFd = -1;
    int eventFd = -1;  // wakes the epoll wait on posts, stop and fake time
    zindrok::pr::time_listener_id timeListener = 0;
};

// Served ready descriptors after this many items when the queue never empties.
constexpr int kItemsBetweenPolls = 16;
constexpr int kMaxEvents = 32;

namespace {

// Every live loop, so that a handler's destruction can purge its items.
std::mutex g_registryLock;
std::vector<std::shared_ptr<Loop::Core>> g_registry;

bool matches(const Entry& entry, Handler* handler, uint32_t id) {
    return entry.handler == handler && (id == kAnyId || entry.id == id);
}

}  // namespace

bool Loop::Core::enqueue(Entry& entry, int64_t delayMs, bool isDelayed) {
    std::lock_guard<std::mutex> guard(lock);
    if (state == State::kStopping || state == State::kStopped) return false;
    // Read under the lock, so that times follow the order of posting.
    entry.atMs = zindrok::pr::steady_ms() + delayMs;
    entry.order = order++;
    if (isDelayed) {
        delayed.emplace(std::make_pair(entry.atMs, entry.order), std::move(entry));
    } else {
        queue.push_back(std::move(entry));
    }
    ++changes;
    wake.notify_one();
    if (eventFd >= 0) signalEventFd();
    return true;
}

std::vector<Entry> Loop::Core::extract(Handler* handler, uint32_t id) {
    std::vector<Entry> removed;
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = queue.begin(); it != queue.end();) {
        if (matches(*it, handler, id)) {
            removed.push_back(std::move(*it));
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = delayed.begin(); it != delayed.end();) {
        if (matches(it->second, handler, id)) {
            removed.push_back(std::move(it->second));
            it = delayed.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

std::vector<Entry> Loop::Core::extractAll() {
    std::vector<Entry> removed;
    std::lock_guard<std::mutex> guard(lock);
    for (auto& entry : queue) removed.push_back(std::move(entry));
    for (auto& [key, entry] : delayed) removed.push_back(std::move(entry));
    queue.clear();
    delayed.clear();
    return removed;
}

void Loop::Core::drop(std::vector<Entry>& entries) {
    bool senders = std::any_of(entries.begin(), entries.end(),
                               [](const Entry& e) { return e.send != nullptr; });
    if (senders) {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& entry : entries) {
            if (entry.send) entry.send->done = true;
        }
        settled.notify_all();
    }
    // The data is released without the lock: its destructor may post or clear.
    entries.clear();
}

void Loop::Core::purge(Handler* handler) {
    std::vector<Entry> removed = extract(handler, kAnyId);
    drop(removed);
    std::unique_lock<std::mutex> guard(lock);
    waitForDispatch(guard, handler);
}

void Loop::Core::waitForDispatch(std::unique_lock<std::mutex>& guard, const void* target) {
    if (threadId.load() == std::this_thread::get_id()) return;
    if (dispatching != target) return;
    ++purgeWaiters;
    settled.wait(guard, [&] { return dispatching != target; });
    --purgeWaiters;
}

Loop::Core::~Core() {
    if (timeListener != 0) zindrok::pr::remove_time_listener(timeListener);
    if (epollFd >= 0) close(epollFd);
    if (eventFd >= 0) close(eventFd);
}

bool Loop::Core::ensureEpoll() {
    if (epollFd >= 0) return true;
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return false;
    int ev = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = ev;
    if (ev < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, ev, &event) != 0) {
        if (ev >= 0) close(ev);
        close(ep);
        return false;
    }
    epollFd = ep;
    eventFd = ev;
    // A fake clock does not end an epoll wait by itself: every move of it
    // wakes the wait, which then looks at the time again. The listener takes
    // no lock of the loop.
    timeListener = zindrok::pr::add_time_listener([ev] {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(ev, &one, sizeof one);
    });
    return true;
}

void Loop::Core::signalEventFd() {
    uint64_t one = 1;
    // A full counter (EAGAIN) is signalled already.
    [[maybe_unused]] ssize_t n = write(eventFd, &one, sizeof one);
}

void Loop::Core::waitInEpoll(std::unique_lock<std::mutex>& guard, int64_t deadlineMs,
                             bool pollOnly) {
    int timeoutMs = 0;
    if (!pollOnly) {
        if (deadlineMs == zindrok::pr::kNoDeadline || zindrok::pr::clock_is_fake()) {
            timeoutMs = -1;
        } else {
            int64_t left = deadlineMs - zindrok::pr::steady_ms();
            timeoutMs = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
        }
    }
    int ep = epollFd;
    epoll_event events[kMaxEvents];
    // Anything that changes while the lock is released also writes the
    // eventfd, so the wait cannot miss it.
    guard.unlock();
    int n = epoll_wait(ep, events, kMaxEvents, timeoutMs);
    guard.lock();
    for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        uint32_t what = events[i].events;
        if (fd == eventFd) {
            uint64_t count;
            [[maybe_unused]] ssize_t r = read(eventFd, &count, sizeof count);
            continue;
        }
        if (watches.count(fd) != 0) readyFds.emplace_back(fd, what);
    }
}

void Loop::Core::run() {
    threadId.store(std::this_thread::get_id());
    std::unique_lock<std::mutex> guard(lock);
    int itemsSincePoll = 0;
    for (;;) {
        // Ready descriptors first, but not once the loop is stopping.
        if (!readyFds.empty() && state != State::kStopping) {
            auto [fd, events] = readyFds.front();
            readyFds.pop_front();
            auto it = watches.find(fd);
            if (it == watches.end()) continue;
            FdWatcher* watcher = it->second.watcher;
            dispatching = watcher;
            guard.unlock();
            watcher->onFdReady(fd, events);
            guard.lock();
            dispatching = nullptr;
            if (purgeWaiters > 0) settled.notify_all();
            continue;
        }
        // A queue that never empties must not starve the descriptors.
        if (epollFd >= 0 && itemsSincePoll >= kItemsBetweenPolls && state != State::kStopping) {
            itemsSincePoll = 0;
            waitInEpoll(guard, 0, true);
            if (!readyFds.empty()) continue;
        }

        // The next item is the earliest of the queue's head and the first
        // delayed item that is due: a delayed item due before an item was
        // posted runs before it, even when the thread wakes up late.
        Entry entry;
        bool have = false;
        int64_t now = zindrok::pr::steady_ms();
        int64_t limit = state == State::kStopping ? std::min(now, stopAtMs) : now;
        bool delayedDue = !delayed.empty() && delayed.begin()->first.first <= limit;
        if (delayedDue &&
            (queue.empty() ||
             delayed.begin()->first < std::make_pair(queue.front().atMs, queue.front().order))) {
            entry = std::move(delayed.begin()->second);
            delayed.erase(delayed.begin());
            have = true;
        } else if (!queue.empty()) {
            entry = std::move(queue.front());
            queue.pop_front();
            have = true;
        }
        if (!have) {
            if (state == State::kStopping) break;
            int64_t deadline =
                delayed.empty() ? zindrok::pr::kNoDeadline : delayed.begin()->first.first;
            if (epollFd >= 0) {
                itemsSincePoll = 0;
                waitInEpoll(guard, deadline, false);
            } else {
                uint64_t seen = changes;
                zindrok::pr::wait_until(guard, wake, deadline, [&] { return changes != seen; });
            }
            continue;
        }

        ++itemsSincePoll;
        dispatching = entry.handler;
        guard.unlock();
        {
            Item item{entry.handler, entry.id, std::move(entry.data)};
            entry.handler->onItem(item);
        }  // the item's data is released here, without the lock
        guard.lock();
        dispatching = nullptr;
        if (entry.send) {
            entry.send->done = true;
            entry.send->ran = true;
            settled.notify_all();
        } else if (purgeWaiters > 0) {
            settled.notify_all();
        }
    }
    state = State::kStopped;
    // A later thread may get the same id; it is not this loop's thread.
    threadId.store(std::thread::id());
    guard.unlock();
    // Delayed items that were not due when the loop stopped never run.
    std::vector<Entry> rest = extractAll();
    drop(rest);
}

Loop::Loop(std::string name) : name_(std::move(name)), core_(std::make_shared<Core>()) {
    std::lock_guard<std::mutex> guard(g_registryLock);
    g_registry.push_back(core_);
}

Loop::~Loop() {
    stop();
    std::lock_guard<std::mutex> threadGuard(threadLock_);
    if (thread_.joinable()) {
        // Only when destroyed on its own thread: the thread holds the core and
        // ends by itself after the current item.
        if (isCurrent()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        g_registry.erase(std::find(g_registry.begin(), g_registry.end(), core_));
    }
    std::vector<Entry> rest = core_->extractAll();
    core_->drop(rest);
}

bool Loop::start() {
    std::lock_guard<std::mutex> threadGuard(threadLock_);
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        if (core_->state != Core::State::kIdle) return false;
        core_->state = Core::State::kRunning;
    }
    try {
        thread_ = std::thread([core = core_, osName = name_.substr(0, 15)] {
            pthread_setname_np(pthread_self(), osName.c_str());
            core->run();
        });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(core_->lock);
        core_->state = Core::State::kIdle;
        return false;
    }
    return true;
}

void Loop::stop() {
    {
        std::lock_guard<std::mutex> guard(core_->lock);
        switch (core_->state) {
            case Core::State::kIdle:
                core_->state = Core::State::kStopped;
                break;
            case Core::State::kRunning:
                core_->state = Core::State::kStopping;
                core_->stopAtMs = zindrok::pr::steady_ms();
                ++core_->changes;
                core_->wake.notify_all();
                if (core_->eventFd >= 0) core_->signalEventFd();
                break;
            case Core::State::kStopping:
            case Core::State::kStopped:
                break;
        }
    }
    if (isCurrent()) return;
    std::lock_guard<std::mutex> threadGuard(threadLock_);
    if (thread_.joinable()) {
        thread_.join();
    } else {
        // Never ran: what was accepted before is released now.
        std::vector<Entry> rest = core_->extractAll();
        core_->drop(rest);
    }
}

bool Loop::post(Handler* handler, uint32_t id, std::unique_ptr<ItemData> data) {
    if (handler == nullptr) return false;
    handler->queued_.store(true, std::memory_order_relaxed);
    Entry entry{0, 0, handler, id, std::move(data), nullptr};
    return core_->enqueue(entry, 0, false);
}

bool Loop::postDelayed(int64_t delayMs, Handler* handler, uint32_t id,
                       std::unique_ptr<ItemData> data) {
    if (handler == nullptr) return false;
    handler->queued_.store(true, std::memory_order_relaxed);
    Entry entry{0, 0, handler, id, std::move(data), nullptr};
    return core_->enqueue(entry, clampDelay(delayMs), true);
}

bool Loop::send(Handler* handler, uint32_t id, std::unique_ptr<ItemData> data) {
    if (handler == nullptr) return false;
    if (isCurrent()) {
        Item item{handler, id, std::move(data)};
        handler->onItem(item);
        return true;
    }
    handler->queued_.store(true, std::memory_order_relaxed);
    auto state = std::make_shared<SendState>();
    Entry entry{0, 0, handler, id, std::move(data), state};
    if (!core_->enqueue(entry, 0, false)) return false;
    std::unique_lock<std::mutex> guard(core_->lock);
    core_->settled.wait(guard, [&] { return state->done; });
    return state->ran;
}

size_t Loop::clear(Handler* handler, uint32_t id) {
    std::vector<Entry> removed = core_->extract(handler, id);
    size_t count = removed.size();
    core_->drop(removed);
    return count;
}

bool Loop::watchFd(int fd, uint32_t events, FdWatcher* watcher) {
    if (fd < 0 || watcher == nullptr) return false;
    std::lock_guard<std::mutex> guard(core_->lock);
    bool wasEpoll = core_->epollFd >= 0;
    if (!core_->ensureEpoll()) return false;
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    bool known = core_->watches.count(fd) != 0;
    if (epoll_ctl(core_->epollFd, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0) {
        return false;
    }
    core_->watches[fd] = Core::Watch{watcher, events};
    if (!wasEpoll) {
        // A thread asleep on the condition variable moves over to epoll.
        ++core_->changes;
        core_->wake.notify_all();
    }
    return true;
}

void Loop::unwatchFd(int fd) {
    std::unique_lock<std::mutex> guard(core_->lock);
    auto it = core_->watches.find(fd);
    if (it == core_->watches.end()) return;
    FdWatcher* watcher = it->second.watcher;
    core_->watches.erase(it);
    epoll_ctl(core_->epollFd, EPOLL_CTL_DEL, fd, nullptr);  // fails when already closed
    auto& ready = core_->readyFds;
    ready.erase(std::remove_if(ready.begin(), ready.end(),
                               [fd](const std::pair<int, uint32_t>& r) { return r.first == fd; }),
                ready.end());
    core_->waitForDispatch(guard, watcher);
}

size_t Loop::pendingCount() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->queue.size() + core_->delayed.size();
}

bool Loop::isCurrent() const { return core_->threadId.load() == std::this_thread::get_id(); }

bool Loop::running() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->state == Core::State::kRunning;
}

bool Loop::stopping() const {
    std::lock_guard<std::mutex> guard(core_->lock);
    return core_->state == Core::State::kStopping || core_->state == Core::State::kStopped;
}

int64_t Loop::clampDelay(int64_t delayMs) { return std::clamp<int64_t>(delayMs, 0, kMaxDelayMs); }

Handler::~Handler() { detachFromLoops(); }

void Handler::detachFromLoops() {
    if (!queued_.load(std::memory_order_relaxed)) return;
    std::vector<std::shared_ptr<Loop::Core>> cores;
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        cores = g_registry;
    }
    for (auto& core : cores) core->purge(this);
}

}  // namespace stack::loop
