// The two clock readings that measure a call (when it started, when it was
// established) and the call log entry they make at its end.
//
// Thread: the owner's (the call-session manager's processor thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vemba {

class vemba_call_session;

class call_clock {
  public:
    void on_call_started();
    void start_call_timer();
    // Writes the call log entry of `session`'s call `call_id` (nothing
    // without either) and stops the timer.
    void end_call_timer(const std::string& call_id,
                        const std::shared_ptr<vemba_call_session>& session);

    int64_t call_start_time() const { return call_start_time_; }
    int64_t call_timer_start() const { return call_timer_start_; }

  private:
    int64_t call_start_time_ = 0;   // seconds since 1970
    int64_t call_timer_start_ = 0;  // seconds since 1970; 0 while not established
};

}  // namespace vemba
