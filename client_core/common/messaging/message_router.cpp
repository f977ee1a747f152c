#include "client_core/common/messaging/message_router.h"

#include <atomic>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/handle_table.h"

namespace zindrok::messaging {

namespace {
std::atomic<MessageRouter*> g_router{nullptr};
}

void MessageRouter::initialize() {
    auto* fresh = new MessageRouter();
    delete g_router.exchange(fresh);
}

void MessageRouter::shutdown() {
    ZK_LOG_TRACE(messaging, "Message router shutdown.");
    delete g_router.exchange(nullptr);
}

MessageRouter* MessageRouter::getInstance() { return g_router.load(); }

MessageRouter::MessageRouter() : MessageDispatcher("TDispatcher", "MDispatcher") {}

MessageRouter::~MessageRouter() {
    {
        pr::scoped_lock guard(receiverTableLock_);
        if (!receivers_.empty()) {
            ZK_LOG_WARN(
                messaging, "%s",
                ("There are " + std::to_string(receivers_.size()) + " receivers still registered.")
                    .c_str());
            for (const auto& [handle, names] : receivers_) {
                std::string joined;
                for (const auto& name : names) {
                    if (!joined.empty()) joined += ",";
                    joined += name;
                }
                ZK_LOG_WARN(
                    messaging, "%s",
                    ("  Receiver " + std::to_string(handle) + " still in use (" + joined + ")")
                        .c_str());
            }
        }
        receivers_.clear();
    }
    // Stop the worker while this object's dispatch() and tables are intact.
    MessageDispatcher::shutdown(false);
}

void MessageRouter::registerReceiver(const std::string& name, uint32_t handle) {
    pr::scoped_lock guard(receiverTableLock_);
    if (name == endpoint::kAll) {
        allHandles_.insert(handle);
    } else {
        receivers_[handle].insert(name);
    }
}

void MessageRouter::unregisterReceiver(const std::string& name, uint32_t handle) {
    pr::scoped_lock guard(receiverTableLock_);
    ZK_LOG_DEBUG(messaging, "Unregistering receiver %s.", name.c_str());
    if (name == endpoint::kAll) {
        allHandles_.erase(handle);
        return;
    }
    auto found = receivers_.find(handle);
    if (found == receivers_.end()) {
        ZK_LOG_DEBUG(messaging, "No receiver found for component %s handle %u.", name.c_str(),
                     handle);
        return;
    }
    found->second.erase(name);
    if (found->second.empty()) receivers_.erase(found);
}

void MessageRouter::unregisterReceiverAll(uint32_t handle) {
    pr::scoped_lock guard(receiverTableLock_);
    ZK_LOG_DEBUG(messaging, "Unregistering all receivers");
    receivers_.erase(handle);
    allHandles_.erase(handle);
}

uint64_t MessageRouter::takeSequence() {
    pr::scoped_lock guard(sequenceLock_);
    return sequenceCounter_++;
}

uint64_t MessageRouter::nextSequence() {
    MessageRouter* router = getInstance();
    if (!router) {
        ZK_LOG_WARN(messaging, "No message router: message gets no sequence number");
        return 0;
    }
    return router->takeSequence();
}

void MessageRouter::dispatch(MsgPtr message) {
    std::set<uint32_t> targets;
    if (message->receiverHandle() != 0) {
        targets.insert(message->receiverHandle());
    } else {
        pr::scoped_lock guard(receiverTableLock_);
        const std::string name = message->receiverName();
        for (const auto& [handle, names] : receivers_) {
            if (names.count(name)) targets.insert(handle);
        }
        targets.insert(allHandles_.begin(), allHandles_.end());
    }
    for (uint32_t handle : targets) dispatcherDispatchMessage(message, handle);
}

void MessageRouter::dispatcherDispatchMessage(const MsgPtr& message, uint32_t handle) {
    HandleTable* table = HandleTable::getInstance();
    if (!table) return;
    MessageReceiver* receiver = table->lock(handle);
    if (!receiver) return;
    if (log::isEnabled(log::kInfo, log::mod::messaging)) {
        ZK_LOG_INFO(messaging, "Dispatching message '%s' to %u", message->toString().c_str(),
                    handle);
    }
    receiver->receive(message);
    table->unlock(handle);
}

void postMessage(const std::string& name, const MsgPtr& message) {
    MessageRouter* router = MessageRouter::getInstance();
    if (!router) {
        ZK_LOG_WARN(messaging, "No message router: message to '%s' dropped", name.c_str());
        return;
    }
    router->postMessage(name, message);
}

void postMessage(uint32_t handle, const MsgPtr& message) {
    MessageRouter* router = MessageRouter::getInstance();
    if (!router) {
        ZK_LOG_WARN(messaging, "No message router: message to %u dropped", handle);
        return;
    }
    router->postMessage(handle, message);
}

}  // namespace zindrok::messaging
