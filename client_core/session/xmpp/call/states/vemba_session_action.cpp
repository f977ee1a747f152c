#include "include/vemba/vemba_session_action.h"

#include "client_base/log/vemba_log.h"

namespace vemba {

void vemba_session_action::log_action(const char* qualified_name) const {
    ZK_LOG_INFO(call_state, "%s Action: %s", name_, qualified_name);
}

void vemba_session_action::log_not_implemented_action(const char* qualified_name) const {
    ZK_LOG_ERROR(call_state, "%s Action: %s NOT implemented !!!", name_, qualified_name);
}

#define VEMBA_DEFAULT_SESSION_ACTION(action)                                 \
    void vemba_session_action::action() {                                    \
        log_not_implemented_action("vemba::vemba_session_action::" #action); \
    }
VEMBA_PLAIN_SESSION_ACTIONS(VEMBA_DEFAULT_SESSION_ACTION)
#undef VEMBA_DEFAULT_SESSION_ACTION

void vemba_session_action::action_start_p2p_state_machine(CALL_ROLE, bool) {
    log_not_implemented_action("vemba::vemba_session_action::action_start_p2p_state_machine");
}

}  // namespace vemba
