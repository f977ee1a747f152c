#include "client_core/common/network/peer_message_limits.h"

namespace zindrok::network {

bool peer_message_limits::accept_ping_request(std::size_t size, std::int64_t now_ms) {
    if (size > kMaxPingRequestBytes ||
        (last_ping_echo_ms_ && now_ms - *last_ping_echo_ms_ < kPingEchoIntervalMs)) {
        return false;
    }
    last_ping_echo_ms_ = now_ms;
    return true;
}

peer_message_limits::traversal_start peer_message_limits::check_traversal_start(
    std::uint32_t start_id) {
    if (last_traversal_start_id_ == start_id) return traversal_start::repeat;
    if (traversal_starts_ >= kMaxTraversalStarts) return traversal_start::too_many;
    return traversal_start::new_start;
}

void peer_message_limits::traversal_started(std::uint32_t start_id) {
    last_traversal_start_id_ = start_id;
    ++traversal_starts_;
}

bool peer_message_limits::count_drop() {
    ++dropped_;
    return dropped_ == 1 || dropped_ % 100 == 0;
}

}  // namespace zindrok::network
