#include "client_core/session/xmpp/call/pushed_call_age.h"

namespace vemba {

bool pushed_call_age::too_old_at(int32_t login_server_time) const {
    if (push_server_time_ == kUnknownTime || login_server_time == kUnknownTime) return false;
    // Widened: the difference of two int32 times can overflow int32.
    return static_cast<int64_t>(login_server_time) - push_server_time_ > kMaxPushAgeSeconds;
}

}  // namespace vemba
