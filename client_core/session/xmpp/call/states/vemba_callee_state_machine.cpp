#include "client_core/session/xmpp/call/states/vemba_callee_state_machine.h"

#include <utility>

namespace vemba {

namespace {
using A = vemba_session_action;
constexpr int32_t kConnectingTimeoutMs = 15000;
constexpr int32_t kInitiateTimeoutMs = 15000;
constexpr int32_t kDynConfTimeoutMs = 10000;
constexpr int32_t kRingingTimeoutMs = 70000;
constexpr int32_t kNegotiationTimeoutMs = 15000;

bool candidates_ready(const p2p_state_ptr& p2p_state) {
    return p2p_state && p2p_state->id() == kP2pStateCandsReadyId;
}
}  // namespace

// ---- defaults of the family ----

#define VEMBA_NOT_HANDLED(event) \
    void callee_session_state::event() { log_not_handled("vemba::callee_session_state::" #event); }
VEMBA_NOT_HANDLED(event_jabber_server_connected)
VEMBA_NOT_HANDLED(event_jabber_server_disconnected)
VEMBA_NOT_HANDLED(event_push_notification_received_user_accepted)
VEMBA_NOT_HANDLED(event_push_notification_received)
VEMBA_NOT_HANDLED(event_user_accept_call)
VEMBA_NOT_HANDLED(event_xmpp_stanza_initiate_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_initiate_received_incompatible_version)
VEMBA_NOT_HANDLED(event_xmpp_stanza_initiate_received_with_rejected_call_id)
VEMBA_NOT_HANDLED(event_xmpp_stanza_terminate_with_accept_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_terminate_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_presence_unavail_received)
VEMBA_NOT_HANDLED(event_timeout_push_notification_received)
#undef VEMBA_NOT_HANDLED

void callee_session_state::event_user_accept_call(p2p_state_ptr) {
    log_not_handled("vemba::callee_session_state::event_user_accept_call");
}
void callee_session_state::event_xmpp_stanza_dynamic_conf_reply(p2p_state_ptr) {
    log_not_handled("vemba::callee_session_state::event_xmpp_stanza_dynamic_conf_reply");
}

// ---- 14: idle, connected ----

callee_state_jabber_connected::callee_state_jabber_connected(vemba_call_state_machine& machine)
    : callee_session_state(14, machine, false, kNoTimeout) {}

void callee_state_jabber_connected::event_jabber_server_disconnected() {
    transition<callee_state_jabber_disconnected>(
        "vemba::callee_state_jabber_connected::event_jabber_server_disconnected",
        {&A::action_jabber_server_disconnect});
}

void callee_state_jabber_connected::event_xmpp_stanza_initiate_received() {
    log_handle_event("vemba::callee_state_jabber_connected::event_xmpp_stanza_initiate_received");
    post_actions({&A::action_sound_ring, &A::action_lock_network, &A::action_stats_callee_start,
                  &A::action_callee_ui_call_received_and_ring});
    post_action(&A::action_start_p2p_state_machine, CALL_ROLE_DEFAULT, false);
    go_to<callee_state_initiate_received>();
}

void callee_state_jabber_connected::event_xmpp_stanza_initiate_received_incompatible_version() {
    log_handle_event(
        "vemba::callee_state_jabber_connected::"
        "event_xmpp_stanza_initiate_received_incompatible_version");
    post_actions({&A::action_callee_xmpp_stanza_send_reject, &A::action_cleanup_all});
}

// ---- 15: idle, not connected ----

callee_state_jabber_disconnected::callee_state_jabber_disconnected(
    vemba_call_state_machine& machine)
    : callee_session_state(15, machine, false, kNoTimeout) {}

void callee_state_jabber_disconnected::event_jabber_server_connected() {
    transition<callee_state_jabber_connected>(
        "vemba::callee_state_jabber_disconnected::event_jabber_server_connected",
        {&A::action_callee_xmpp_stanza_send_presence});
}

void callee_state_jabber_disconnected::event_push_notification_received_user_accepted() {
    transition<callee_state_jabber_connecting_user_accepted>(
        "vemba::callee_state_jabber_disconnected::event_push_notification_received_user_accepted",
        {&A::action_stats_callee_start, &A::action_callee_ui_incoming});
}

void callee_state_jabber_disconnected::event_push_notification_received() {
    transition<callee_state_jabber_connecting>(
        "vemba::callee_state_jabber_disconnected::event_push_notification_received",
        {&A::action_sound_ring, &A::action_stats_callee_start});
}

// ---- 17 and 16: connecting for a pushed call ----

callee_state_jabber_connecting_user_accepted::callee_state_jabber_connecting_user_accepted(
    vemba_call_state_machine& machine)
    : callee_state_jabber_connecting_user_accepted(17, machine) {}

callee_state_jabber_connecting_user_accepted::callee_state_jabber_connecting_user_accepted(
    int32_t id, vemba_call_state_machine& machine)
    : callee_session_state(id, machine, true, kConnectingTimeoutMs) {}

void callee_state_jabber_connecting_user_accepted::event_state_timeout() {
    give_up<callee_state_jabber_disconnected>(
        "vemba::callee_state_jabber_connecting_user_accepted::event_state_timeout",
        &A::action_callee_ui_call_error_jabber_connect_fail);
}

void callee_state_jabber_connecting_user_accepted::event_user_end_call() {
    transition<callee_state_jabber_connecting_call_ended>(
        "vemba::callee_state_jabber_connecting_user_accepted::event_user_end_call",
        {&A::action_cache_rejected_call, &A::action_ui_end_call, &A::action_ui_navigate_back});
}

void callee_state_jabber_connecting_user_accepted::event_jabber_server_connected() {
    log_handle_event(
        "vemba::callee_state_jabber_connecting_user_accepted::event_jabber_server_connected");
    post_action(&A::action_lock_network);
    post_action(&A::action_start_p2p_state_machine, CALL_ROLE_DEFAULT, true);
    post_action(&A::action_callee_xmpp_stanza_send_presence);
    state_transition_by_event_jabber_server_connected();
}

void callee_state_jabber_connecting_user_accepted::event_timeout_push_notification_received() {
    give_up<callee_state_jabber_connected>(
        "vemba::callee_state_jabber_connecting_user_accepted::"
        "event_timeout_push_notification_received",
        &A::action_callee_ui_call_error_timeout_push);
}

void callee_state_jabber_connecting_user_accepted::
    state_transition_by_event_jabber_server_connected() {
    transition<callee_state_presence_sent_user_accepted>(
        "vemba::callee_state_jabber_connecting_user_accepted::"
        "state_transition_by_event_jabber_server_connected",
        {});
}

callee_state_jabber_connecting::callee_state_jabber_connecting(vemba_call_state_machine& machine)
    : callee_state_jabber_connecting_user_accepted(16, machine) {}

void callee_state_jabber_connecting::event_user_accept_call() {
    transition<callee_state_jabber_connecting_user_accepted>(
        "vemba::callee_state_jabber_connecting::event_user_accept_call", {});
}

void callee_state_jabber_connecting::event_user_accept_call(p2p_state_ptr) {
    event_user_accept_call();
}

void callee_state_jabber_connecting::state_transition_by_event_jabber_server_connected() {
    transition<callee_state_presence_sent>(
        "vemba::callee_state_jabber_connecting::state_transition_by_event_jabber_server_connected",
        {});
}

// ---- 18: connecting after the user ended the call ----

callee_state_jabber_connecting_call_ended::callee_state_jabber_connecting_call_ended(
    vemba_call_state_machine& machine)
    : callee_session_state(18, machine, false, kConnectingTimeoutMs) {}

void callee_state_jabber_connecting_call_ended::event_state_timeout() {
    log_handle_event("vemba::callee_state_jabber_connecting_call_ended::event_state_timeout");
    event_jabber_server_disconnected();
}

void callee_state_jabber_connecting_call_ended::event_jabber_server_connected() {
    transition<callee_state_presence_sent_call_ended>(
        "vemba::callee_state_jabber_connecting_call_ended::event_jabber_server_connected",
        {&A::action_lock_network, &A::action_callee_xmpp_stanza_send_presence});
}

void callee_state_jabber_connecting_call_ended::event_jabber_server_disconnected() {
    transition<callee_state_jabber_disconnected>(
        "vemba::callee_state_jabber_connecting_call_ended::event_jabber_server_disconnected",
        {&A::action_cleanup_all});
}

void callee_state_jabber_connecting_call_ended::event_push_notification_received() {
    transition<callee_state_jabber_connecting>(
        "vemba::callee_state_jabber_connecting_call_ended::event_push_notification_received", {});
}

// ---- 20 and 19: presence sent, waiting for the initiate ----

callee_state_presence_sent_user_accepted::callee_state_presence_sent_user_accepted(
    vemba_call_state_machine& machine)
    : callee_state_presence_sent_user_accepted(20, machine) {}

callee_state_presence_sent_user_accepted::callee_state_presence_sent_user_accepted(
    int32_t id, vemba_call_state_machine& machine)
    : callee_session_state(id, machine, true, kInitiateTimeoutMs) {}

void callee_state_presence_sent_user_accepted::event_state_timeout() {
    give_up<callee_state_jabber_connected>(
        "vemba::callee_state_presence_sent_user_accepted::event_state_timeout",
        &A::action_callee_ui_call_missed);
}

void callee_state_presence_sent_user_accepted::event_user_end_call() {
    transition<callee_state_presence_sent_call_ended>(
        "vemba::callee_state_presence_sent_user_accepted::event_user_end_call",
        {&A::action_cache_rejected_call, &A::action_ui_end_call, &A::action_ui_navigate_back});
}

void callee_state_presence_sent_user_accepted::event_jabber_server_disconnected() {
    give_up<callee_state_jabber_disconnected>(
        "vemba::callee_state_presence_sent_user_accepted::event_jabber_server_disconnected",
        &A::action_callee_ui_call_error_jabber_disconnected);
}

void callee_state_presence_sent_user_accepted::event_xmpp_stanza_initiate_received() {
    log_handle_event(
        "vemba::callee_state_presence_sent_user_accepted::event_xmpp_stanza_initiate_received");
    post_action(&A::action_xmpp_stanza_send_dynamic_conf_request);
    state_transition_by_event_xmpp_stanza_initiate_received();
}

void callee_state_presence_sent_user_accepted::
    event_xmpp_stanza_initiate_received_incompatible_version() {
    give_up<callee_state_jabber_connected>(
        "vemba::callee_state_presence_sent_user_accepted::"
        "event_xmpp_stanza_initiate_received_incompatible_version",
        &A::action_callee_xmpp_stanza_send_reject);
}

void callee_state_presence_sent_user_accepted::
    state_transition_by_event_xmpp_stanza_initiate_received() {
    transition<callee_state_dyn_conf_req_sent_user_accepted>(
        "vemba::callee_state_presence_sent_user_accepted::"
        "state_transition_by_event_xmpp_stanza_initiate_received",
        {});
}

callee_state_presence_sent::callee_state_presence_sent(vemba_call_state_machine& machine)
    : callee_state_presence_sent_user_accepted(19, machine) {}

void callee_state_presence_sent::event_user_accept_call() {
    transition<callee_state_presence_sent_user_accepted>(
        "vemba::callee_state_presence_sent::event_user_accept_call", {});
}

void callee_state_presence_sent::event_user_accept_call(p2p_state_ptr) { event_user_accept_call(); }

void callee_state_presence_sent::state_transition_by_event_xmpp_stanza_initiate_received() {
    transition<callee_state_dyn_conf_req_sent>(
        "vemba::callee_state_presence_sent::state_transition_by_event_xmpp_stanza_initiate_"
        "received",
        {});
}

// ---- 21: presence sent after the user ended the call ----

callee_state_presence_sent_call_ended::callee_state_presence_sent_call_ended(
    vemba_call_state_machine& machine)
    : callee_session_state(21, machine, false, kInitiateTimeoutMs) {}

void callee_state_presence_sent_call_ended::event_state_timeout() {
    transition<callee_state_jabber_connected>(
        "vemba::callee_state_presence_sent_call_ended::event_state_timeout",
        {&A::action_cleanup_all});
}

void callee_state_presence_sent_call_ended::event_jabber_server_disconnected() {
    transition<callee_state_jabber_disconnected>(
        "vemba::callee_state_presence_sent_call_ended::event_jabber_server_disconnected",
        {&A::action_cleanup_all});
}

void callee_state_presence_sent_call_ended::event_xmpp_stanza_initiate_received() {
    log_handle_event(
        "vemba::callee_state_presence_sent_call_ended::event_xmpp_stanza_initiate_received");
    post_action(&A::action_callee_ui_call_received_and_ring);
    post_action(&A::action_start_p2p_state_machine, CALL_ROLE_DEFAULT, false);
    go_to<callee_state_initiate_received>();
}

void callee_state_presence_sent_call_ended::
    event_xmpp_stanza_initiate_received_incompatible_version() {
    give_up<callee_state_jabber_connected>(
        "vemba::callee_state_presence_sent_call_ended::"
        "event_xmpp_stanza_initiate_received_incompatible_version",
        &A::action_callee_xmpp_stanza_send_reject);
}

void callee_state_presence_sent_call_ended::
    event_xmpp_stanza_initiate_received_with_rejected_call_id() {
    give_up<callee_state_jabber_connected>(
        "vemba::callee_state_presence_sent_call_ended::"
        "event_xmpp_stanza_initiate_received_with_rejected_call_id",
        &A::action_callee_xmpp_stanza_send_reject);
}

// ---- 23 and 22: dynamic configuration requested ----

callee_state_dyn_conf_req_sent_user_accepted::callee_state_dyn_conf_req_sent_user_accepted(
    vemba_call_state_machine& machine)
    : callee_state_dyn_conf_req_sent_user_accepted(23, machine) {}

callee_state_dyn_conf_req_sent_user_accepted::callee_state_dyn_conf_req_sent_user_accepted(
    int32_t id, vemba_call_state_machine& machine)
    : callee_session_state(id, machine, true, kDynConfTimeoutMs) {}

void callee_state_dyn_conf_req_sent_user_accepted::event_state_timeout() {
    give_up<callee_state_jabber_connected>(
        "vemba::callee_state_dyn_conf_req_sent_user_accepted::event_state_timeout",
        &A::action_callee_ui_call_error_dyn_conf_timeout);
}

void callee_state_dyn_conf_req_sent_user_accepted::event_user_end_call() {
    hang_up<callee_state_jabber_connected>(
        "vemba::callee_state_dyn_conf_req_sent_user_accepted::event_user_end_call");
}

void callee_state_dyn_conf_req_sent_user_accepted::event_jabber_server_disconnected() {
    give_up<callee_state_jabber_disconnected>(
        "vemba::callee_state_dyn_conf_req_sent_user_accepted::event_jabber_server_disconnected",
        &A::action_callee_ui_call_error_jabber_disconnected);
}

void callee_state_dyn_conf_req_sent_user_accepted::
    event_xmpp_stanza_terminate_with_accept_received() {
    end_call<callee_state_jabber_connected>(
        "vemba::callee_state_dyn_conf_req_sent_user_accepted::"
        "event_xmpp_stanza_terminate_with_accept_received");
}

void callee_state_dyn_conf_req_sent_user_accepted::event_xmpp_stanza_terminate_received() {
    give_up<callee_state_jabber_connected>(
        "vemba::callee_state_dyn_conf_req_sent_user_accepted::"
        "event_xmpp_stanza_terminate_received",
        &A::action_callee_ui_call_missed);
}

void callee_state_dyn_conf_req_sent_user_accepted::event_xmpp_stanza_dynamic_conf_reply(
    p2p_state_ptr p2p_state) {
    log_handle_event(
        "vemba::callee_state_dyn_conf_req_sent_user_accepted::"
        "event_xmpp_stanza_dynamic_conf_reply");
    if (candidates_ready(p2p_state)) {
        post_actions({&A::action_p2p_start_negotiation, &A::action_callee_xmpp_stanza_send_accept,
                      &A::action_callee_ui_connecting});
        go_to<callee_state_p2p_negotiating>();
    } else {
        go_to<callee_state_waiting_p2p_cands>();
    }
}

callee_state_dyn_conf_req_sent::callee_state_dyn_conf_req_sent(vemba_call_state_machine& machine)
    : callee_state_dyn_conf_req_sent_user_accepted(22, machine) {}

void callee_state_dyn_conf_req_sent::event_xmpp_stanza_dynamic_conf_reply(p2p_state_ptr) {
    transition<callee_state_initiate_received>(
        "vemba::callee_state_dyn_conf_req_sent::event_xmpp_stanza_dynamic_conf_reply",
        {&A::action_callee_ui_call_received_and_ring});
}

void callee_state_dyn_conf_req_sent::event_user_accept_call() {
    transition<callee_state_dyn_conf_req_sent_user_accepted>(
        "vemba::callee_state_dyn_conf_req_sent::event_user_accept_call", {});
}

void callee_state_dyn_conf_req_sent::event_user_accept_call(p2p_state_ptr) {
    event_user_accept_call();
}

// ---- 24: ringing ----

callee_state_initiate_received::callee_state_initiate_received(vemba_call_state_machine& machine)
    : callee_session_state(24, machine, true, kRingingTimeoutMs) {}

void callee_state_initiate_received::event_state_timeout() {
    give_up<callee_state_jabber_connected>(
        "vemba::callee_state_initiate_received::event_state_timeout",
        &A::action_callee_ui_call_missed);
}

void callee_state_initiate_received::event_user_end_call() {
    transition<callee_state_jabber_connected>(
        "vemba::callee_state_initiate_received::event_user_end_call",
        {&A::action_callee_xmpp_stanza_send_reject, &A::action_ui_end_call,
         &A::action_cleanup_all});
}

void callee_state_initiate_received::event_jabber_server_disconnected() {
    give_up<callee_state_jabber_disconnected>(
        "vemba::callee_state_initiate_received::event_jabber_server_disconnected",
        &A::action_callee_ui_call_error_jabber_disconnected);
}

void callee_state_initiate_received::event_user_accept_call(p2p_state_ptr p2p_state) {
    log_handle_event("vemba::callee_state_initiate_received::event_user_accept_call");
    post_action(&A::action_sound_idle);
    if (candidates_ready(p2p_state)) {
        post_actions({&A::action_p2p_start_negotiation, &A::action_callee_xmpp_stanza_send_accept});
        go_to<callee_state_p2p_negotiating>();
    } else {
        go_to<callee_state_waiting_p2p_cands>();
    }
}

void callee_state_initiate_received::event_xmpp_stanza_terminate_with_accept_received() {
    end_call<callee_state_jabber_connected>(
        "vemba::callee_state_initiate_received::event_xmpp_stanza_terminate_with_accept_received");
}

void callee_state_initiate_received::event_xmpp_stanza_terminate_received() {
    give_up<callee_state_jabber_connected>(
        "vemba::callee_state_initiate_received::event_xmpp_stanza_terminate_received",
        &A::action_callee_ui_call_missed);
}

void callee_state_initiate_received::event_xmpp_stanza_presence_unavail_received() {
    give_up<callee_state_jabber_connected>(
        "vemba::callee_state_initiate_received::event_xmpp_stanza_presence_unavail_received",
        &A::action_callee_ui_call_error_presence_unavail);
}

// ---- 25: accepted, waiting for the local candidates ----

callee_state_waiting_p2p_cands::callee_state_waiting_p2p_cands(vemba_call_state_machine& machine)
    : callee_session_state(25, machine, true, kNoTimeout) {}

void callee_state_waiting_p2p_cands::event_user_end_call() {
    hang_up<callee_state_jabber_connected>(
        "vemba::callee_state_waiting_p2p_cands::event_user_end_call");
}

void callee_state_waiting_p2p_cands::event_p2p_cands_succ() {
    transition<callee_state_p2p_negotiating>(
        "vemba::callee_state_waiting_p2p_cands::event_p2p_cands_succ",
        {&A::action_p2p_start_negotiation, &A::action_callee_xmpp_stanza_send_accept,
         &A::action_callee_ui_connecting});
}

void callee_state_waiting_p2p_cands::event_jabber_server_disconnected() {
    give_up<callee_state_jabber_disconnected>(
        "vemba::callee_state_waiting_p2p_cands::event_jabber_server_disconnected",
        &A::action_callee_ui_call_error_jabber_disconnected);
}

void callee_state_waiting_p2p_cands::event_xmpp_stanza_terminate_with_accept_received() {
    log_handle_event(
        "vemba::callee_state_waiting_p2p_cands::event_xmpp_stanza_terminate_with_accept_received");
    event_xmpp_stanza_terminate_received();
}

void callee_state_waiting_p2p_cands::event_xmpp_stanza_terminate_received() {
    end_call<callee_state_jabber_connected>(
        "vemba::callee_state_waiting_p2p_cands::event_xmpp_stanza_terminate_received");
}

// ---- 26: negotiating the media channel ----

callee_state_p2p_negotiating::callee_state_p2p_negotiating(vemba_call_state_machine& machine)
    : callee_session_state(26, machine, true, kNegotiationTimeoutMs) {}

void callee_state_p2p_negotiating::event_state_timeout() {
    log_handle_event("vemba::callee_state_p2p_negotiating::event_state_timeout");
    event_p2p_negotiation_fail();
}

void callee_state_p2p_negotiating::event_user_end_call() {
    hang_up<callee_state_jabber_connected>(
        "vemba::callee_state_p2p_negotiating::event_user_end_call");
}

void callee_state_p2p_negotiating::event_p2p_negotiation_succ() {
    start_call<callee_state_call_in_progress>(
        "vemba::callee_state_p2p_negotiating::event_p2p_negotiation_succ");
}

void callee_state_p2p_negotiating::event_p2p_negotiation_fail() {
    fail_negotiation<callee_state_jabber_connected>(
        "vemba::callee_state_p2p_negotiating::event_p2p_negotiation_fail");
}

void callee_state_p2p_negotiating::event_jabber_server_disconnected() {
    give_up<callee_state_jabber_disconnected>(
        "vemba::callee_state_p2p_negotiating::event_jabber_server_disconnected",
        &A::action_callee_ui_call_error_jabber_disconnected);
}

void callee_state_p2p_negotiating::event_xmpp_stanza_terminate_with_accept_received() {
    log_handle_event(
        "vemba::callee_state_p2p_negotiating::event_xmpp_stanza_terminate_with_accept_received");
    event_xmpp_stanza_terminate_received();
}

void callee_state_p2p_negotiating::event_xmpp_stanza_terminate_received() {
    end_call<callee_state_jabber_connected>(
        "vemba::callee_state_p2p_negotiating::event_xmpp_stanza_terminate_received");
}

// ---- 27: call in progress ----

callee_state_call_in_progress::callee_state_call_in_progress(vemba_call_state_machine& machine)
    : callee_session_state(27, machine, true, kNoTimeout) {}

void callee_state_call_in_progress::event_user_end_call() {
    hang_up<callee_state_jabber_connected>(
        "vemba::callee_state_call_in_progress::event_user_end_call");
}

void callee_state_call_in_progress::event_jabber_server_disconnected() {
    give_up<callee_state_jabber_disconnected>(
        "vemba::callee_state_call_in_progress::event_jabber_server_disconnected",
        &A::action_callee_ui_call_error_jabber_disconnected);
}

void callee_state_call_in_progress::event_xmpp_stanza_terminate_with_accept_received() {
    log_handle_event(
        "vemba::callee_state_call_in_progress::event_xmpp_stanza_terminate_with_accept_received");
    event_xmpp_stanza_terminate_received();
}

void callee_state_call_in_progress::event_xmpp_stanza_terminate_received() {
    end_call<callee_state_jabber_connected>(
        "vemba::callee_state_call_in_progress::event_xmpp_stanza_terminate_received");
}

// ---- the machine ----

std::shared_ptr<vemba_callee_state_machine> vemba_callee_state_machine::create(
    std::shared_ptr<MessageJingleThread> thread,
    const std::shared_ptr<vemba_session_action>& target, bool disconnected) {
    auto machine = std::make_shared<vemba_callee_state_machine>(std::move(thread), target);
    machine->start(disconnected);
    return machine;
}

void vemba_callee_state_machine::start(bool disconnected) {
    if (disconnected) {
        change_state(std::make_shared<callee_state_jabber_disconnected>(*this));
    } else {
        change_state(std::make_shared<callee_state_jabber_connected>(*this));
    }
}

namespace {
using S = callee_session_state;
using plain_event = void (S::*)();
using p2p_event = void (S::*)(p2p_state_ptr);
}  // namespace

void vemba_callee_state_machine::event_jabber_server_connected() {
    deliver(&S::event_jabber_server_connected);
}
void vemba_callee_state_machine::event_jabber_server_disconnected() {
    deliver(&S::event_jabber_server_disconnected);
}
void vemba_callee_state_machine::event_push_notification_received_user_accepted() {
    deliver(&S::event_push_notification_received_user_accepted);
}
void vemba_callee_state_machine::event_push_notification_received() {
    deliver(&S::event_push_notification_received);
}
void vemba_callee_state_machine::event_user_accept_call() {
    deliver(static_cast<plain_event>(&S::event_user_accept_call));
}
void vemba_callee_state_machine::event_user_accept_call(p2p_state_ptr p2p_state) {
    deliver(static_cast<p2p_event>(&S::event_user_accept_call), std::move(p2p_state));
}
void vemba_callee_state_machine::event_xmpp_stanza_initiate_received() {
    deliver(&S::event_xmpp_stanza_initiate_received);
}
void vemba_callee_state_machine::event_xmpp_stanza_initiate_received_incompatible_version() {
    deliver(&S::event_xmpp_stanza_initiate_received_incompatible_version);
}
void vemba_callee_state_machine::event_xmpp_stanza_initiate_received_with_rejected_call_id() {
    deliver(&S::event_xmpp_stanza_initiate_received_with_rejected_call_id);
}
void vemba_callee_state_machine::event_xmpp_stanza_terminate_with_accept_received() {
    deliver(&S::event_xmpp_stanza_terminate_with_accept_received);
}
void vemba_callee_state_machine::event_xmpp_stanza_terminate_received() {
    deliver(&S::event_xmpp_stanza_terminate_received);
}
void vemba_callee_state_machine::event_xmpp_stanza_presence_unavail_received() {
    deliver(&S::event_xmpp_stanza_presence_unavail_received);
}
void vemba_callee_state_machine::event_xmpp_stanza_dynamic_conf_reply(p2p_state_ptr p2p_state) {
    deliver(&S::event_xmpp_stanza_dynamic_conf_reply, std::move(p2p_state));
}
void vemba_callee_state_machine::event_timeout_push_notification_received() {
    deliver(&S::event_timeout_push_notification_received);
}

}  // namespace vemba
