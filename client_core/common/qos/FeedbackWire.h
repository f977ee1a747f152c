// Encoding and parsing of the feedback (type 117) and retransmission
// (type 123) messages as single channel payloads.
#pragma once

#include <google/protobuf/message_lite.h>

#include "client_core/common/network/buffer.h"
#include "client_core/common/qos/FeedbackProto.pb.h"

namespace zindrok::qos {

// The channel type bytes of the messages.
inline constexpr uint8_t kFeedbackChannelType = 117;
inline constexpr uint8_t kRetransmitChannelType = 123;

// A buffer of exactly the encoded size; false (nothing written) when a
// required field is missing.
bool serialize_message(const google::protobuf::MessageLite& message, network::buffer& out);
// The whole payload, bounded, every required field present (nested reports
// included); unknown entries are dropped. False leaves `message` unusable.
bool parse_message(google::protobuf::MessageLite& message, const network::buffer& payload);

}  // namespace zindrok::qos
