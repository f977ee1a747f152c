#include "stack/loop/loop.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "client_base/pr/clock.h"

namespace vemba::loop {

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

    std::mutex lock;
    std::condition_variable wake;     // the loop thread sleeps here
    std::condition_variable settled;  // senders and purging handlers wait here
    State state = State::kIdle;       // guarded by lock, as the fields below
    std::deque<Entry> queue;
    std::map<std::pair<int64_t, uint64_t>, Entry> delayed;  // by (due, order of posting)
    uint64_t order = 0;
    uint64_t changes = 0;  // bumped whenever the thread must look again
    int64_t stopAtMs = 0;  // delayed items due by then still run at stop
    Handler* dispatching = nullptr;
    int purgeWaiters = 0;
    std::atomic<std::thread::id> threadId{};
};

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
    if (threadId.load() == std::this_thread::get_id()) return;
    std::unique_lock<std::mutex> guard(lock);
    if (dispatching != handler) return;
    ++purgeWaiters;
    settled.wait(guard, [&] { return dispatching != handler; });
    --purgeWaiters;
}

void Loop::Core::run() {
    threadId.store(std::this_thread::get_id());
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        // The next item is the earliest of the queue's head and the first
        // delayed item that is due: a delayed item due before an item was
        // posted runs before it, even when the thread wakes up late.
        Entry entry;
        bool finished = false;
        for (;;) {
            int64_t now = zindrok::pr::steady_ms();
            int64_t limit = state == State::kStopping ? std::min(now, stopAtMs) : now;
            bool delayedDue = !delayed.empty() && delayed.begin()->first.first <= limit;
            if (delayedDue &&
                (queue.empty() || delayed.begin()->first <
                                      std::make_pair(queue.front().atMs, queue.front().order))) {
                entry = std::move(delayed.begin()->second);
                delayed.erase(delayed.begin());
                break;
            }
            if (!queue.empty()) {
                entry = std::move(queue.front());
                queue.pop_front();
                break;
            }
            if (state == State::kStopping) {
                finished = true;
                break;
            }
            int64_t deadline =
                delayed.empty() ? zindrok::pr::kNoDeadline : delayed.begin()->first.first;
            uint64_t seen = changes;
            zindrok::pr::wait_until(guard, wake, deadline, [&] { return changes != seen; });
        }
        if (finished) break;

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

}  // namespace vemba::loop
