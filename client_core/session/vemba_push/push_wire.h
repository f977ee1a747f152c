// Packets of the connection-manager link: the 2-byte big-endian message type
// followed by one protocol-buffer message. The packet connection adds and
// strips the 4-byte length before each body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_core/common/network/buffer.h"

namespace google::protobuf {
class MessageLite;
}

namespace vemba {

enum PushMessageType : uint16_t {
    PRESENCE_REQUEST = 0,   // ClientMessageRequest, to the connection manager
    PRESENCE_RESPONSE = 1,  // ClientMessageResponse, from it
    PUSH_NOTIFICATION = 2,  // com::vemba::message::VembaPushNotificationRequest, from it
    PUSH_ACK = 3,           // com::vemba::message::VembaPushNotificationResponse, to it
};

// A body shorter than this (a type without a message byte) is invalid.
inline constexpr std::size_t kMinPushBody = 3;
// The longest body the packet connection carries.
inline constexpr std::size_t kMaxPushBody = 10240;

// The body of one packet: `type`, high byte first, then the message as it is
// (required fields are written even when empty).
zindrok::network::buffer encode_push_body(uint16_t type,
                                          const google::protobuf::MessageLite& message);

// Splits a body into its type and message bytes. False for a body under
// kMinPushBody bytes (nothing is written then).
bool decode_push_body(const zindrok::network::buffer& body, uint16_t* type,
                      zindrok::network::buffer* message);

// Replaces `message` with the parsed bytes: true only for well-formed bytes
// that end exactly at their end and leave every required field present.
// Unknown fields and out-of-range enumeration values are dropped. A failure is
// logged (module "protobuf") and leaves nothing usable in `message`.
bool parse_push_message(google::protobuf::MessageLite& message,
                        const zindrok::network::buffer& bytes);

}  // namespace vemba
