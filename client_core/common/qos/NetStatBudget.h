// The send budget of the rate controller's 20 ms cycle: the bytes the
// current rate allows for media and FEC, and whether audio is dropped.
#pragma once

#include <cstdint>

#include "client_core/common/qos/NetStatRate.h"

namespace zindrok::qos {

class NetStatBudget : public NetStatRate {
  public:
    virtual void get_send_bytes(int32_t& bytes_left, bool& drop_audio, int32_t& bytes_fec);
    virtual void update_drop_audio();

  protected:
    bool m_drop_audio = false;
};

}  // namespace zindrok::qos
