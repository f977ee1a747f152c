#include "client_core/session/call_store/unread_missed_call_number.h"

#include <limits>
#include <memory>

#include "client_core/common/messaging/message_router.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::callstore {

UnreadMissedCallNumber* UnreadMissedCallNumber::getInstance() {
    return Singleton<UnreadMissedCallNumber>::getInstance();
}

bool UnreadMissedCallNumber::update(uint32_t count, uint64_t stamp) {
    if (stamp <= stamp_) return false;
    if (count == count_) return false;
    count_ = count;
    stamp_ = stamp;
    post_();
    return true;
}

bool UnreadMissedCallNumber::setCount(uint32_t count) {
    if (stamp_ == std::numeric_limits<uint64_t>::max()) return false;
    if (count == count_) return false;
    count_ = count;
    ++stamp_;
    post_();
    return true;
}

void UnreadMissedCallNumber::post_() const {
    using Event = xmpp::CatalogueMessage<xmpp::event::DISPLAY_UNREAD_MISSED_CALL_NUMBER_TYPE>;
    auto message = std::make_shared<Event>(0);
    message->mutable_payload()->set_unread_count(count_);
    message->mutable_payload()->set_unread_time(stamp_);
    messaging::postMessage("ui", message);
}

}  // namespace zindrok::callstore
