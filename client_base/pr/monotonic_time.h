// Wall time that never goes back.
#pragma once

#include <cstdint>

namespace zindrok::pr {

// Milliseconds since 1970 of the wall clock (time_val::now), never below the
// last value read by any thread of the process: when the wall clock is set
// back, readings stay at the last value until the wall clock passes it again.
// For time-outs and timers use steady_ms() (clock.h), which does not stall.
class monotonic_time {
  public:
    // Reads the clock at once.
    monotonic_time();

    void update();
    uint64_t value() const { return value_; }

    // Prepares the clock source; called by initialize().
    static void init_sys_info();

  private:
    uint64_t value_ = 0;
};

}  // namespace zindrok::pr
