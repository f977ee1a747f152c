// The call sessions: the common call session and its two kinds, the outgoing
// leg to one callee device (caller session) and the incoming call (callee
// session). Each owns its own state machine and its session worker, and is
// its machine's action target; the session manager owns the sessions.
//
// Thread: everything runs on the XMPP session processor thread. The network
// manager's callbacks run on the network thread and only post a bound call
// (holding the session) back onto the session's thread. No lock.
#pragma once

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/libjingle/session/phone_session_client.h"
#include "include/vemba/vemba_call_state.h"
#include "include/vemba/vemba_session_action.h"
#include "stack/xmpp/jid.h"

namespace cricket {
class Call;
class Session;
}  // namespace cricket
namespace zindrok::qos {
class QOSController;
}

namespace vemba {

class vemba_session_manager;
class vemba_session_worker;
class vemba_caller_state_machine;
class vemba_callee_state_machine;

class vemba_call_session : public vemba_session_action {
  public:
    static constexpr int32_t kRoleCaller = 0;
    static constexpr int32_t kRoleCallee = 1;
    // Channel data of this type carries the peer's animation.
    static constexpr int32_t kAnimationDataType = 122;

    vemba_call_session(const char* name, int32_t role,
                       std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
                       std::shared_ptr<vemba_session_manager> manager, cricket::Call* call,
                       std::string peer_jid, std::string peer_display_name,
                       std::string peer_account_id, std::string session_id);

    // The actions both kinds carry out the same way.
    void action_cleanup_all() override;
    void action_ui_call_in_progress() override;
    void action_ui_navigate_back() override;
    void action_ui_end_call() override;
    void action_pipeline_start() override;
    void action_ui_call_error_p2p_negotiation_fail() override;
    void action_start_p2p_state_machine(CALL_ROLE role, bool request_turn_only) override;
    void action_p2p_start_negotiation() override;
    void action_call_xmpp_stanza_send_terminate() override;
    void action_call_xmpp_stanza_send_terminate_with_accept() override;
    void action_jabber_server_connect() override;
    void action_jabber_server_disconnect() override;
    void action_start_call_timer() override;
    void action_sound_ringback() override;
    void action_sound_ring() override;
    void action_sound_in_video_call() override;
    void action_sound_in_audio_call() override;
    void action_sound_end_call() override;
    void action_sound_idle() override;

    virtual void event_user_end_call() = 0;
    virtual void add_video();
    virtual void remove_video();
    virtual void switch_camera();
    virtual void start_animation();
    virtual void reset();
    virtual void enter_background();
    virtual void enter_foreground();
    virtual void action_xmpp_stanza_send_accept_modify();
    virtual bool is_in_call() = 0;
    virtual std::shared_ptr<vemba_call_state_machine> get_state_machine() = 0;

    // The stanza handler's calls for the Jingle session of this call: a video
    // change took effect (state 12), and the session changed state.
    void setup_media_channel(const std::shared_ptr<vemba_session_manager>& manager);
    void release_held_messages(int32_t session_state);
    // A session stanza of this type could not be delivered.
    void on_failed_session_message(const std::string& type);

    // The negotiation's result and the channel's silence, on the session's
    // thread (the network thread's callbacks post these).
    void on_p2p_negotiation_done(std::shared_ptr<zindrok::qos::QOSController> channel);
    void on_p2p_channel_no_data_timeout();

    std::string get_call_id() const;
    int32_t role() const { return role_; }
    const std::string& peer_jid() const { return peer_jid_; }
    const std::string& peer_display_name() const { return peer_display_name_; }
    const std::string& peer_account_id() const { return peer_account_id_; }
    const std::string& session_id() const { return session_id_; }
    void set_session_id(const std::string& session_id) { session_id_ = session_id; }
    const std::shared_ptr<vemba_session_worker>& worker() const { return worker_; }
    const std::shared_ptr<zindrok::qos::QOSController>& net_channel() const {
        return m_net_channel;
    }
    cricket::Session* jingle_session() const { return session_; }
    // The requests held for a Jingle session state, in order: (state, type).
    std::multimap<int32_t, zindrok::messaging::MsgPtr> held_messages() const { return held_; }
    // The thread contract above; true without a thread (some tests).
    bool on_session_thread() const { return !thread_ || thread_->isCurrentThread(); }

  protected:
    ~vemba_call_session();

    std::shared_ptr<vemba_call_session> shared_session();
    // Takes `session` as this call's Jingle session and follows its failed
    // stanzas.
    void hold_jingle_session(cricket::Session* session);
    void forget_jingle_session();
    // Sends a modify with `action` ("add video" or "remove video").
    void send_video_modify(const std::string& action);
    void hold_video_request(const std::string& action);

    std::shared_ptr<vemba_session_worker> worker_;
    cricket::Session* session_ = nullptr;  // not owned
    cricket::VideoSessionDescription description_;
    std::multimap<int32_t, zindrok::messaging::MsgPtr> held_;
    const int32_t role_;
    const std::shared_ptr<zindrok::messaging::MessageJingleThread> thread_;
    std::shared_ptr<vemba_session_manager> manager_;
    std::shared_ptr<zindrok::qos::QOSController> m_net_channel;
    cricket::Call* call_;  // not owned
    std::string session_id_;
    std::string peer_jid_;
    std::string peer_display_name_;
    std::string peer_account_id_;
    stack::xmpp::Jid peer_;

  private:
    boost::signals2::scoped_connection failed_message_connection_;
};

// One leg of an outgoing call: the callee's device at `peer_jid`.
class vemba_caller_session : public vemba_call_session {
  public:
    // Makes the leg, its machine (which asks for the push at once) and its
    // worker with the audio pipeline.
    static std::shared_ptr<vemba_caller_session> create(
        std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
        std::shared_ptr<vemba_session_manager> manager, cricket::Call* call,
        const std::string& peer_jid, const std::string& peer_display_name,
        const std::string& peer_account_id, const std::string& session_id);

    vemba_caller_session(std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
                         std::shared_ptr<vemba_session_manager> manager, cricket::Call* call,
                         std::string peer_jid, std::string peer_display_name,
                         std::string peer_account_id, std::string session_id);
    ~vemba_caller_session();

    void action_caller_ui_dialing() override;
    void action_caller_ui_call_timeout() override;
    void action_caller_regenerate_session() override;
    void action_caller_cleanup_session() override;
    void action_caller_ui_connecting() override;
    void action_caller_ui_call_rejected() override;
    void action_caller_xmpp_stanza_send_initiate() override;
    void action_caller_xmpp_stanza_send_push_notification() override;
    void action_caller_xmpp_stanza_send_call_terminate() override;
    void action_caller_end_the_other_sessions() override;
    void action_caller_end_the_other_sessions_with_accept() override;
    void action_caller_ui_version_incompatible() override;
    void action_caller_ui_call_error_presence_unavail() override;

    void event_user_end_call() override;
    void reset() override;
    bool is_in_call() override;
    std::shared_ptr<vemba_call_state_machine> get_state_machine() override;

    void event_xmpp_stanza_accept_received();
    void event_xmpp_stanza_terminate_received();
    void event_xmpp_stanza_reject_received();
    void event_xmpp_stanza_presence_received();
    void event_xmpp_stanza_presence_incompatible_version_received();
    void event_xmpp_stanza_presence_unavail_received();
    void event_multi_call_end_session();
    void event_multi_call_end_session_with_accept();
    void event_p2p_cands_succ();
    void event_p2p_cands_fail();
    void event_p2p_cands_udp_fail();
    void action_caller_ui_call_error_waiting_presence_timeout();

    cricket::Call* jingle_call() const { return call_; }

  private:
    std::shared_ptr<vemba_caller_state_machine> machine_;
};

// The incoming call.
class vemba_callee_session : public vemba_call_session {
  public:
    static std::shared_ptr<vemba_callee_session> create(
        std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
        std::shared_ptr<vemba_session_manager> manager);

    vemba_callee_session(std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
                         std::shared_ptr<vemba_session_manager> manager);
    ~vemba_callee_session();

    void action_ui_call_error_p2p_cand_fail() override;
    void action_xmpp_stanza_send_dynamic_conf_request() override;
    void action_jabber_server_connect() override;
    void action_jabber_server_disconnect() override;
    void action_callee_ui_incoming() override;
    void action_callee_ui_connecting() override;
    void action_callee_ui_call_received_and_ring() override;
    void action_callee_ui_call_error_jabber_connect_fail() override;
    void action_callee_ui_call_error_jabber_disconnected() override;
    void action_callee_ui_call_error_presence_unavail() override;
    void action_callee_ui_call_missed() override;
    void action_callee_xmpp_stanza_send_accept() override;
    void action_callee_xmpp_stanza_send_reject() override;
    void action_callee_xmpp_stanza_send_presence() override;
    void action_callee_ui_call_error_dyn_conf_timeout() override;
    void action_stats_callee_start() override;
    void action_lock_network() override;
    void action_cache_rejected_call() override;
    void action_callee_ui_call_error_timeout_push() override;

    void event_user_end_call() override;
    void reset() override;
    bool is_in_call() override;
    std::shared_ptr<vemba_call_state_machine> get_state_machine() override;

    // A new incoming call from `peer_jid` (an initiate or a push);
    // `peer_display_name` is the name the caller gives itself, shown only
    // beside its address while the address book does not know it.
    void initialize(const std::string& peer_jid, const std::string& peer_display_name,
                    const std::string& peer_account_id, const std::string& session_id,
                    bool in_foreground);
    void handle_xmpp_stanza_initiate(cricket::Call* call, cricket::Session* session,
                                     int32_t session_state);
    void start_handle_call(cricket::Call* call, cricket::Session* session);
    void event_jabber_server_connected();
    void event_jabber_server_disconnected();
    void event_push_notification_received_user_accepted();
    void event_push_notification_received();
    void event_user_accept_call();
    void event_xmpp_stanza_initiate_received();
    void event_xmpp_stanza_initiate_received_incompatible_version();
    void event_xmpp_stanza_initiate_received_with_rejected_call_id();
    void event_xmpp_stanza_terminate_with_accept_received();
    void event_xmpp_stanza_terminate_received();
    void event_xmpp_stanza_presence_unavail_received();
    void event_xmpp_stanza_dynamic_conf_reply();
    void event_p2p_cands_succ();
    void event_p2p_cands_fail();
    void event_p2p_cands_udp_fail();
    void event_p2p_negotiation_succ();
    void event_p2p_negotiation_fail();
    void event_timeout_push_notification_received();
    void action_callee_ui_call_error_waiting_initiate_timeout();

    // The contacts changed: a caller shown by its address who is now found
    // among them takes the contact's name, which a ringing call shows at once
    // and the call log keeps. A call can come before the contacts are loaded.
    void refresh_peer_name();

    bool in_foreground() const { return foreground_; }
    cricket::Call* jingle_call() const { return call_; }

  private:
    std::shared_ptr<vemba_callee_state_machine> machine_;
    bool foreground_ = false;
};

}  // namespace vemba
