#include "client_core/common/messaging/message_dispatcher.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_jingle_thread.h"

namespace zindrok::messaging {

MessageDispatcher::MessageDispatcher(const std::string& threadName, const std::string& lockName)
    : queueLock_(lockName.c_str()) {
    thread_ = std::make_shared<pr::thread>([this] { run(); }, threadName.c_str());
}

MessageDispatcher::~MessageDispatcher() {
    bool running;
    {
        pr::scoped_lock guard(queueLock_);
        running = state_ == kRunning;
    }
    if (running) shutdown(false);
}

void MessageDispatcher::postMessage(const std::string& name, const MsgPtr& message) {
    if (!message) return;
    message->setReceiverName(name);
    postOrBroadcastMessage(message);
    MessageJingleThread::broadcastMessage(message);
}

void MessageDispatcher::postMessage(uint32_t handle, const MsgPtr& message) {
    if (!message) return;
    message->setReceiverHandle(handle);
    postOrBroadcastMessage(message);
}

void MessageDispatcher::postOrBroadcastMessage(const MsgPtr& message) {
    if (!message) return;
    pr::scoped_lock guard(queueLock_);
    if (!accepting_) {
        ZK_LOG_WARN(messaging, "Dispatcher can no longer accept message '%s'",
                    message->toString().c_str());
        return;
    }
    MsgPtr copy = message->cloneWithAddress();
    if (!copy) return;
    queue_.push_back(copy);
    queueNotEmpty_.broadcast();
    if (log::isEnabled(log::kTrace, log::mod::messaging)) {
        std::string target = copy->receiverHandle() != 0 ? std::to_string(copy->receiverHandle())
                                                         : copy->receiverName();
        ZK_LOG_TRACE(messaging, "Dispatcher posted message '%s' to '%s'", copy->toString().c_str(),
                     target.c_str());
    }
}

void MessageDispatcher::stopAcceptingMessages() {
    pr::scoped_lock guard(queueLock_);
    ZK_LOG_TRACE(messaging, "Dispatcher stop accepting messages");
    accepting_ = false;
}

bool MessageDispatcher::hasPendingMessages() {
    pr::scoped_lock guard(queueLock_);
    return !queue_.empty();
}

void MessageDispatcher::shutdown(bool drain) {
    {
        pr::scoped_lock guard(queueLock_);
        ZK_LOG_TRACE(messaging, "Dispatcher shutting down");
        if (state_ != kRunning) return;
        accepting_ = false;
        state_ = drain ? kDraining : kStopping;
        if (!drain) queue_.clear();
        queueNotEmpty_.broadcast();
    }
    if (thread_) thread_->join();
    thread_.reset();
}

MsgPtr MessageDispatcher::takeOldest() {
    pr::scoped_lock guard(queueLock_);
    if (queue_.empty()) return nullptr;
    MsgPtr message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

void MessageDispatcher::run() {
    for (;;) {
        while (MsgPtr message = takeOldest()) dispatch(std::move(message));
        int32_t state;
        {
            pr::scoped_lock guard(queueLock_);
            if (state_ == kRunning && queue_.empty()) queueNotEmpty_.wait(queueLock_);
            state = state_;
        }
        if (state == kRunning) continue;
        if (state == kDraining) {
            while (MsgPtr message = takeOldest()) dispatch(std::move(message));
        }
        return;
    }
}

}  // namespace zindrok::messaging
