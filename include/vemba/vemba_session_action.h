// The call-session action interface: every piece of work a call state wants
// done is one of these named actions, posted by the state onto the XMPP
// session processor thread and carried out there by the session manager or a
// call session. An action a class does not implement keeps the default body,
// which only logs an error, so any state may post any action to any target.
//
// Implementations call log_action with their own qualified name before doing
// anything else. Objects of this interface are always owned by a shared
// pointer; the weak self reference lets them bind themselves into posted
// callbacks.
#pragma once

#include <cstdint>
#include <memory>

namespace vemba {

// The call role handed to action_start_p2p_state_machine.
enum CALL_ROLE : int32_t {
    CALL_ROLE_DEFAULT = 1,  // the role every call passes
};

// X(name) for the argument-less actions before action_start_p2p_state_machine
// and after it, in interface order.
// clang-format off
#define VEMBA_SESSION_ACTIONS_BEFORE_P2P_START(X) \
    X(action_cleanup_all) \
    X(action_ui_call_in_progress) \
    X(action_ui_navigate_back) \
    X(action_ui_end_call) \
    X(action_pipeline_start) \
    X(action_ui_call_error_p2p_negotiation_fail) \
    X(action_ui_call_error_p2p_cand_fail)

#define VEMBA_SESSION_ACTIONS_AFTER_P2P_START(X) \
    X(action_p2p_start_negotiation) \
    X(action_p2p_get_candidates) \
    X(action_p2p_get_tcp_candidates) \
    X(action_caller_jabber_server_connect) \
    X(action_caller_jabber_server_disconnect) \
    X(action_caller_ui_dialing) \
    X(action_caller_ui_call_timeout) \
    X(action_caller_ui_call_error_jabber_connect_fail) \
    X(action_caller_ui_call_error_jabber_disconnected) \
    X(action_caller_ui_call_error_contact_resolver_timeout) \
    X(action_caller_ui_call_error_dyn_conf_timeout) \
    X(action_caller_xmpp_stanza_request_contact_resolver) \
    X(action_caller_regenerate_session) \
    X(action_xmpp_stanza_send_dynamic_conf_request) \
    X(action_xmpp_stanza_send_get_turn_server_request) \
    X(action_caller_start_caller_sessions) \
    X(action_caller_cleanup_session) \
    X(action_caller_ui_connecting) \
    X(action_caller_ui_call_rejected) \
    X(action_call_xmpp_stanza_send_terminate) \
    X(action_call_xmpp_stanza_send_terminate_with_accept) \
    X(action_caller_xmpp_stanza_send_initiate) \
    X(action_caller_xmpp_stanza_send_push_notification) \
    X(action_caller_xmpp_stanza_send_call_terminate) \
    X(action_caller_end_the_other_sessions) \
    X(action_caller_end_the_other_sessions_with_accept) \
    X(action_caller_ui_call_error_contact_resolver_reply_error) \
    X(action_caller_ui_version_incompatible) \
    X(action_caller_ui_call_error_presence_unavail) \
    X(action_jabber_server_connect) \
    X(action_jabber_server_disconnect) \
    X(action_callee_ui_incoming) \
    X(action_callee_ui_connecting) \
    X(action_callee_ui_call_received_and_ring) \
    X(action_callee_ui_call_error_jabber_connect_fail) \
    X(action_callee_ui_call_error_jabber_disconnected) \
    X(action_callee_ui_call_error_presence_unavail) \
    X(action_callee_ui_call_missed) \
    X(action_callee_xmpp_stanza_send_accept) \
    X(action_callee_xmpp_stanza_send_reject) \
    X(action_callee_xmpp_stanza_send_presence) \
    X(action_callee_ui_call_error_dyn_conf_timeout) \
    X(action_stats_callee_start) \
    X(action_stats_caller_start) \
    X(action_lock_network) \
    X(action_unlock_network) \
    X(action_cache_rejected_call) \
    X(action_start_call_timer) \
    X(action_callee_ui_call_error_timeout_push) \
    X(action_sound_ringback) \
    X(action_sound_ring) \
    X(action_sound_in_video_call) \
    X(action_sound_in_audio_call) \
    X(action_sound_end_call) \
    X(action_sound_idle)

// Every argument-less action.
#define VEMBA_PLAIN_SESSION_ACTIONS(X) \
    VEMBA_SESSION_ACTIONS_BEFORE_P2P_START(X) \
    VEMBA_SESSION_ACTIONS_AFTER_P2P_START(X)
// clang-format on

class vemba_session_action : public std::enable_shared_from_this<vemba_session_action> {
  public:
    // `name` names the object in every action log line ("Session Manager",
    // "CalleR", "CalleE"); it must outlive the object.
    explicit vemba_session_action(const char* name) : name_(name) {}

    vemba_session_action(const vemba_session_action&) = delete;
    vemba_session_action& operator=(const vemba_session_action&) = delete;

#define VEMBA_DECLARE_SESSION_ACTION(action) virtual void action();
    VEMBA_SESSION_ACTIONS_BEFORE_P2P_START(VEMBA_DECLARE_SESSION_ACTION)
    virtual void action_start_p2p_state_machine(CALL_ROLE role, bool request_turn_only);
    VEMBA_SESSION_ACTIONS_AFTER_P2P_START(VEMBA_DECLARE_SESSION_ACTION)
#undef VEMBA_DECLARE_SESSION_ACTION

    const char* name() const { return name_; }

    // "<name> Action: <qualified_name>" at INFO: the first step of every
    // implemented action.
    void log_action(const char* qualified_name) const;
    // "<name> Action: <qualified_name> NOT implemented !!!" at ERROR: the whole
    // body of every default.
    void log_not_implemented_action(const char* qualified_name) const;

  protected:
    // Destroyed through the shared pointers of the concrete classes.
    ~vemba_session_action() = default;

  private:
    const char* const name_;
};

}  // namespace vemba
