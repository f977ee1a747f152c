#include "client_core/session/xmpp/call/states/vemba_p2p_state_machine.h"

namespace vemba {

namespace {
using A = vemba_session_action;
constexpr int32_t kRelaySettingsTimeoutMs = 10000;
constexpr int32_t kCandidatesTimeoutMs = 8000;
}  // namespace

// ---- defaults of the family ----

p2p_state::p2p_state(int32_t id, vemba_p2p_state_machine& machine, int32_t timeout_ms)
    : vemba_call_state_in(id, machine, true, timeout_ms) {}

#define VEMBA_NOT_HANDLED(event) \
    void p2p_state::event() { log_not_handled("vemba::p2p_state::" #event); }
VEMBA_NOT_HANDLED(event_p2p_cands_succ)
VEMBA_NOT_HANDLED(event_p2p_cands_fail)
VEMBA_NOT_HANDLED(event_p2p_cands_udp_fail)
VEMBA_NOT_HANDLED(event_user_make_call)
VEMBA_NOT_HANDLED(event_xmpp_stanza_dynamic_conf_reply)
VEMBA_NOT_HANDLED(event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked)
VEMBA_NOT_HANDLED(event_xmpp_stanza_turn_server_reply)
VEMBA_NOT_HANDLED(event_xmpp_stanza_turn_server_reply_and_udp_blocked)
#undef VEMBA_NOT_HANDLED

// ---- 28: start ----

p2p_state_start::p2p_state_start(vemba_p2p_state_machine& machine)
    : p2p_state(28, machine, kNoTimeout) {}

void p2p_state_start::event_user_make_call() {
    transition<p2p_state_dyn_conf_req_sent>(
        "vemba::p2p_state_start::event_user_make_call",
        {machine().request_turn_only() ? &A::action_xmpp_stanza_send_get_turn_server_request
                                       : &A::action_xmpp_stanza_send_dynamic_conf_request});
}

// ---- 29: waiting for the relay settings ----

p2p_state_dyn_conf_req_sent::p2p_state_dyn_conf_req_sent(vemba_p2p_state_machine& machine)
    : p2p_state(29, machine, kRelaySettingsTimeoutMs) {}

void p2p_state_dyn_conf_req_sent::event_state_timeout() {
    give_up<p2p_state_start>("vemba::p2p_state_dyn_conf_req_sent::event_state_timeout",
                             &A::action_caller_ui_call_error_dyn_conf_timeout);
}

void p2p_state_dyn_conf_req_sent::event_xmpp_stanza_dynamic_conf_reply() {
    transition<p2p_state_cands_req_sent>(
        "vemba::p2p_state_dyn_conf_req_sent::event_xmpp_stanza_dynamic_conf_reply",
        {&A::action_p2p_get_candidates});
}

void p2p_state_dyn_conf_req_sent::event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked() {
    transition<p2p_state_cands_tcp_req_sent>(
        "vemba::p2p_state_dyn_conf_req_sent::event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked",
        {&A::action_p2p_get_tcp_candidates});
}

void p2p_state_dyn_conf_req_sent::event_xmpp_stanza_turn_server_reply() {
    log_handle_event("vemba::p2p_state_dyn_conf_req_sent::event_xmpp_stanza_turn_server_reply");
    event_xmpp_stanza_dynamic_conf_reply();
}

void p2p_state_dyn_conf_req_sent::event_xmpp_stanza_turn_server_reply_and_udp_blocked() {
    log_handle_event(
        "vemba::p2p_state_dyn_conf_req_sent::event_xmpp_stanza_turn_server_reply_and_udp_blocked");
    event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked();
}

// ---- 30: gathering over UDP ----

p2p_state_cands_req_sent::p2p_state_cands_req_sent(vemba_p2p_state_machine& machine)
    : p2p_state(30, machine, kCandidatesTimeoutMs) {}

void p2p_state_cands_req_sent::event_state_timeout() {
    transition<p2p_state_cands_tcp_req_sent>("vemba::p2p_state_cands_req_sent::event_state_timeout",
                                             {&A::action_p2p_get_tcp_candidates});
}

void p2p_state_cands_req_sent::event_p2p_cands_succ() {
    transition<p2p_state_cands_ready>("vemba::p2p_state_cands_req_sent::event_p2p_cands_succ", {});
}

void p2p_state_cands_req_sent::event_p2p_cands_fail() {
    give_up<p2p_state_start>("vemba::p2p_state_cands_req_sent::event_p2p_cands_fail",
                             &A::action_ui_call_error_p2p_cand_fail);
}

void p2p_state_cands_req_sent::event_p2p_cands_udp_fail() {
    transition<p2p_state_cands_tcp_req_sent>(
        "vemba::p2p_state_cands_req_sent::event_p2p_cands_udp_fail",
        {&A::action_p2p_get_tcp_candidates});
}

// ---- 31: gathering over TCP ----

p2p_state_cands_tcp_req_sent::p2p_state_cands_tcp_req_sent(vemba_p2p_state_machine& machine)
    : p2p_state(31, machine, kCandidatesTimeoutMs) {}

void p2p_state_cands_tcp_req_sent::event_state_timeout() {
    log_handle_event("vemba::p2p_state_cands_tcp_req_sent::event_state_timeout");
    event_p2p_cands_fail();
}

void p2p_state_cands_tcp_req_sent::event_p2p_cands_succ() {
    transition<p2p_state_cands_ready>("vemba::p2p_state_cands_tcp_req_sent::event_p2p_cands_succ",
                                      {});
}

void p2p_state_cands_tcp_req_sent::event_p2p_cands_fail() {
    give_up<p2p_state_start>("vemba::p2p_state_cands_tcp_req_sent::event_p2p_cands_fail",
                             &A::action_ui_call_error_p2p_cand_fail);
}

void p2p_state_cands_tcp_req_sent::event_p2p_cands_udp_fail() {
    log_handle_event("vemba::p2p_state_cands_tcp_req_sent::event_p2p_cands_udp_fail");
    event_p2p_cands_fail();
}

// ---- 32: ready ----

p2p_state_cands_ready::p2p_state_cands_ready(vemba_p2p_state_machine& machine)
    : p2p_state(kP2pStateCandsReadyId, machine, kNoTimeout) {}

// ---- the machine ----

vemba_p2p_state_machine::vemba_p2p_state_machine(std::shared_ptr<MessageJingleThread> thread,
                                                 std::weak_ptr<vemba_session_action> target,
                                                 CALL_ROLE role, bool request_turn_only)
    : vemba_call_state_machine("P2P", std::move(thread), std::move(target)),
      role_(role),
      request_turn_only_(request_turn_only) {}

std::shared_ptr<vemba_p2p_state_machine> vemba_p2p_state_machine::create(
    std::shared_ptr<MessageJingleThread> thread,
    const std::shared_ptr<vemba_session_action>& target, CALL_ROLE role, bool request_turn_only) {
    auto machine = std::make_shared<vemba_p2p_state_machine>(std::move(thread), target, role,
                                                             request_turn_only);
    machine->start();
    return machine;
}

void vemba_p2p_state_machine::set_state(std::shared_ptr<p2p_state> next) {
    change_state(std::move(next));
}

void vemba_p2p_state_machine::start() {
    set_state(std::make_shared<p2p_state_start>(*this));
    deliver(&p2p_state::event_user_make_call);
}

void vemba_p2p_state_machine::stop() { clear_state(); }

void vemba_p2p_state_machine::event_xmpp_stanza_dynamic_conf_reply() {
    deliver(&p2p_state::event_xmpp_stanza_dynamic_conf_reply);
}
void vemba_p2p_state_machine::event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked() {
    deliver(&p2p_state::event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked);
}
void vemba_p2p_state_machine::event_xmpp_stanza_turn_server_reply() {
    deliver(&p2p_state::event_xmpp_stanza_turn_server_reply);
}
void vemba_p2p_state_machine::event_xmpp_stanza_turn_server_reply_and_udp_blocked() {
    deliver(&p2p_state::event_xmpp_stanza_turn_server_reply_and_udp_blocked);
}

}  // namespace vemba
