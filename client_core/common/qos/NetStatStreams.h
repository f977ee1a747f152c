// The call's stream statistics, six media types by two directions, with the
// send and receive byte-rate windows they feed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "client_core/common/qos/NetStatTuning.h"
#include "client_core/common/qos/StreamStat.h"

namespace zindrok::qos {

class NetStatStreams : public NetStatConfig {
  public:
    static constexpr int kTypes = 6;

    NetStatStreams();

    virtual std::shared_ptr<StreamStat> get_stream_stat(int32_t type, int32_t direction) const;

    // Bytes sent and not yet acknowledged, over all types.
    uint64_t unacked_bytes() const;

    RateWindow& send_window() { return m_send_window; }
    RateWindow& recv_window() { return m_recv_window; }

  protected:
    static bool valid_slot(int32_t type, int32_t direction);
    int video_slots() const;

    std::array<std::shared_ptr<StreamStat>, 2 * kTypes> m_streams;
    RateWindow m_send_window;
    RateWindow m_recv_window;
};

}  // namespace zindrok::qos
