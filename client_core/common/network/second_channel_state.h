// What a call keeps of its second channel, the one tried without relay when
// the first came up relayed: the channel while it is tried, both sides'
// candidate texts until it can be negotiated, the id of the ping that proves
// it, and, once the call moved to it, the relayed channel it replaced.
//
// Thread: none of its own; the manager calls it on the network poll thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client_core/common/network/network_manager_parts.h"

namespace zindrok::network {

class second_channel_state {
  public:
    // True the first time only: a call tries its second channel once.
    bool first_try();

    const std::shared_ptr<manager_channel>& channel() const { return channel_; }
    // Closes the channel held before, if any.
    void set_channel(std::shared_ptr<manager_channel> channel);
    void drop_channel();

    void set_local_candidates(const std::string& candidates) { local_candidates_ = candidates; }
    void set_remote_candidates(std::string candidates) {
        remote_candidates_ = std::move(candidates);
    }
    const std::string& remote_candidates() const { return remote_candidates_; }
    // The peer's candidates once a channel is held and both sides' texts are
    // there; both are forgotten then, as the negotiation starts once.
    std::optional<std::string> take_candidates_to_negotiate();

    void start_ping(std::uint32_t id) { ping_id_ = id; }
    std::uint32_t ping_id() const { return ping_id_; }

    // The call moves to the second channel: it becomes `primary`, and the
    // channel it replaces is kept as the original until closed.
    void switch_over(std::shared_ptr<manager_channel>& primary);
    const std::shared_ptr<manager_channel>& original() const { return original_; }
    // Closes both channels held and forgets everything, the try included.
    void clear();

  private:
    std::shared_ptr<manager_channel> channel_;
    std::shared_ptr<manager_channel> original_;
    std::string local_candidates_;
    std::string remote_candidates_;
    std::uint32_t ping_id_ = 0;
    bool tried_ = false;
};

}  // namespace zindrok::network
