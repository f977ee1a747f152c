// The send budget of the rate controller's 20 ms cycle: the bytes the
// current rate allows for media and FEC, and whether audio is dropped.
#pragma once

#include <cstdint>

#include "client_core/common/qos/NetStatRate.h"
#include "client_core/common/qos/NetStatTuning.h"

namespace zindrok::qos {

// What the budget reads besides the path.
struct BudgetInputs {
    uint32_t base_rtt = 0;
    int32_t cstat = 0;
    int64_t occupied_time = 0;
    // A video stream is sent: without one the tuning may leave audio calls
    // uncontrolled.
    bool video_send = false;
};

class NetStatBudget {
  public:
    explicit NetStatBudget(const NetStatTuning& tuning) : m_tuning(tuning) {}

    void get_send_bytes(const PathReading& path, const BudgetInputs& in, int32_t& bytes_left,
                        bool& drop_audio, int32_t& bytes_fec) const;
    void update_drop_audio(uint32_t rtt, uint32_t base_rtt, int32_t send_delay);

  private:
    const NetStatTuning& m_tuning;
    bool m_drop_audio = false;
};

}  // namespace zindrok::qos
