#include "client_core/session/xmpp/call/current_call_id.h"

namespace vemba {

const std::string& current_call_id::start_new() {
    id_ = generator_.next();
    return id_;
}

}  // namespace vemba
