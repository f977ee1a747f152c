// How much of the peer's control traffic a call's network manager answers:
// pings are echoed at most once per interval and only at ping size, and a
// peer may start only a few traversals in a call. Whatever is refused is
// counted, and only the first drop and every 100th are worth a log line, so
// that a flooding peer does not flood the log too.
//
// Thread: none of its own; the manager calls it on the network poll thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zindrok::network {

class peer_message_limits {
  public:
    // A ping carries a 4-byte id. Longer requests, or more than one within
    // the interval, would only have us reflect the peer's traffic.
    static constexpr std::size_t kMaxPingRequestBytes = 16;
    static constexpr std::int64_t kPingEchoIntervalMs = 500;
    // A peer decides a traversal once a call; a few more starts leave room
    // for a retry, any more would only have us restart it endlessly.
    static constexpr int kMaxTraversalStarts = 3;

    enum class traversal_start { repeat, too_many, new_start };

    // True when a ping request of `size` bytes at `now_ms` is echoed; it
    // then counts for the interval.
    bool accept_ping_request(std::size_t size, std::int64_t now_ms);
    // A repeat of the start this side answered last changes nothing, even
    // after that traversal's result.
    traversal_start check_traversal_start(std::uint32_t start_id);
    void traversal_started(std::uint32_t start_id);

    // Counts a drop; true when this one is to be logged.
    bool count_drop();
    int dropped() const { return dropped_; }

  private:
    std::optional<std::int64_t> last_ping_echo_ms_;
    std::optional<std::uint32_t> last_traversal_start_id_;
    int traversal_starts_ = 0;
    int dropped_ = 0;
};

}  // namespace zindrok::network
