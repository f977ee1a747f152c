// The current send rate and the time the bytes already sent occupy the path
// at that rate.
#pragma once

#include <cstdint>

#include "client_core/common/qos/NetStatFeedback.h"

namespace zindrok::qos {

class NetStatPacing : public NetStatFeedback {
  public:
    NetStatPacing();

    virtual void on_bytes_sent(uint32_t bytes);
    // 0 keeps the current rate (it divides).
    void set_rate(uint32_t bytes_per_second);
    uint32_t cur_rate() const { return m_cur_rate; }

  protected:
    uint32_t m_cur_rate;
    int64_t m_occupied_time;
};

}  // namespace zindrok::qos
