// The target rate decision after every peer feedback: the congestion state,
// the step up or down, and the limits from the peer's receive rate and the
// configured maximum.
#pragma once

#include <cstdint>
#include <string>

#include "client_core/common/qos/NetStatRetransmit.h"

namespace zindrok::qos {

class NetStatRate : public NetStatRetransmit {
  public:
    NetStatRate();

    virtual uint32_t get_base_rtt() const { return m_tuning.expected_rtt; }
    virtual int32_t get_cong_state(int32_t& code, std::string& reason);
    virtual uint32_t calc_new_rate(uint32_t lost, uint32_t interval, int32_t state, int32_t& code,
                                   std::string& reason);
    virtual uint32_t limit_to_recv_rate(uint32_t rate, int32_t& code, std::string& reason);
    virtual uint32_t limit_max_rate(uint32_t lost, uint32_t interval, uint32_t rate, int32_t state,
                                    int32_t& code, std::string& reason);

    uint32_t stable_rate() const { return m_stable_rate; }
    int32_t cstat() const { return m_cstat; }

  protected:
    bool recent_change(int64_t now) const;

    int64_t m_last_rate_change_time = 0;
    uint32_t m_rtt_at_rate_change = 400;
    int64_t m_video_start_time = 0;
    uint32_t m_stable_rate;
    uint32_t m_max_peer_recv = 0;
    int32_t m_cstat = 0;
    int32_t m_prev_cstat = 0;
    int32_t m_rate_trend = 0;
};

}  // namespace zindrok::qos
