#include "client_core/common/messaging/message.h"

#include "client_core/common/messaging/message_factory.h"
#include "client_core/common/messaging/message_router.h"

namespace zindrok::messaging {

std::string Message::toString() const {
    std::string text = "t=";
    const char* name = nullptr;
    if (MessageFactoryRegistry* registry = MessageFactoryRegistry::getInstance()) {
        name = registry->typeName(type());
    }
    text += name ? std::string(name) : std::to_string(type());
    text += ";s=";
    text += std::to_string(sequence());
    return text;
}

void Message::assignSequence() { setSequence(MessageRouter::nextSequence()); }

MsgPtr Message::cloneWithAddress() const {
    MsgPtr copy = clone();
    if (copy) {
        copy->setReceiverHandle(receiverHandle_);
        copy->setReceiverName(receiverName_);
    }
    return copy;
}

std::string Message::componentForType(int32_t type) {
    if (type >= 10000 && type <= 19999) return endpoint::kJingle;
    if (type >= 20000 && type <= 29999) return endpoint::kGui;
    if (type >= 30000 && type <= 39999) return endpoint::kUi;
    if (type >= 1000000000 && type <= 1000009999) return endpoint::kUnitTest;
    return endpoint::kNone;
}

SimpleMessage::SimpleMessage(int32_t type, uint64_t sequence) : type_(type) {
    if (sequence != 0) {
        sequence_ = sequence;
    } else {
        assignSequence();
    }
}

UndefinedMessage::UndefinedMessage(int32_t originalType, uint64_t sequence)
    : SimpleMessage(originalType, sequence), originalType_(originalType) {}

MsgPtr UndefinedMessage::clone() const {
    auto copy = std::make_shared<UndefinedMessage>(originalType_, sequence());
    copy->setType(type());
    return copy;
}

std::string UndefinedMessage::toString() const {
    return "t=UndefinedMessage;s=" + std::to_string(sequence()) +
           ";original_type=" + std::to_string(originalType_);
}

}  // namespace zindrok::messaging
