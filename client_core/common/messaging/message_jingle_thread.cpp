#include "client_core/common/messaging/message_jingle_thread.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::messaging {

namespace {
// Both guarded by g_threadsLock once it exists.
std::unique_ptr<pr::mutex> g_threadsLock;
std::map<const MessageJingleThread*, std::weak_ptr<MessageJingleThread>> g_threads;

// Item ids of the post handler.
constexpr uint32_t kClosureId = 0;
constexpr uint32_t kTaskTimeoutId = 1;
// Item id of the own receiver part's wake-ups (no message type is 0).
constexpr uint32_t kWakeId = 0;

class PostHandlerShell final : public stack::loop::ItemData {
  public:
    explicit PostHandlerShell(MessageJingleThread::Closure closure) : closure(std::move(closure)) {}
    MessageJingleThread::Closure closure;
};

class TimerHandlerShell final : public stack::loop::ItemData {
  public:
    explicit TimerHandlerShell(uint32_t timerId) : timerId(timerId) {}
    uint32_t timerId;
};
}  // namespace

// Runs closures, and the task runner's time-outs; every item is followed by a
// run of the tasks.
class MessageJingleThread::PostHandler final : public stack::loop::Handler {
  public:
    explicit PostHandler(MessageJingleThread* owner) : owner_(owner) {}
    ~PostHandler() override { detachFromLoops(); }

    void onItem(stack::loop::Item& item) override {
        if (item.id == kClosureId) {
            if (auto* shell = item.dataAs<PostHandlerShell>()) shell->closure();
        }
        owner_->runTasks();
    }

  private:
    MessageJingleThread* const owner_;
};

class MessageJingleThread::TimerHandler final : public stack::loop::Handler {
  public:
    explicit TimerHandler(MessageJingleThread* owner) : owner_(owner) {}
    ~TimerHandler() override { detachFromLoops(); }

    void onItem(stack::loop::Item& item) override {
        if (auto* shell = item.dataAs<TimerHandlerShell>()) owner_->fireTimer(shell->timerId);
        owner_->runTasks();
    }

  private:
    MessageJingleThread* const owner_;
};

MessageJingleThread::MessageJingleThread(std::string name)
    : MessageJingleReceiver(name),
      loop_(std::move(name)),
      postHandler_(std::make_unique<PostHandler>(this)),
      timerHandler_(std::make_unique<TimerHandler>(this)) {}

MessageJingleThread::~MessageJingleThread() {
    // A thread that never ran releases what it was given; one that ran was
    // stopped by its owner. Either way no dispatch runs after this.
    loop_.stop();
    postHandler_.reset();
    timerHandler_.reset();
    leave(this);
}

// ---- registry ----

void MessageJingleThread::initialize() {
    if (!g_threadsLock) g_threadsLock = std::make_unique<pr::mutex>();
}

void MessageJingleThread::shutdown() {
    if (!g_threadsLock) return;
    {
        pr::scoped_lock guard(*g_threadsLock);
        if (!g_threads.empty()) {
            ZK_LOG_WARN(messaging, "%zu message threads still registered at shutdown",
                        g_threads.size());
        }
        g_threads.clear();
    }
    g_threadsLock.reset();
}

void MessageJingleThread::enter(const std::shared_ptr<MessageJingleThread>& self) {
    if (!g_threadsLock || !self) return;
    pr::scoped_lock guard(*g_threadsLock);
    g_threads[self.get()] = self;
}

void MessageJingleThread::leave(const MessageJingleThread* thread) {
    if (!g_threadsLock) return;
    pr::scoped_lock guard(*g_threadsLock);
    g_threads.erase(thread);
}

size_t MessageJingleThread::registeredCount() {
    if (!g_threadsLock) return 0;
    pr::scoped_lock guard(*g_threadsLock);
    return g_threads.size();
}

void MessageJingleThread::broadcastMessage(const MsgPtr& message) {
    if (!g_threadsLock || !message) return;
    // The strong references taken here may be the last ones: they are dropped
    // after the lock is released, so a thread is never destroyed (and never
    // leaves the set) in the middle of the walk.
    std::vector<std::shared_ptr<MessageJingleThread>> offered;
    {
        pr::scoped_lock guard(*g_threadsLock);
        offered.reserve(g_threads.size());
        for (const auto& [address, weak] : g_threads) {
            std::shared_ptr<MessageJingleThread> thread = weak.lock();
            if (!thread) continue;  // being destroyed
            thread->offerMessage(message->cloneWithAddress());
            offered.push_back(std::move(thread));
        }
    }
}

// ---- the thread ----

std::shared_ptr<MessageJingleThread> MessageJingleThread::sharedThis() {
    return std::static_pointer_cast<MessageJingleThread>(weak_from_this().lock());
}

bool MessageJingleThread::startThread() {
    std::shared_ptr<MessageJingleThread> self = sharedThis();
    if (!self) {
        ZK_LOG_ERROR(messaging, "Message thread \"%s\" is not owned by a shared pointer",
                     name().c_str());
        return false;
    }
    if (!loop_.start()) {
        ZK_LOG_ERROR(messaging, "Message thread \"%s\" could not be started", name().c_str());
        return false;
    }
    // The loop may dispatch before the binding: wake-ups and own messages
    // dispatched meanwhile are dropped, and the next item runs the tasks.
    bindThread(std::move(self));
    return true;
}

void MessageJingleThread::stopThread() {
    VEMBA_DCHECK_THREAD(!isCurrentThread());
    std::vector<std::shared_ptr<MessageJingleReceiver>> attached;
    {
        pr::scoped_lock guard(receiversLock_);
        for (const auto& [address, receiver] : receivers_) attached.push_back(receiver);
    }
    for (const auto& receiver : attached) receiver->unbindThread();
    unbindThread();
    // Runs before the loop ends; the run of the tasks after it deletes them.
    loop_.post(postHandler_.get(), kClosureId,
               std::make_unique<PostHandlerShell>([this] { abortAll(true); }));
    loop_.stop();
}

void MessageJingleThread::post(Closure closure) {
    if (!closure) {
        ZK_LOG_WARN(messaging, "Empty closure posted to message thread \"%s\" ignored",
                    name().c_str());
        return;
    }
    loop_.post(postHandler_.get(), kClosureId,
               std::make_unique<PostHandlerShell>(std::move(closure)));
}

uint32_t MessageJingleThread::startTimer(uint64_t delayMs, Closure closure) {
    uint32_t id;
    {
        pr::scoped_lock guard(timerLock_);
        id = lastTimerId_ + 1;
        if (id == stack::loop::kAnyId) id = 0;
        lastTimerId_ = id;
    }
    std::shared_ptr<MessageJingleThread> self = sharedThis();
    if (!closure || !self) {
        ZK_LOG_WARN(messaging, "Timer %u of message thread \"%s\" ignored (%s)", id, name().c_str(),
                    closure ? "thread not shared" : "empty closure");
        return id;
    }
    // The loop clamps what is longer than it honours; never wrap to a short delay.
    auto delay = static_cast<int64_t>(
        std::min<uint64_t>(delayMs, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
    post([self = std::move(self), delay, closure = std::move(closure), id]() mutable {
        self->scheduleTimer(delay, std::move(closure), id);
    });
    return id;
}

void MessageJingleThread::scheduleTimer(int64_t delayMs, Closure closure, uint32_t timerId) {
    VEMBA_DCHECK_THREAD(isCurrentThread());
    loop_.postDelayed(delayMs, timerHandler_.get(), 0,
                      std::make_unique<TimerHandlerShell>(timerId));
    timers_.emplace(timerId, std::move(closure));  // an id present keeps its closure
}

void MessageJingleThread::fireTimer(uint32_t timerId) {
    bool cancelled;
    {
        pr::scoped_lock guard(timerLock_);
        cancelled = cancelledTimers_.count(timerId) != 0;
    }
    auto it = timers_.find(timerId);
    if (it == timers_.end()) return;
    Closure closure = std::move(it->second);
    // Removed before it runs, so the closure may start or cancel timers.
    timers_.erase(it);
    if (!cancelled) closure();
}

void MessageJingleThread::cancelTimer(uint32_t timerId) {
    {
        pr::scoped_lock guard(timerLock_);
        cancelledTimers_.insert(timerId);
    }
    std::shared_ptr<MessageJingleThread> self = sharedThis();
    if (!self) return;
    post([self = std::move(self), timerId] { self->removeTimer(timerId); });
}

void MessageJingleThread::removeTimer(uint32_t timerId) {
    VEMBA_DCHECK_THREAD(isCurrentThread());
    {
        pr::scoped_lock guard(timerLock_);
        cancelledTimers_.erase(timerId);
    }
    timers_.erase(timerId);
}

void MessageJingleThread::setLastTimerIdForTest(uint32_t id) {
    pr::scoped_lock guard(timerLock_);
    lastTimerId_ = id;
}

size_t MessageJingleThread::cancelledTimerCountForTest() const {
    pr::scoped_lock guard(timerLock_);
    return cancelledTimers_.size();
}

void MessageJingleThread::offerMessage(MsgPtr message) {
    std::shared_ptr<MessageJingleThread> self = sharedThis();
    if (!self || !message) return;
    post([self = std::move(self), message = std::move(message)] {
        self->deliverToReceivers(message);
    });
}

void MessageJingleThread::deliverToReceivers(const MsgPtr& message) {
    std::vector<std::shared_ptr<MessageJingleReceiver>> attached;
    {
        pr::scoped_lock guard(receiversLock_);
        attached.reserve(receivers_.size());
        for (const auto& [address, receiver] : receivers_) attached.push_back(receiver);
    }
    for (const auto& receiver : attached) {
        if (receiver->isSubscribed(message->type())) receiver->PostMsg(message);
    }
}

void MessageJingleThread::addReceiver(const std::shared_ptr<MessageJingleReceiver>& receiver) {
    if (!receiver) return;
    pr::scoped_lock guard(receiversLock_);
    receivers_.emplace(receiver.get(), receiver);
}

void MessageJingleThread::removeReceiver(const std::shared_ptr<MessageJingleReceiver>& receiver) {
    std::shared_ptr<MessageJingleReceiver> removed;
    {
        pr::scoped_lock guard(receiversLock_);
        auto it = receivers_.find(receiver.get());
        if (it == receivers_.end()) return;
        removed = std::move(it->second);
        receivers_.erase(it);
    }
    // Released without the lock: it may be the receiver's last reference.
}

bool MessageJingleThread::isCurrentThread() const { return loop_.isCurrent(); }

void MessageJingleThread::wakeTasks() { loop_.post(queueHandler(), kWakeId); }

void MessageJingleThread::wakeTasksAt(int64_t dueMs) {
    loop_.clear(postHandler_.get(), kTaskTimeoutId);
    loop_.postDelayed(dueMs - currentTimeMs(), postHandler_.get(), kTaskTimeoutId);
}

int64_t MessageJingleThread::currentTimeMs() { return pr::steady_ms(); }

}  // namespace zindrok::messaging
