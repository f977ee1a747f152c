// Test helper: holds the session manager's incoming call in progress (busy,
// without a time-out) or idle, so code that asks whether a call is under way
// can be tested without setting up a call. Call on the processor thread.
#pragma once

#include <memory>

#include "client_core/session/xmpp/call/states/vemba_callee_state_machine.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"

namespace vemba::testing {

// False when the manager has no incoming-call session to hold.
inline bool hold_callee_in_call(const std::shared_ptr<vemba_session_manager>& manager,
                                bool in_call) {
    std::shared_ptr<vemba_call_session> session = manager ? manager->get_call_session() : nullptr;
    std::shared_ptr<vemba_call_state_machine> machine =
        session ? session->get_state_machine() : nullptr;
    if (!machine) return false;
    if (in_call) {
        machine->change_state(std::make_shared<callee_state_call_in_progress>(*machine));
    } else {
        machine->change_state(std::make_shared<callee_state_jabber_connected>(*machine));
    }
    return true;
}

}  // namespace vemba::testing
