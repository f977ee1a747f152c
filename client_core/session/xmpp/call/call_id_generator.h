// Call ids and session ids: decimal texts from the monotonic clock in 200 ms
// ticks (modulo 1000000), kept strictly increasing while the clock stays near
// the last id. Used only on the XMPP session processor thread.
#pragma once

#include <cstdint>
#include <string>

namespace vemba {

class call_id_generator {
  public:
    static constexpr int64_t kTickMs = 200;
    static constexpr int32_t kTickRange = 1000000;
    // A tick this far from the last id (either way) is taken as it is.
    static constexpr int32_t kFarApart = 1000;

    // A new id from the process clock; updates the current and last id.
    std::string next();
    // The same rule for a given tick value (0..999999).
    std::string next_from_tick(int32_t tick);

    int32_t current() const { return current_; }
    int32_t last() const { return last_; }
    void reset() { last_ = 0; }

  private:
    int32_t current_ = 0;
    int32_t last_ = 0;
};

}  // namespace vemba
