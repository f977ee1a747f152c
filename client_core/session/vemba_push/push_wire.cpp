#include "client_core/session/vemba_push/push_wire.h"

#include <google/protobuf/message_lite.h>

#include <string>
#include <string_view>

#include "client_core/session/vemba_push/cpp/MirvoMaster.pb.h"
#include "client_core/session/vemba_push/cpp/VembaPushNotification.pb.h"
#include "client_core/session/xmpp/schema/record_codec.h"

namespace zindrok::xmpp {
// Generated with the message classes (gen_discard.py).
bool discardVembaPushNotificationUnknownFields(google::protobuf::MessageLite& record);
bool discardMirvoMasterUnknownFields(google::protobuf::MessageLite& record);
}  // namespace zindrok::xmpp

namespace vemba {

namespace network = zindrok::network;

zindrok::network::buffer encode_push_body(uint16_t type,
                                          const google::protobuf::MessageLite& message) {
    const std::size_t size = message.ByteSizeLong();
    std::string body(size + 2, '\0');
    body[0] = static_cast<char>(type >> 8);
    body[1] = static_cast<char>(type & 0xff);
    message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(body.data() + 2));
    network::buffer out;
    out.assign_swap(body);
    return out;
}

bool decode_push_body(const network::buffer& body, uint16_t* type, network::buffer* message) {
    if (body.size() < kMinPushBody) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    *type = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    *message = body.subbuffer(2);
    return true;
}

bool parse_push_message(google::protobuf::MessageLite& message, const network::buffer& bytes) {
    // The push records are cleaned by the one parse helper, like the session's.
    static const bool cleaners_added = [] {
        zindrok::xmpp::addRecordCleaner(&zindrok::xmpp::discardVembaPushNotificationUnknownFields);
        zindrok::xmpp::addRecordCleaner(&zindrok::xmpp::discardMirvoMasterUnknownFields);
        return true;
    }();
    (void)cleaners_added;
    zindrok::xmpp::ParseLimits limits;
    limits.max_bytes = kMaxPushBody - 2;
    return zindrok::xmpp::parseRecord(message, std::string_view(bytes.data(), bytes.size()),
                                      limits);
}

}  // namespace vemba
