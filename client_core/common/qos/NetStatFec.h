// The share of the video bit rate given to FEC, from the recent random loss
// of the received video.
#pragma once

#include <cstdint>

#include "client_core/common/qos/StreamStat.h"

namespace zindrok::qos {

class NetStatFec {
  public:
    // The share (percent) of `bits_per_second` for FEC; 0 without the video
    // stream we send.
    uint32_t calc_fec_ratio(uint32_t bits_per_second, const StreamStat* video_send);
    void set_fec_enabled(bool enabled) { m_fec_enabled = enabled; }
    bool fec_enabled() const { return m_fec_enabled; }
    uint32_t fec_ratio() const { return m_fec_ratio; }

  private:
    bool m_fec_enabled = true;
    uint32_t m_avg_lost_ratio = 0;
    uint32_t m_fec_ratio = 0;
};

}  // namespace zindrok::qos
