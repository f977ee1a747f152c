#include "client_core/session/xmpp/call/call_session_slot.h"

#include "client_core/session/xmpp/call/vemba_call_session.h"

namespace vemba {

bool call_session_slot::in_call() const { return session_ && session_->is_in_call(); }

std::shared_ptr<vemba_callee_session> call_session_slot::callee() const {
    return std::dynamic_pointer_cast<vemba_callee_session>(session_);
}

}  // namespace vemba
