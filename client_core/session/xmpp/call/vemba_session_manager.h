// The one object through which the rest of the client reaches call
// signalling. The XMPP session processor creates it once and keeps it; every
// call request, incoming initiate, push notification, connection change,
// call-related IQ reply and local candidate result arrives here as a call on
// the processor thread. It owns the Jingle objects of the current login, the
// session manager machine, the current call's P2P machine and network
// manager, the caller sessions of an outgoing call and the current callee
// session, and it implements the manager-level session actions.
//
// Thread: everything runs on the processor thread ("WorkingThread"); the
// network manager's candidate callback only posts back to it. No lock.
// The Jingle objects of the login, with the current call, are jingle_login.
// The actions live in vemba_session_manager_actions.cpp, the end of a call
// (clean-up) in vemba_session_manager_call_end.cpp; the call timer with the
// call log entry is call_clock, the rejected calls rejected_call_list, the
// P2P machine with the network manager and the relay p2p_link, the caller
// sessions caller_session_table, the outgoing call's request
// outgoing_call_request, the age of an accepted push pushed_call_age, the
// call's sounds call_sounds, its id current_call_id, the foreground flags
// foreground_flags and the incoming call's session call_session_slot.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/session/xmpp/call/call_clock.h"
#include "client_core/session/xmpp/call/call_session_slot.h"
#include "client_core/session/xmpp/call/call_sounds.h"
#include "client_core/session/xmpp/call/caller_session_table.h"
#include "client_core/session/xmpp/call/current_call_id.h"
#include "client_core/session/xmpp/call/foreground_flags.h"
#include "client_core/session/xmpp/call/jingle_login.h"
#include "client_core/session/xmpp/call/outgoing_call_request.h"
#include "client_core/session/xmpp/call/own_identity.h"
#include "client_core/session/xmpp/call/p2p_link.h"
#include "client_core/session/xmpp/call/pushed_call_age.h"
#include "client_core/session/xmpp/call/rejected_call_list.h"
#include "client_core/session/xmpp/call/vemba_version_map.h"
#include "client_core/session/xmpp/config_handlers/call_reply_receiver.h"
#include "include/vemba/vemba_session_action.h"
#include "stack/loop/signal.h"

namespace buzz {
class XmppClient;
}
namespace cricket {
class Call;
class Session;
class SessionManager;
class SessionManagerTask;
class PhoneSessionClient;
}  // namespace cricket
namespace zindrok::xmpp {
class PresenceReceiver;
class PresenceSender;
}  // namespace zindrok::xmpp

namespace vemba {

class call_ui_notifier;
class vemba_call_session;
class vemba_caller_session;
class vemba_callee_session;
class vemba_session_manager_state_machine;
class vemba_session_stanza_handler_impl;

class vemba_session_manager final : public stack::loop::SlotOwner,
                                    public vemba_session_action,
                                    public call_reply_receiver {
  public:
    static constexpr size_t kMaxRejectedCalls = rejected_call_list::kMaxRejectedCalls;
    // A pushed call whose push is older than this at login is not taken.
    static constexpr int32_t kMaxPushAgeSeconds = pushed_call_age::kMaxPushAgeSeconds;
    static constexpr int32_t kCandidateFailureType = 10069;

    // `client` may be null; `start_value` picks the machine's first state
    // (the processor passes 1: disconnected); `identity` tells who this
    // client is whenever a stanza needs it.
    static std::shared_ptr<vemba_session_manager> create(
        buzz::XmppClient* client,
        std::shared_ptr<zindrok::messaging::MessageJingleReceiver> media_engine,
        std::shared_ptr<zindrok::messaging::MessageJingleThread> message_thread,
        int32_t start_value, own_identity_source identity);
    // The manager the reply handlers reach, while it lives.
    static std::shared_ptr<vemba_session_manager> get_instance();

    vemba_session_manager(buzz::XmppClient* client,
                          std::shared_ptr<zindrok::messaging::MessageJingleReceiver> media_engine,
                          std::shared_ptr<zindrok::messaging::MessageJingleThread> message_thread,
                          int32_t start_value, own_identity_source identity);
    ~vemba_session_manager();

    void set_xmpp_client(buzz::XmppClient* client);
    buzz::XmppClient* xmpp_client() const { return xmpp_client_; }

    // Entry events.
    void event_user_make_call(const std::string& account_id, const std::string& display_name);
    void end_call();
    void accept_call();
    void add_video();
    void remove_video();
    void switch_camera();
    void enter_background();
    void enter_foreground();
    // Whether the application is in the foreground, as the media-engine
    // manager's gate last saw it.
    void set_app_in_foreground(bool in_foreground) {
        foreground_.set_app_in_foreground(in_foreground);
    }
    bool app_in_foreground() const { return foreground_.app_in_foreground(); }
    void send_item_stats();
    void event_receive_xmpp_initiate(cricket::Call* call, cricket::Session* session,
                                     int32_t session_state);
    void event_receive_push_notification(const std::string& caller_jid,
                                         const std::string& caller_name, const std::string& call_id,
                                         const std::string& session_id);
    void event_receive_push_notification_user_accepted(const std::string& caller_jid,
                                                       const std::string& caller_name,
                                                       const std::string& call_id,
                                                       const std::string& session_id,
                                                       int32_t push_server_time);
    void on_jabber_server_connected();
    void on_jabber_server_disconnected();
    // The list of contacts who use the service changed.
    void on_contacts_updated();
    // The outgoing call's devices, or the failure to find any.
    void on_contact_resolver_reply(const std::vector<std::string>& user_names);
    void on_contact_resolver_reply_error();
    // An answer goes to the caller check that asked under its id, else to the
    // outgoing call when it is the answer to its request; others are dropped.
    void on_contact_resolver_reply(const std::string& request_id,
                                   const std::vector<std::string>& user_names) override;
    void on_contact_resolver_reply_error(const std::string& request_id, bool refused) override;
    void on_dynamic_conf_reply(const std::string& relay_server,
                               const std::string& relay_credential) override;
    void on_turn_server_reply(const std::string& relay_server,
                              const std::string& relay_credential) override;
    void on_local_candidates(const std::string& candidates);

    // Queries and operations for the sessions, the stanza handler and the
    // processor.
    bool is_in_call();
    bool is_busy() const;
    std::shared_ptr<vemba_call_session> get_call_session() const { return call_session_.get(); }
    std::shared_ptr<vemba_call_session> get_active_session();
    std::shared_ptr<vemba_call_session> get_any_session() const;
    std::shared_ptr<vemba_caller_session> find_caller_session(const std::string& address) const;
    const std::shared_ptr<call_ui_notifier>& get_call_ui_notifier() const { return notifier_; }
    const std::shared_ptr<zindrok::messaging::MessageJingleThread>& get_message_thread() const {
        return message_thread_;
    }
    // The thread contract above; true without a thread (some tests).
    bool on_message_thread() const {
        return !message_thread_ || message_thread_->isCurrentThread();
    }
    const std::string& get_call_id() const { return call_id_.get(); }
    // Who this client is now.
    own_identity identity() const { return identity_(); }
    void set_call_id(const std::string& call_id) { call_id_.set(call_id); }
    std::string new_session_id();
    void add_to_rejected_call_id_list(const std::string& caller, const std::string& call_id);
    bool is_rejected_call_id(const std::string& caller, const std::string& call_id) const;
    void set_peer_version(const std::string& jid, const std::string& version);
    std::string get_peer_version(const std::string& jid) const;
    std::string get_caller_address();
    void post_call_error(const std::string& key);
    // A presence sender prepared with this client's version, not started; null
    // without a client.
    zindrok::xmpp::PresenceSender* send_presence(const std::string& address);
    void remove_caller_session(const std::shared_ptr<vemba_caller_session>& session);
    void end_other_caller_sessions(const std::shared_ptr<vemba_caller_session>& session,
                                   bool with_accept);
    cricket::Call* create_call() { return login_.create_call(); }
    void set_in_foreground(bool in_foreground) { foreground_.set_in_foreground(in_foreground); }
    bool in_foreground() const { return foreground_.in_foreground(); }

    // The end of a call.
    void on_call_started();
    void start_call_timer();
    void end_call_timer();
    void finish_call();
    void __cleanup();
    // At the processor's stop, on its thread: ends any call and drops what
    // refers back to the manager (sessions, Jingle objects, machines), so that
    // the manager, and the processor thread it holds, can be freed.
    void shut_down();

    // The manager's actions.
    void action_cleanup_all() override;
    void action_ui_navigate_back() override;
    void action_ui_end_call() override;
    void action_ui_call_error_p2p_cand_fail() override;
    void action_start_p2p_state_machine(CALL_ROLE role, bool request_turn_only) override;
    void action_p2p_get_candidates() override;
    void action_p2p_get_tcp_candidates() override;
    void action_caller_jabber_server_connect() override;
    void action_caller_jabber_server_disconnect() override;
    void action_caller_ui_dialing() override;
    void action_caller_ui_call_error_jabber_connect_fail() override;
    void action_caller_ui_call_error_jabber_disconnected() override;
    void action_caller_ui_call_error_contact_resolver_timeout() override;
    void action_caller_ui_call_error_dyn_conf_timeout() override;
    void action_caller_xmpp_stanza_request_contact_resolver() override;
    void action_xmpp_stanza_send_dynamic_conf_request() override;
    void action_xmpp_stanza_send_get_turn_server_request() override;
    void action_caller_start_caller_sessions() override;
    void action_caller_ui_call_error_contact_resolver_reply_error() override;
    void action_stats_caller_start() override;
    void action_lock_network() override;
    void action_unlock_network() override;
    void action_sound_ringback() override;
    void action_sound_ring() override;
    void action_sound_in_video_call() override;
    void action_sound_in_audio_call() override;
    void action_sound_end_call() override;
    void action_sound_idle() override;
    virtual void action_caller_ui_end_call();

    // Read by tests and diagnostics.
    const std::shared_ptr<outgoing_call_request::call_request>& get_call_request() const {
        return call_request_.get();
    }
    const caller_session_table& caller_sessions() const { return caller_sessions_; }
    const std::shared_ptr<vemba_session_manager_state_machine>& state_machine() const {
        return state_machine_;
    }
    // The P2P machine, the network manager, the relay and the local candidates.
    const p2p_link& p2p() const { return p2p_; }
    int64_t call_start_time() const { return clock_.call_start_time(); }
    int64_t call_timer_start() const { return clock_.call_timer_start(); }
    int32_t push_server_time() const { return pushed_call_age_.push_server_time(); }
    const std::deque<std::string>& rejected_call_ids() const { return rejected_calls_.entries(); }
    cricket::SessionManager* jingle_session_manager() const { return login_.session_manager(); }
    cricket::PhoneSessionClient* phone_session_client() const {
        return login_.phone_session_client();
    }
    vemba_session_stanza_handler_impl* stanza_handler() const { return login_.stanza_handler(); }
    const vemba_version_map& version_map() const { return version_map_; }

  private:
    std::shared_ptr<vemba_session_manager> shared_self();
    // The callee session for a new incoming call, made when needed; null
    // during a call.
    std::shared_ptr<vemba_callee_session> callee_session_for_new_call();
    std::string own_full_jid() const;
    void make_network_manager(bool use_udp);
    bool call_under_way();

    buzz::XmppClient* xmpp_client_ = nullptr;  // not owned
    const std::shared_ptr<zindrok::messaging::MessageJingleReceiver> media_engine_;
    const std::shared_ptr<zindrok::messaging::MessageJingleThread> message_thread_;
    const own_identity_source identity_;
    call_session_slot call_session_;
    caller_session_table caller_sessions_;
    vemba_version_map version_map_;
    outgoing_call_request call_request_;
    std::shared_ptr<vemba_session_manager_state_machine> state_machine_;
    p2p_link p2p_;
    std::shared_ptr<call_ui_notifier> notifier_;
    current_call_id call_id_;
    rejected_call_list rejected_calls_;
    call_clock clock_;
    pushed_call_age pushed_call_age_;
    foreground_flags foreground_;
    call_sounds sounds_;
    // Last: goes first, before the sessions its handler reaches.
    jingle_login login_;
};

}  // namespace vemba
