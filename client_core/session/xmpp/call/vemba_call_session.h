// The call sessions as the session manager and the stanza handler reach them:
// the common call session and its two kinds, the outgoing leg to one callee
// device (caller session) and the incoming call (callee session). Each owns
// its own state machine and runs on the XMPP session processor thread.
//
// Only the operations the manager and the stanza handler call are declared
// here; the sessions themselves are built elsewhere, and until they are the
// tests link recording stand-ins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/common/messaging/message_jingle_thread.h"
#include "include/vemba/vemba_session_action.h"

namespace cricket {
class Call;
class Session;
}  // namespace cricket

namespace vemba {

class vemba_session_manager;

class vemba_call_session : public vemba_session_action {
  public:
    static constexpr int32_t kRoleCaller = 0;
    static constexpr int32_t kRoleCallee = 1;

    vemba_call_session(const char* name, int32_t role,
                       std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
                       std::shared_ptr<vemba_session_manager> manager, cricket::Call* call,
                       std::string peer_jid, std::string peer_display_name,
                       std::string peer_account_id, std::string session_id);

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

    // The stanza handler's calls for the Jingle session of this call.
    virtual void setup_media_channel(const std::shared_ptr<vemba_session_manager>& manager);
    virtual void release_held_messages(int32_t session_state);

    int32_t role() const { return role_; }
    const std::string& peer_jid() const { return peer_jid_; }
    const std::string& peer_display_name() const { return peer_display_name_; }
    const std::string& peer_account_id() const { return peer_account_id_; }
    const std::string& session_id() const { return session_id_; }

  protected:
    ~vemba_call_session();

    const int32_t role_;
    const std::shared_ptr<zindrok::messaging::MessageJingleThread> thread_;
    std::shared_ptr<vemba_session_manager> manager_;
    cricket::Call* call_;  // not owned
    std::string peer_jid_;
    std::string peer_display_name_;
    std::string peer_account_id_;
    std::string session_id_;
};

// One leg of an outgoing call: the callee's device at `peer_jid`.
class vemba_caller_session : public vemba_call_session {
  public:
    vemba_caller_session(std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
                         std::shared_ptr<vemba_session_manager> manager, cricket::Call* call,
                         std::string peer_jid, std::string peer_display_name,
                         std::string peer_account_id, std::string session_id);
    ~vemba_caller_session();

    void event_user_end_call() override;
    bool is_in_call() override;
    void reset() override;

    void event_multi_call_end_session();
    void event_multi_call_end_session_with_accept();
    void event_p2p_cands_succ();
    void event_p2p_cands_fail();
    void event_p2p_cands_udp_fail();
    // The callee device's presence, as the stanza handler judged it.
    void event_xmpp_stanza_presence_received();
    void event_xmpp_stanza_presence_incompatible_version_received();
    void event_xmpp_stanza_presence_unavail_received();
    // The callee device's answers to the initiate.
    void event_xmpp_stanza_accept_received();
    void event_xmpp_stanza_reject_received();
    void event_xmpp_stanza_terminate_received();
};

// The incoming call.
class vemba_callee_session : public vemba_call_session {
  public:
    vemba_callee_session(std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
                         std::shared_ptr<vemba_session_manager> manager);
    ~vemba_callee_session();

    void event_user_end_call() override;
    bool is_in_call() override;
    void reset() override;

    // A new incoming call from `peer_jid` (an initiate or a push).
    void initialize(const std::string& peer_jid, const std::string& peer_display_name,
                    const std::string& peer_account_id, const std::string& session_id,
                    bool in_foreground);
    void handle_xmpp_stanza_initiate(cricket::Call* call, cricket::Session* session,
                                     int32_t session_state);
    void event_jabber_server_connected();
    void event_jabber_server_disconnected();
    void event_push_notification_received_user_accepted();
    void event_push_notification_received();
    void event_user_accept_call();
    void event_xmpp_stanza_dynamic_conf_reply();
    void event_p2p_cands_succ();
    void event_p2p_cands_fail();
    void event_p2p_cands_udp_fail();
    void event_timeout_push_notification_received();
    void event_xmpp_stanza_terminate_received();
    void event_xmpp_stanza_terminate_with_accept_received();
};

}  // namespace vemba
