#include "include/vemba/vemba_call_state.h"

#include <string>

#include "client_base/log/vemba_log.h"
#include "stack/loop/thread_checker.h"

namespace vemba {

namespace {
constexpr const char* kStateNames[] = {
    "CALLER_SESSION_STATE_START",                    // 0
    "CALLER_SESSION_MANAGER_STATE_START",            // 1
    "CALLER_STATE_JABBER_CONNECTED",                 // 2
    "CALLER_STATE_JABBER_DISCONNECTED",              // 3
    "CALLER_STATE_JABBER_CONNECTING",                // 4
    "CALLER_STATE_CONTACT_FILTER_REQ_SENT",          // 5
    "CALLER_STATE_CALLING",                          // 6
    "CALLER_STATE_ESTABLISHED",                      // 7
    "CALLER_STATE_PUSH_NOTIFICATION_SENT",           // 8
    "CALLER_STATE_INITIATE_SENT",                    // 9
    "CALLER_STATE_WAITING_P2P_CANDS",                // 10
    "CALLER_STATE_P2P_NEGOTIATING",                  // 11
    "CALLER_STATE_CALL_IN_PROGRESS",                 // 12
    "CALLEE_STATE_START",                            // 13
    "CALLEE_STATE_JABBER_CONNECTED",                 // 14
    "CALLEE_STATE_JABBER_DISCONNECTED",              // 15
    "CALLEE_STATE_JABBER_CONNECTING",                // 16
    "CALLEE_STATE_JABBER_CONNECTING_USER_ACCEPTED",  // 17
    "CALLEE_STATE_JABBER_CONNECTING_CALL_ENDED",     // 18
    "CALLEE_STATE_PRESENCE_SENT",                    // 19
    "CALLEE_STATE_PRESENCE_SENT_USER_ACCEPTED",      // 20
    "CALLEE_STATE_PRESENCE_SENT_CALL_ENDED",         // 21
    "CALLEE_STATE_DYN_CONF_REQ_SENT",                // 22
    "CALLEE_STATE_DYN_CONF_REQ_SENT_USER_ACCEPTED",  // 23
    "CALLEE_STATE_INITIATE_RECEIVED",                // 24
    "CALLEE_STATE_WAITING_P2P_CANDS",                // 25
    "CALLEE_STATE_P2P_NEGOTIATING",                  // 26
    "CALLEE_STATE_CALL_IN_PROGRESS",                 // 27
    "P2P_STATE_START",                               // 28
    "P2P_STATE_DYN_CONF_REQ_SENT",                   // 29
    "P2P_STATE_CANDS_REQ_SENT",                      // 30
    "P2P_STATE_CANDS_TCP_REQ_SENT",                  // 31
    "P2P_STATE_CANDS_READY",                         // 32
};
constexpr uint32_t kNamedStates = sizeof kStateNames / sizeof kStateNames[0];
}  // namespace

const char* call_state_name(int32_t id) {
    // Compared unsigned, so negative ids are out of range too.
    return static_cast<uint32_t>(id) < kNamedStates ? kStateNames[id] : "CALL_STATE_INCORRECT";
}

vemba_call_state::vemba_call_state(int32_t id, vemba_call_state_machine& machine, bool busy,
                                   int32_t timeout_ms)
    : state(call_state_name(id), machine, timeout_ms),
      id_(id),
      busy_(busy),
      call_machine_(machine) {}

void vemba_call_state::event_user_end_call() { log_not_handled_shared("event_user_end_call"); }
void vemba_call_state::event_p2p_cands_succ() { log_not_handled_shared("event_p2p_cands_succ"); }
void vemba_call_state::event_p2p_cands_fail() { log_not_handled_shared("event_p2p_cands_fail"); }
// Not one of the events the families name: always logged as the base's.
void vemba_call_state::event_p2p_cands_udp_fail() {
    log_not_handled("vemba::vemba_call_state::event_p2p_cands_udp_fail");
}
void vemba_call_state::event_p2p_negotiation_succ() {
    log_not_handled_shared("event_p2p_negotiation_succ");
}
void vemba_call_state::event_p2p_negotiation_fail() {
    log_not_handled_shared("event_p2p_negotiation_fail");
}

void vemba_call_state::log_not_handled_shared(const char* event) const {
    log_not_handled((std::string(family()) + "::" + event).c_str());
}

void vemba_call_state::post_action(plain_action action) {
    VEMBA_DCHECK_THREAD(!thread() || thread()->isCurrentThread());
    std::shared_ptr<vemba_session_action> target = this->target().lock();
    if (!target || !thread()) {
        ZK_LOG_WARN(call_state, "State %s: action dropped, its session is gone", name());
        return;
    }
    thread()->post([target = std::move(target), action] { ((*target).*action)(); });
}

void vemba_call_state::post_action(role_action action, CALL_ROLE role, bool flag) {
    VEMBA_DCHECK_THREAD(!thread() || thread()->isCurrentThread());
    std::shared_ptr<vemba_session_action> target = this->target().lock();
    if (!target || !thread()) {
        ZK_LOG_WARN(call_state, "State %s: action dropped, its session is gone", name());
        return;
    }
    thread()->post(
        [target = std::move(target), action, role, flag] { ((*target).*action)(role, flag); });
}

void vemba_call_state::post_actions(std::initializer_list<plain_action> actions) {
    for (plain_action action : actions) post_action(action);
}

void vemba_call_state::install(std::shared_ptr<vemba_call_state> next) {
    VEMBA_DCHECK_THREAD(!thread() || thread()->isCurrentThread());
    call_machine_.change_state(std::move(next));
}

}  // namespace vemba
