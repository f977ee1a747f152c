// The call's stream statistics, six media types by two directions, with the
// send and receive byte-rate windows they feed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "client_core/common/qos/StreamStat.h"

namespace zindrok::qos {

class NetStatStreams {
  public:
    static constexpr int kTypes = 6;

    explicit NetStatStreams(int32_t rate_window_ms);
    // The statistics hold pointers to the windows.
    NetStatStreams(const NetStatStreams&) = delete;
    NetStatStreams& operator=(const NetStatStreams&) = delete;

    static bool valid_slot(int32_t type, int32_t direction);
    // The slot's statistics; null for an empty slot or one outside 0..5 by
    // send and receive.
    const std::shared_ptr<StreamStat>& get(int32_t type, int32_t direction) const;
    // False for an invalid slot, or one already filled (open) or empty (close).
    bool open(int32_t type, int32_t direction);
    bool close(int32_t type, int32_t direction);

    // Video slots filled, both directions.
    int video_slots() const;
    // Bytes sent and not yet acknowledged, over all types.
    uint64_t unacked_bytes() const;
    // Packets the peer reported lost, over all types we send.
    uint64_t lost_sent() const;

    RateWindow& send_window() { return m_send_window; }
    RateWindow& recv_window() { return m_recv_window; }

  private:
    std::array<std::shared_ptr<StreamStat>, 2 * kTypes> m_streams;
    RateWindow m_send_window;
    RateWindow m_recv_window;
};

}  // namespace zindrok::qos
