// The share of the video bit rate given to FEC, from the recent random loss
// of the received video.
#pragma once

#include <cstdint>

#include "client_core/common/qos/NetStatStreams.h"

namespace zindrok::qos {

class NetStatFec : public NetStatStreams {
  public:
    virtual uint32_t calc_fec_ratio(uint32_t bits_per_second);
    void set_fec_enabled(bool enabled) { m_fec_enabled = enabled; }

  protected:
    bool m_fec_enabled = true;
    uint32_t m_avg_lost_ratio = 0;
    uint32_t m_fec_ratio = 0;
};

}  // namespace zindrok::qos
