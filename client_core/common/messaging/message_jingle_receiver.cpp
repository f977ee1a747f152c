#include "client_core/common/messaging/message_jingle_receiver.h"

#include <utility>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_jingle_thread.h"

namespace zindrok::messaging {

// Takes the receiver's items from the loop. The loop holds a plain pointer to
// it; the receiver is reached only through a shared reference formed at
// dispatch, which fails once its destruction has begun.
class MessageJingleReceiver::Port final : public stack::loop::Handler {
  public:
    explicit Port(MessageJingleReceiver* owner) : owner_(owner) {}
    ~Port() override { detachFromLoops(); }

    // Purges the items and waits for a dispatch on another thread to end.
    void detach() { detachFromLoops(); }

    void onItem(stack::loop::Item& item) override {
        std::shared_ptr<MessageJingleReceiver> self = owner_->weak_from_this().lock();
        if (!self) return;  // being destroyed, or never owned by a shared pointer
        self->OnMessage(item);
    }

  private:
    MessageJingleReceiver* const owner_;
};

// The queued copy of one message.
class MessageJingleReceiver::MessageShell final : public stack::loop::ItemData {
  public:
    explicit MessageShell(MsgPtr message) : message(std::move(message)) {}
    MsgPtr message;
};

MessageJingleReceiver::MessageJingleReceiver(std::string name)
    : name_(std::move(name)), port_(std::make_unique<Port>(this)) {}

MessageJingleReceiver::MessageJingleReceiver(std::shared_ptr<MessageJingleThread> thread,
                                             std::string name)
    : name_(std::move(name)), thread_(std::move(thread)), port_(std::make_unique<Port>(this)) {}

MessageJingleReceiver::~MessageJingleReceiver() { port_->detach(); }

void MessageJingleReceiver::bindThread(std::shared_ptr<MessageJingleThread> thread) {
    pr::scoped_lock guard(lock_);
    thread_ = std::move(thread);
}

void MessageJingleReceiver::unbindThread() {
    std::shared_ptr<MessageJingleThread> old;
    {
        pr::scoped_lock guard(lock_);
        old = std::move(thread_);
        thread_.reset();
    }
    // The reference may be the thread's last one (its own part): dropped
    // without the lock.
}

std::shared_ptr<MessageJingleThread> MessageJingleReceiver::boundThread() const {
    pr::scoped_lock guard(lock_);
    return thread_;
}

stack::loop::Handler* MessageJingleReceiver::queueHandler() const { return port_.get(); }

void MessageJingleReceiver::subscribe(int32_t type) {
    std::shared_ptr<MessageJingleReceiver> self = weak_from_this().lock();
    if (!self) {
        ZK_LOG_ERROR(messaging,
                     "Receiver \"%s\" is not owned by a shared pointer; cannot subscribe",
                     name_.c_str());
        return;
    }
    pr::scoped_lock guard(lock_);
    if (!thread_) return;
    thread_->addReceiver(self);
    types_.insert(type);
}

bool MessageJingleReceiver::isSubscribed(int32_t type) const {
    pr::scoped_lock guard(lock_);
    return types_.count(type) != 0;
}

void MessageJingleReceiver::PostMsg(const MsgPtr& message) {
    if (!message) return;
    pr::scoped_lock guard(lock_);
    if (!thread_) return;
    ZK_LOG_DEBUG(messaging, "Post message \"%s\" to jingle thread \"%s\", receiver \"%s\"",
                 message->toString().c_str(), thread_->getName().c_str(), name_.c_str());
    postLocked(0, false, message);
}

void MessageJingleReceiver::PostDelayedMsg(int64_t delayMs, const MsgPtr& message,
                                           bool replacePending) {
    if (!message) return;
    pr::scoped_lock guard(lock_);
    if (!thread_) return;
    ZK_LOG_DEBUG(messaging,
                 "Post delayed message \"%s\" to jingle thread \"%s\", receiver \"%s\", delay %ld",
                 message->toString().c_str(), thread_->getName().c_str(), name_.c_str(),
                 static_cast<long>(delayMs));
    if (replacePending) thread_->loop_.clear(port_.get(), static_cast<uint32_t>(message->type()));
    postLocked(delayMs, true, message);
}

void MessageJingleReceiver::postLocked(int64_t delayMs, bool delayed, const MsgPtr& message) {
    MsgPtr copy = message->clone();
    if (!copy) return;
    auto id = static_cast<uint32_t>(copy->type());
    auto shell = std::make_unique<MessageShell>(std::move(copy));
    // The full 64-bit delay goes to the loop, which clamps it: a long delay
    // never wraps into a short one.
    if (delayed) {
        thread_->loop_.postDelayed(delayMs, port_.get(), id, std::move(shell));
    } else {
        thread_->loop_.post(port_.get(), id, std::move(shell));
    }
}

void MessageJingleReceiver::ClearMsg(int32_t type) {
    pr::scoped_lock guard(lock_);
    if (thread_) thread_->loop_.clear(port_.get(), static_cast<uint32_t>(type));
}

void MessageJingleReceiver::ClearAllMsg() {
    pr::scoped_lock guard(lock_);
    if (thread_) thread_->loop_.clear(port_.get(), stack::loop::kAnyId);
}

void MessageJingleReceiver::OnMessage(stack::loop::Item& item) {
    std::shared_ptr<MessageJingleThread> thread = boundThread();
    // Unbound, or rebound to another thread since the item was queued.
    if (!thread || !thread->isCurrentThread()) return;
    if (auto* shell = item.dataAs<MessageShell>()) {
        MsgPtr message = std::move(shell->message);
        item.data.reset();
        ZK_LOG_DEBUG(messaging, "receive message \"%s\" in jingle thread \"%s\", receiver \"%s\"",
                     message->toString().c_str(), thread->getName().c_str(), name_.c_str());
        receiveJingleMessage(std::move(message));
        thread = boundThread();
        if (!thread || !thread->isCurrentThread()) return;
    }
    // Without the lock: the tasks may post to receivers of another message
    // thread whose tasks post back here at the same moment. `thread` keeps the
    // runner alive meanwhile.
    thread->runTasks();
}

}  // namespace zindrok::messaging
