// Message factories (create a message from its type number, name a type) and
// the process-wide registry that asks them in registration order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message.h"

namespace zindrok::messaging {

class MessageFactory {
  public:
    explicit MessageFactory(std::string name) : name_(std::move(name)) {}
    virtual ~MessageFactory() = default;

    MessageFactory(const MessageFactory&) = delete;
    MessageFactory& operator=(const MessageFactory&) = delete;

    // A new message of that type, null when this factory does not know it.
    virtual MsgPtr createShared(int32_t type) = 0;
    // The type's constant name, null when this factory does not know it.
    virtual const char* name_of(int32_t type) = 0;

    std::string name() const { return name_; }

  private:
    std::string name_;
};

class MessageFactoryRegistry {
  public:
    static void initialize();
    static void shutdown();
    // Null before initialize() and after shutdown().
    static MessageFactoryRegistry* getInstance();

    MessageFactoryRegistry();
    ~MessageFactoryRegistry();

    MessageFactoryRegistry(const MessageFactoryRegistry&) = delete;
    MessageFactoryRegistry& operator=(const MessageFactoryRegistry&) = delete;

    // Ids start at 1 and are never reused; one factory may be registered twice.
    int32_t registerFactory(const std::shared_ptr<MessageFactory>& factory);
    void unregisterFactory(int32_t id);
    // First non-null answer of the factories, earliest registration first.
    MsgPtr createMessage(int32_t type);
    const char* typeName(int32_t type);
    bool isRegistered(const MessageFactory* factory);

  private:
    pr::mutex lock_{"MFactories"};
    std::map<int32_t, std::shared_ptr<MessageFactory>> factories_;  // guarded by lock_
    int32_t nextId_ = 1;                                            // guarded by lock_
};

}  // namespace zindrok::messaging
