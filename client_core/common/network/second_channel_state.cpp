#include "client_core/common/network/second_channel_state.h"

#include <utility>

namespace zindrok::network {

namespace {

void close_and_forget(std::shared_ptr<manager_channel>& slot) {
    if (!slot) return;
    slot->close();
    slot.reset();
}

}  // namespace

bool second_channel_state::first_try() { return !std::exchange(tried_, true); }

void second_channel_state::set_channel(std::shared_ptr<manager_channel> channel) {
    if (channel_) channel_->close();
    channel_ = std::move(channel);
}

void second_channel_state::drop_channel() { close_and_forget(channel_); }

std::optional<std::string> second_channel_state::take_candidates_to_negotiate() {
    if (!channel_ || local_candidates_.empty() || remote_candidates_.empty()) return std::nullopt;
    local_candidates_.clear();
    return std::exchange(remote_candidates_, {});
}

void second_channel_state::switch_over(std::shared_ptr<manager_channel>& primary) {
    original_ = std::exchange(primary, std::exchange(channel_, nullptr));
}

void second_channel_state::clear() {
    close_and_forget(original_);
    close_and_forget(channel_);
    local_candidates_.clear();
    remote_candidates_.clear();
    ping_id_ = 0;
    tried_ = false;
}

}  // namespace zindrok::network
