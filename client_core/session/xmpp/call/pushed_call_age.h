// When the server sent the push of a call the user accepted from outside the
// app, so that the login that follows can tell whether the push is too old
// for the call still to be taken. Set by the push, forgotten at the end of
// the call.
//
// Thread: the owner's (the call-session manager's processor thread).
#pragma once

#include <cstdint>

namespace vemba {

class pushed_call_age {
  public:
    // Server times are in seconds; this one stands for "not known".
    static constexpr int32_t kUnknownTime = -1;
    // A push older than this at login is not taken.
    static constexpr int32_t kMaxPushAgeSeconds = 60;

    void record_push(int32_t push_server_time) { push_server_time_ = push_server_time; }
    void clear() { push_server_time_ = kUnknownTime; }
    int32_t push_server_time() const { return push_server_time_; }

    // True only when both times are known and the push is more than
    // kMaxPushAgeSeconds older than `login_server_time`.
    bool too_old_at(int32_t login_server_time) const;

  private:
    int32_t push_server_time_ = kUnknownTime;
};

}  // namespace vemba
