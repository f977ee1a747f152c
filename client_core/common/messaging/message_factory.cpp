#include "client_core/common/messaging/message_factory.h"

#include <atomic>

#include "client_base/log/vemba_log.h"

namespace zindrok::messaging {

namespace {
std::atomic<MessageFactoryRegistry*> g_registry{nullptr};
}

void MessageFactoryRegistry::initialize() {
    auto* fresh = new MessageFactoryRegistry();
    delete g_registry.exchange(fresh);
}

void MessageFactoryRegistry::shutdown() { delete g_registry.exchange(nullptr); }

MessageFactoryRegistry* MessageFactoryRegistry::getInstance() { return g_registry.load(); }

MessageFactoryRegistry::MessageFactoryRegistry() = default;

MessageFactoryRegistry::~MessageFactoryRegistry() {
    pr::scoped_lock guard(lock_);
    for (const auto& [id, factory] : factories_) {
        ZK_LOG_ERROR(messaging, "Message factory '%s' still in use", factory->name().c_str());
    }
    factories_.clear();
}

int32_t MessageFactoryRegistry::registerFactory(const std::shared_ptr<MessageFactory>& factory) {
    pr::scoped_lock guard(lock_);
    int32_t id = nextId_++;
    factories_[id] = factory;
    return id;
}

void MessageFactoryRegistry::unregisterFactory(int32_t id) {
    pr::scoped_lock guard(lock_);
    factories_.erase(id);
}

MsgPtr MessageFactoryRegistry::createMessage(int32_t type) {
    pr::scoped_lock guard(lock_);
    for (const auto& [id, factory] : factories_) {
        if (MsgPtr message = factory->createShared(type)) return message;
    }
    return nullptr;
}

const char* MessageFactoryRegistry::typeName(int32_t type) {
    pr::scoped_lock guard(lock_);
    for (const auto& [id, factory] : factories_) {
        if (const char* name = factory->name_of(type)) return name;
    }
    return nullptr;
}

bool MessageFactoryRegistry::isRegistered(const MessageFactory* factory) {
    pr::scoped_lock guard(lock_);
    for (const auto& [id, held] : factories_) {
        if (held.get() == factory) return true;
    }
    return false;
}

}  // namespace zindrok::messaging
