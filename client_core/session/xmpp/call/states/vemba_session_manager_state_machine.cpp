#include "client_core/session/xmpp/call/states/vemba_session_manager_state_machine.h"

#include "client_base/log/vemba_log.h"

namespace vemba {

namespace {
using A = vemba_session_action;
constexpr int32_t kConnectingTimeoutMs = 15000;
constexpr int32_t kContactResolverTimeoutMs = 10000;
}  // namespace

// ---- defaults of the family ----

#define VEMBA_NOT_HANDLED(event)                                         \
    void caller_session_manager_state::event() {                         \
        log_not_handled("vemba::caller_session_manager_state::" #event); \
    }
VEMBA_NOT_HANDLED(event_jabber_server_connected)
VEMBA_NOT_HANDLED(event_jabber_server_disconnected)
VEMBA_NOT_HANDLED(event_user_make_call)
VEMBA_NOT_HANDLED(event_xmpp_stanza_accept_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_terminate_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_reject_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_contact_resolver_reply)
VEMBA_NOT_HANDLED(event_xmpp_stanza_presence_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_presence_unavail_received)
VEMBA_NOT_HANDLED(event_xmpp_stanza_dynamic_conf_reply)
VEMBA_NOT_HANDLED(event_xmpp_stanza_contact_resolver_reply_error)
#undef VEMBA_NOT_HANDLED

// ---- 2: idle, connected ----

caller_state_jabber_connected::caller_state_jabber_connected(vemba_call_state_machine& machine)
    : caller_session_manager_state(2, machine, false, kNoTimeout) {}

void caller_state_jabber_connected::event_user_make_call() {
    log_handle_event("vemba::caller_state_jabber_connected::event_user_make_call");
    post_actions(
        {&A::action_sound_ringback, &A::action_lock_network, &A::action_stats_caller_start});
    post_action(&A::action_start_p2p_state_machine, CALL_ROLE_DEFAULT, false);
    post_actions(
        {&A::action_caller_ui_dialing, &A::action_caller_xmpp_stanza_request_contact_resolver});
    go_to<caller_state_contact_filter_req_sent>();
}

void caller_state_jabber_connected::event_jabber_server_disconnected() {
    transition<caller_state_jabber_disconnected>(
        "vemba::caller_state_jabber_connected::event_jabber_server_disconnected", {});
}

// ---- 3: idle, not connected ----

caller_state_jabber_disconnected::caller_state_jabber_disconnected(
    vemba_call_state_machine& machine)
    : caller_session_manager_state(3, machine, false, kNoTimeout) {}

void caller_state_jabber_disconnected::event_user_make_call() {
    transition<caller_state_jabber_connecting>(
        "vemba::caller_state_jabber_disconnected::event_user_make_call",
        {&A::action_sound_ringback, &A::action_lock_network, &A::action_stats_caller_start,
         &A::action_caller_ui_dialing, &A::action_caller_jabber_server_connect});
}

void caller_state_jabber_disconnected::event_jabber_server_connected() {
    transition<caller_state_jabber_connected>(
        "vemba::caller_state_jabber_disconnected::event_jabber_server_connected", {});
}

// ---- 4: connecting for a call ----

caller_state_jabber_connecting::caller_state_jabber_connecting(vemba_call_state_machine& machine)
    : caller_session_manager_state(4, machine, true, kConnectingTimeoutMs) {}

void caller_state_jabber_connecting::event_jabber_server_connected() {
    log_handle_event("vemba::caller_state_jabber_connecting::event_jabber_server_connected");
    post_action(&A::action_start_p2p_state_machine, CALL_ROLE_DEFAULT, false);
    post_action(&A::action_caller_xmpp_stanza_request_contact_resolver);
    go_to<caller_state_contact_filter_req_sent>();
}

void caller_state_jabber_connecting::event_jabber_server_disconnected() {
    give_up<caller_state_jabber_disconnected>(
        "vemba::caller_state_jabber_connecting::event_jabber_server_disconnected",
        &A::action_caller_ui_call_error_jabber_connect_fail);
}

void caller_state_jabber_connecting::event_state_timeout() {
    transition<caller_state_jabber_disconnected>(
        "vemba::caller_state_jabber_connecting::event_state_timeout",
        {&A::action_caller_ui_call_error_jabber_connect_fail,
         &A::action_caller_jabber_server_disconnect, &A::action_cleanup_all});
}

void caller_state_jabber_connecting::event_user_end_call() {
    give_up<caller_state_jabber_disconnected>(
        "vemba::caller_state_jabber_connecting::event_user_end_call", &A::action_ui_end_call);
}

// ---- 5: contact resolver request sent ----

caller_state_contact_filter_req_sent::caller_state_contact_filter_req_sent(
    vemba_call_state_machine& machine)
    : caller_session_manager_state(5, machine, true, kContactResolverTimeoutMs) {}

void caller_state_contact_filter_req_sent::event_xmpp_stanza_contact_resolver_reply() {
    transition<caller_state_calling>(
        "vemba::caller_state_contact_filter_req_sent::event_xmpp_stanza_contact_resolver_reply",
        {&A::action_caller_start_caller_sessions});
}

void caller_state_contact_filter_req_sent::event_xmpp_stanza_contact_resolver_reply_error() {
    give_up<caller_state_jabber_connected>(
        "vemba::caller_state_contact_filter_req_sent::"
        "event_xmpp_stanza_contact_resolver_reply_error",
        &A::action_caller_ui_call_error_contact_resolver_reply_error);
}

void caller_state_contact_filter_req_sent::event_state_timeout() {
    give_up<caller_state_jabber_connected>(
        "vemba::caller_state_contact_filter_req_sent::event_state_timeout",
        &A::action_caller_ui_call_error_contact_resolver_timeout);
}

void caller_state_contact_filter_req_sent::event_user_end_call() {
    give_up<caller_state_jabber_connected>(
        "vemba::caller_state_contact_filter_req_sent::event_user_end_call", &A::action_ui_end_call);
}

void caller_state_contact_filter_req_sent::event_jabber_server_disconnected() {
    give_up<caller_state_jabber_disconnected>(
        "vemba::caller_state_contact_filter_req_sent::event_jabber_server_disconnected",
        &A::action_caller_ui_call_error_jabber_disconnected);
}

// ---- 6: caller sessions running ----

caller_state_calling::caller_state_calling(vemba_call_state_machine& machine)
    : caller_session_manager_state(6, machine, true, kNoTimeout) {}

void caller_state_calling::event_user_end_call() {
    log_handle_event("vemba::caller_state_calling::event_user_end_call");
    // The session manager ends each caller session itself.
    go_to<caller_state_jabber_connected>();
}

void caller_state_calling::event_jabber_server_disconnected() {
    give_up<caller_state_jabber_disconnected>(
        "vemba::caller_state_calling::event_jabber_server_disconnected",
        &A::action_caller_ui_call_error_jabber_disconnected);
}

// ---- the machine ----

vemba_session_manager_state_machine::vemba_session_manager_state_machine(
    std::shared_ptr<MessageJingleThread> thread, std::weak_ptr<vemba_session_action> target,
    int32_t start_value)
    : vemba_call_state_machine("Session Manager", std::move(thread), std::move(target)),
      start_value_(start_value) {}

std::shared_ptr<vemba_session_manager_state_machine> vemba_session_manager_state_machine::create(
    std::shared_ptr<MessageJingleThread> thread,
    const std::shared_ptr<vemba_session_action>& target, int32_t start_value) {
    auto machine = std::make_shared<vemba_session_manager_state_machine>(std::move(thread), target,
                                                                         start_value);
    machine->start();
    return machine;
}

void vemba_session_manager_state_machine::set_state(
    std::shared_ptr<caller_session_manager_state> next) {
    change_state(std::move(next));
}

void vemba_session_manager_state_machine::start() {
    if (start_value_ == kStartConnected) {
        set_state(std::make_shared<caller_state_jabber_connected>(*this));
    } else if (start_value_ == kStartDisconnected) {
        set_state(std::make_shared<caller_state_jabber_disconnected>(*this));
    }
}

void vemba_session_manager_state_machine::reset_state() {
    std::shared_ptr<vemba_call_state> current = get_current_call_state();
    if (current && (current->id() == kCallerStateJabberConnectedId ||
                    current->id() == kCallerStateJabberDisconnectedId)) {
        return;
    }
    ZK_LOG_INFO(call_state, "Reset state of session manager");
    set_state(std::make_shared<caller_state_jabber_connected>(*this));
}

void vemba_session_manager_state_machine::event_jabber_server_connected() {
    deliver(&caller_session_manager_state::event_jabber_server_connected);
}
void vemba_session_manager_state_machine::event_jabber_server_disconnected() {
    deliver(&caller_session_manager_state::event_jabber_server_disconnected);
}
void vemba_session_manager_state_machine::event_user_make_call() {
    deliver(&caller_session_manager_state::event_user_make_call);
}
void vemba_session_manager_state_machine::event_xmpp_stanza_contact_resolver_reply() {
    deliver(&caller_session_manager_state::event_xmpp_stanza_contact_resolver_reply);
}
void vemba_session_manager_state_machine::event_xmpp_stanza_contact_resolver_reply_error() {
    deliver(&caller_session_manager_state::event_xmpp_stanza_contact_resolver_reply_error);
}

}  // namespace vemba
