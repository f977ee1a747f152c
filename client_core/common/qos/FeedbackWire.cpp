#include "client_core/common/qos/FeedbackWire.h"

#include <string_view>

#include "client_core/session/xmpp/schema/record_codec.h"

namespace zindrok::xmpp {
// Generated with the message classes (gen_discard.py).
bool discardFeedbackProtoUnknownFields(google::protobuf::MessageLite& record);
}  // namespace zindrok::xmpp

namespace zindrok::qos {

namespace {
// A feedback of six streams is some hundred bytes; a datagram is at most 64 KiB.
constexpr std::size_t kMaxMessageBytes = 65536;
constexpr int kMaxMessageDepth = 2;
}  // namespace

bool serialize_message(const google::protobuf::MessageLite& message, network::buffer& out) {
    if (!message.IsInitialized()) return false;
    const std::size_t size = message.ByteSizeLong();
    out.allocate(size);
    if (size > 0) {
        message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(out.data()));
    }
    return true;
}

bool parse_message(google::protobuf::MessageLite& message, const network::buffer& payload) {
    static const bool cleaner_added = [] {
        xmpp::addRecordCleaner(&xmpp::discardFeedbackProtoUnknownFields);
        return true;
    }();
    (void)cleaner_added;
    xmpp::ParseLimits limits;
    limits.max_bytes = kMaxMessageBytes;
    limits.max_depth = kMaxMessageDepth;
    return xmpp::parseRecord(message, std::string_view(payload.data(), payload.size()), limits);
}

}  // namespace zindrok::qos
