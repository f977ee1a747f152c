#include "client_core/session/xmpp/call/states/vemba_caller_state_machine.h"

#include <string>
#include <utility>

namespace vemba {

namespace {
using A = vemba_session_action;
constexpr int32_t kPresenceTimeoutMs = 60000;
constexpr int32_t kAnswerTimeoutMs = 60000;
constexpr int32_t kNegotiationTimeoutMs = 15000;
// A device that reports itself unavailable is pushed again while the count is
// at most this.
constexpr int32_t kLastRetriedPushCount = 1;

// An empty P2P state counts as not ready.
bool candidates_ready(const std::shared_ptr<vemba_call_state>& p2p_state) {
    return p2p_state && p2p_state->id() == kP2pStateCandsReadyId;
}

std::string with_push_count(const char* handler, int32_t push_count) {
    return std::string(handler) + ", push sent times " + std::to_string(push_count);
}
}  // namespace

// ---- defaults of the family ----

#define VEMBA_NOT_HANDLED(event) \
    void caller_session_state::event() { log_not_handled("vemba::caller_session_state::" #event); }
VEMBA_NOT_HANDLED(event_jabber_server_connected)
VEMBA_NOT_HANDLED(event_jabber_server_disconnected)
VEMBA_NOT_HANDLED(event_user_make_call)
VEMBA_NOT_HANDLED(event_xmpp_stanza_contact_resolver_reply)
VEMBA_NOT_HANDLED(event_xmpp_stanza_accept_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_terminate_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_reject_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_presence_incompatible_version_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_presence_unavail_received)
VEMBA_NOT_HANDLED(event_multi_call_end_session)
VEMBA_NOT_HANDLED(event_multi_call_end_session_with_accept)
#undef VEMBA_NOT_HANDLED

void caller_session_state::event_xmpp_stanza_presence_received(std::shared_ptr<vemba_call_state>) {
    log_not_handled("vemba::caller_session_state::event_xmpp_stanza_presence_received");
}

// ---- 0: start, and every ended leg ----

caller_session_state_start::caller_session_state_start(vemba_call_state_machine& machine)
    : caller_session_state(0, machine, kNoTimeout) {}

void caller_session_state_start::event_xmpp_stanza_contact_resolver_reply() {
    transition<caller_state_push_notification_sent>(
        "vemba::caller_session_state_start::event_xmpp_stanza_contact_resolver_reply",
        {&A::action_caller_xmpp_stanza_send_push_notification}, 1);
}

// ---- the states that count pushes ----

void caller_state_counting_pushes::push_again_or_give_up(
    const char* handler, std::initializer_list<plain_action> push_actions) {
    const int32_t push_count = this->push_count();
    const std::string logged = with_push_count(handler, push_count);
    if (push_count <= kLastRetriedPushCount) {
        transition<caller_state_push_notification_sent>(logged.c_str(), push_actions,
                                                        push_count + 1);
    } else {
        transition<caller_session_state_start>(
            logged.c_str(),
            {&A::action_caller_ui_call_error_presence_unavail, &A::action_caller_cleanup_session});
    }
}

// ---- 8: push notification sent, waiting for the device's presence ----

caller_state_push_notification_sent::caller_state_push_notification_sent(
    vemba_call_state_machine& machine, int32_t push_count)
    : caller_state_counting_pushes(8, machine, kPresenceTimeoutMs, push_count) {}

void caller_state_push_notification_sent::event_xmpp_stanza_presence_received(
    std::shared_ptr<vemba_call_state> p2p_state) {
    log_handle_event(
        "vemba::caller_state_push_notification_sent::event_xmpp_stanza_presence_received");
    const int32_t push_count = this->push_count();
    if (candidates_ready(p2p_state)) {
        post_action(&A::action_caller_xmpp_stanza_send_initiate);
        go_to<caller_state_initiate_sent>(push_count);
    } else {
        go_to<caller_state_waiting_p2p_cands>(push_count);
    }
}

void caller_state_push_notification_sent::
    event_xmpp_stanza_presence_incompatible_version_received() {
    transition<caller_session_state_start>(
        "vemba::caller_state_push_notification_sent::"
        "event_xmpp_stanza_presence_incompatible_version_received",
        {&A::action_caller_ui_version_incompatible, &A::action_caller_cleanup_session});
}

void caller_state_push_notification_sent::event_p2p_cands_fail() {
    transition<caller_session_state_start>(
        "vemba::caller_state_push_notification_sent::event_p2p_cands_fail",
        {&A::action_caller_xmpp_stanza_send_call_terminate});
}

void caller_state_push_notification_sent::event_state_timeout() {
    transition<caller_session_state_start>(
        "vemba::caller_state_push_notification_sent::event_state_timeout",
        {&A::action_caller_xmpp_stanza_send_call_terminate, &A::action_caller_ui_call_timeout,
         &A::action_cleanup_all});
}

void caller_state_push_notification_sent::event_user_end_call() {
    transition<caller_session_state_start>(
        "vemba::caller_state_push_notification_sent::event_user_end_call",
        {&A::action_caller_xmpp_stanza_send_call_terminate, &A::action_ui_end_call,
         &A::action_cleanup_all});
}

void caller_state_push_notification_sent::event_multi_call_end_session() {
    transition<caller_session_state_start>(
        "vemba::caller_state_push_notification_sent::event_multi_call_end_session",
        {&A::action_caller_xmpp_stanza_send_call_terminate, &A::action_caller_cleanup_session});
}

void caller_state_push_notification_sent::event_multi_call_end_session_with_accept() {
    log_handle_event(
        "vemba::caller_state_push_notification_sent::event_multi_call_end_session_with_accept");
    event_multi_call_end_session();
}

// ---- 9: initiate sent, waiting for the answer ----

caller_state_initiate_sent::caller_state_initiate_sent(vemba_call_state_machine& machine,
                                                       int32_t push_count)
    : caller_state_counting_pushes(9, machine, kAnswerTimeoutMs, push_count) {}

void caller_state_initiate_sent::event_xmpp_stanza_accept_received() {
    transition<caller_state_p2p_negotiating>(
        "vemba::caller_state_initiate_sent::event_xmpp_stanza_accept_received",
        {&A::action_p2p_start_negotiation, &A::action_caller_ui_connecting,
         &A::action_caller_end_the_other_sessions_with_accept});
}

void caller_state_initiate_sent::event_xmpp_stanza_reject_received() {
    transition<caller_session_state_start>(
        "vemba::caller_state_initiate_sent::event_xmpp_stanza_reject_received",
        {&A::action_caller_end_the_other_sessions, &A::action_caller_ui_call_rejected,
         &A::action_cleanup_all});
}

void caller_state_initiate_sent::event_xmpp_stanza_terminate_received() {
    end_call<caller_session_state_start>(
        "vemba::caller_state_initiate_sent::event_xmpp_stanza_terminate_received");
}

void caller_state_initiate_sent::event_xmpp_stanza_presence_unavail_received() {
    push_again_or_give_up(
        "vemba::caller_state_initiate_sent::event_xmpp_stanza_presence_unavail_received",
        {&A::action_caller_regenerate_session,
         &A::action_caller_xmpp_stanza_send_push_notification});
}

void caller_state_initiate_sent::event_state_timeout() {
    transition<caller_session_state_start>(
        "vemba::caller_state_initiate_sent::event_state_timeout",
        {&A::action_call_xmpp_stanza_send_terminate, &A::action_caller_ui_call_timeout,
         &A::action_cleanup_all});
}

void caller_state_initiate_sent::event_user_end_call() {
    hang_up<caller_session_state_start>("vemba::caller_state_initiate_sent::event_user_end_call");
}

void caller_state_initiate_sent::event_multi_call_end_session() {
    transition<caller_session_state_start>(
        "vemba::caller_state_initiate_sent::event_multi_call_end_session",
        {&A::action_call_xmpp_stanza_send_terminate, &A::action_caller_cleanup_session});
}

void caller_state_initiate_sent::event_multi_call_end_session_with_accept() {
    transition<caller_session_state_start>(
        "vemba::caller_state_initiate_sent::event_multi_call_end_session_with_accept",
        {&A::action_call_xmpp_stanza_send_terminate_with_accept,
         &A::action_caller_cleanup_session});
}

// ---- 10: presence known, waiting for the local candidates ----

caller_state_waiting_p2p_cands::caller_state_waiting_p2p_cands(vemba_call_state_machine& machine,
                                                               int32_t push_count)
    : caller_state_counting_pushes(10, machine, kNoTimeout, push_count) {}

void caller_state_waiting_p2p_cands::event_p2p_cands_succ() {
    log_handle_event("vemba::caller_state_waiting_p2p_cands::event_p2p_cands_succ");
    const int32_t push_count = this->push_count();
    post_action(&A::action_caller_xmpp_stanza_send_initiate);
    go_to<caller_state_initiate_sent>(push_count);
}

void caller_state_waiting_p2p_cands::event_p2p_cands_fail() {
    transition<caller_session_state_start>(
        "vemba::caller_state_waiting_p2p_cands::event_p2p_cands_fail",
        {&A::action_caller_xmpp_stanza_send_call_terminate});
}

void caller_state_waiting_p2p_cands::event_xmpp_stanza_presence_unavail_received() {
    push_again_or_give_up(
        "vemba::caller_state_waiting_p2p_cands::event_xmpp_stanza_presence_unavail_received",
        {&A::action_caller_xmpp_stanza_send_push_notification});
}

void caller_state_waiting_p2p_cands::event_user_end_call() {
    end_call<caller_session_state_start>(
        "vemba::caller_state_waiting_p2p_cands::event_user_end_call");
}

void caller_state_waiting_p2p_cands::event_multi_call_end_session() {
    transition<caller_session_state_start>(
        "vemba::caller_state_waiting_p2p_cands::event_multi_call_end_session",
        {&A::action_caller_cleanup_session});
}

void caller_state_waiting_p2p_cands::event_multi_call_end_session_with_accept() {
    log_handle_event(
        "vemba::caller_state_waiting_p2p_cands::event_multi_call_end_session_with_accept");
    event_multi_call_end_session();
}

// ---- 11: negotiating the media channel ----

caller_state_p2p_negotiating::caller_state_p2p_negotiating(vemba_call_state_machine& machine)
    : caller_session_state(11, machine, kNegotiationTimeoutMs) {}

void caller_state_p2p_negotiating::event_p2p_negotiation_succ() {
    start_call<caller_state_call_in_progress>(
        "vemba::caller_state_p2p_negotiating::event_p2p_negotiation_succ");
}

void caller_state_p2p_negotiating::event_p2p_negotiation_fail() {
    fail_negotiation<caller_session_state_start>(
        "vemba::caller_state_p2p_negotiating::event_p2p_negotiation_fail");
}

void caller_state_p2p_negotiating::event_state_timeout() {
    log_handle_event("vemba::caller_state_p2p_negotiating::event_state_timeout");
    event_p2p_negotiation_fail();
}

void caller_state_p2p_negotiating::event_xmpp_stanza_terminate_received() {
    end_call<caller_session_state_start>(
        "vemba::caller_state_p2p_negotiating::event_xmpp_stanza_terminate_received");
}

void caller_state_p2p_negotiating::event_user_end_call() {
    hang_up<caller_session_state_start>("vemba::caller_state_p2p_negotiating::event_user_end_call");
}

// ---- 12: call in progress ----

caller_state_call_in_progress::caller_state_call_in_progress(vemba_call_state_machine& machine)
    : caller_session_state(12, machine, kNoTimeout) {}

void caller_state_call_in_progress::event_user_end_call() {
    hang_up<caller_session_state_start>(
        "vemba::caller_state_call_in_progress::event_user_end_call");
}

void caller_state_call_in_progress::event_xmpp_stanza_terminate_received() {
    end_call<caller_session_state_start>(
        "vemba::caller_state_call_in_progress::event_xmpp_stanza_terminate_received");
}

// ---- the machine ----

std::shared_ptr<vemba_caller_state_machine> vemba_caller_state_machine::create(
    std::shared_ptr<MessageJingleThread> thread,
    const std::shared_ptr<vemba_session_action>& target) {
    auto machine = std::make_shared<vemba_caller_state_machine>(std::move(thread), target);
    machine->start();
    return machine;
}

void vemba_caller_state_machine::set_state(std::shared_ptr<caller_session_state> next) {
    change_state(std::move(next));
}

void vemba_caller_state_machine::start() {
    set_state(std::make_shared<caller_session_state_start>(*this));
    deliver(&caller_session_state::event_xmpp_stanza_contact_resolver_reply);
}

void vemba_caller_state_machine::event_xmpp_stanza_accept_received() {
    deliver(&caller_session_state::event_xmpp_stanza_accept_received);
}
void vemba_caller_state_machine::event_xmpp_stanza_terminate_received() {
    deliver(&caller_session_state::event_xmpp_stanza_terminate_received);
}
void vemba_caller_state_machine::event_xmpp_stanza_reject_received() {
    deliver(&caller_session_state::event_xmpp_stanza_reject_received);
}
void vemba_caller_state_machine::event_xmpp_stanza_presence_received(
    std::shared_ptr<vemba_call_state> p2p_state) {
    deliver(&caller_session_state::event_xmpp_stanza_presence_received, std::move(p2p_state));
}
void vemba_caller_state_machine::event_xmpp_stanza_presence_incompatible_version_received() {
    deliver(&caller_session_state::event_xmpp_stanza_presence_incompatible_version_received);
}
void vemba_caller_state_machine::event_xmpp_stanza_presence_unavail_received() {
    deliver(&caller_session_state::event_xmpp_stanza_presence_unavail_received);
}
void vemba_caller_state_machine::event_multi_call_end_session() {
    deliver(&caller_session_state::event_multi_call_end_session);
}
void vemba_caller_state_machine::event_multi_call_end_session_with_accept() {
    deliver(&caller_session_state::event_multi_call_end_session_with_accept);
}

}  // namespace vemba
