#include "client_core/session/xmpp/connection_message_queue.h"

#include <string>

#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {
namespace {

// The payload without its header (type and sequence differ per message).
std::string payloadBytes(const messaging::Message& message) {
    messaging::MsgPtr copy = message.clone();
    copy->setSequence(0);
    std::string bytes;
    copy->serialize(bytes);
    return bytes;
}

}  // namespace

ConnectionMessageQueue* ConnectionMessageQueue::getInstance() {
    // A function-local static is created once under the runtime's own guard.
    static ConnectionMessageQueue queue;
    return &queue;
}

bool ConnectionMessageQueue::isListLike(int32_t type) {
    switch (type) {
        case message::SEND_INVITE_LIST_TYPE:
        case message::INVITE_EMAIL_SEND_TYPE:
        case message::INVITE_SMS_SEND_TYPE:
        case message::CONTACT_SEARCH_REQUEST_TYPE:
        case message::ADD_CONTACT_REQUEST_TYPE:
        case message::DELETE_CALL_LOG_TYPE:
            return true;
        default:
            return false;
    }
}

int ConnectionMessageQueue::enqueue(const messaging::MsgPtr& message) {
    if (!message) return 0;
    const int32_t type = message->type();
    std::string bytes = payloadBytes(*message);
    const bool listLike = isListLike(type);
    pr::scoped_lock guard(lock_);
    for (Entry& entry : entries_) {
        if (entry.type != type) continue;
        if (entry.payload == bytes) return entry.id;
        if (!listLike) {
            entry.message = message;
            entry.payload = std::move(bytes);
            return entry.id;
        }
    }
    entries_.push_back(Entry{type, message, std::move(bytes), ++lastId_});
    return lastId_;
}

int ConnectionMessageQueue::enqueueIfAbsent(const messaging::MsgPtr& message) {
    if (!message) return 0;
    const int32_t type = message->type();
    std::string bytes = payloadBytes(*message);
    pr::scoped_lock guard(lock_);
    for (const Entry& entry : entries_) {
        if (entry.type == type) return entry.id;
    }
    entries_.push_back(Entry{type, message, std::move(bytes), ++lastId_});
    return lastId_;
}

bool ConnectionMessageQueue::pop(messaging::MsgPtr& message) {
    pr::scoped_lock guard(lock_);
    if (entries_.empty()) return false;
    message = std::move(entries_.front().message);
    entries_.pop_front();
    return true;
}

size_t ConnectionMessageQueue::size() const {
    pr::scoped_lock guard(lock_);
    return entries_.size();
}

}  // namespace zindrok::xmpp
