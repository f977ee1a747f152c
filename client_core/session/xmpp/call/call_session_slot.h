// The session of the current incoming call, or the one kept ready for the
// next: made at the manager's start and again when a call needs one, handed
// over for its reset when a call ends.
//
// Thread: the owner's (the call-session manager's processor thread).
#pragma once

#include <memory>
#include <utility>

namespace vemba {

class vemba_call_session;
class vemba_callee_session;

class call_session_slot {
  public:
    const std::shared_ptr<vemba_call_session>& get() const { return session_; }
    // True when a session is held and its call is under way.
    bool in_call() const;
    // The session held as a callee's; null when none is held or it is not one.
    std::shared_ptr<vemba_callee_session> callee() const;
    void set(std::shared_ptr<vemba_call_session> session) { session_ = std::move(session); }
    // Hands the session over; none is held afterwards.
    std::shared_ptr<vemba_call_session> take() { return std::move(session_); }

  private:
    std::shared_ptr<vemba_call_session> session_;
};

}  // namespace vemba
