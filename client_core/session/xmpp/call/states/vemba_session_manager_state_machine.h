// The session manager's machine ("Session Manager" in the transition log): it
// follows the XMPP connection while idle and carries an outgoing call through
// its first phase, from the user's make-call request through connecting and
// the contact resolver request up to starting the caller sessions. Every
// action goes to the session manager.
//
//   state                                  id busy time-out
//   caller_state_jabber_connected           2  no   none
//   caller_state_jabber_disconnected        3  no   none
//   caller_state_jabber_connecting          4  yes  15000 ms
//   caller_state_contact_filter_req_sent    5  yes  10000 ms
//   caller_state_calling                    6  yes  none
#pragma once

#include <cstdint>
#include <memory>

#include "client_core/common/messaging/message_jingle_thread.h"
#include "include/vemba/vemba_call_state.h"

namespace vemba {

using zindrok::messaging::MessageJingleThread;

// Base of the session manager's states: every event it adds is not handled
// unless a state says otherwise.
class caller_session_manager_state : public vemba_call_state_in<vemba_call_state_machine> {
  public:
    using vemba_call_state_in::vemba_call_state_in;

    const char* family() const override { return "vemba::caller_session_manager_state"; }

    virtual void event_jabber_server_connected();
    virtual void event_jabber_server_disconnected();
    virtual void event_user_make_call();
    virtual void event_xmpp_stanza_accept_received();
    virtual void event_xmpp_stanza_terminate_received();
    virtual void event_xmpp_stanza_reject_received();
    virtual void event_xmpp_stanza_contact_resolver_reply();
    virtual void event_xmpp_stanza_presence_received();
    virtual void event_xmpp_stanza_presence_unavail_received();
    virtual void event_xmpp_stanza_dynamic_conf_reply();
    virtual void event_xmpp_stanza_contact_resolver_reply_error();
};

class caller_state_jabber_connected : public caller_session_manager_state {
  public:
    explicit caller_state_jabber_connected(vemba_call_state_machine& machine);
    void event_user_make_call() override;
    void event_jabber_server_disconnected() override;
};

class caller_state_jabber_disconnected : public caller_session_manager_state {
  public:
    explicit caller_state_jabber_disconnected(vemba_call_state_machine& machine);
    void event_user_make_call() override;
    void event_jabber_server_connected() override;
};

class caller_state_jabber_connecting : public caller_session_manager_state {
  public:
    explicit caller_state_jabber_connecting(vemba_call_state_machine& machine);
    void event_jabber_server_connected() override;
    void event_jabber_server_disconnected() override;
    void event_state_timeout() override;
    void event_user_end_call() override;
};

class caller_state_contact_filter_req_sent : public caller_session_manager_state {
  public:
    explicit caller_state_contact_filter_req_sent(vemba_call_state_machine& machine);
    void event_xmpp_stanza_contact_resolver_reply() override;
    void event_xmpp_stanza_contact_resolver_reply_error() override;
    void event_state_timeout() override;
    void event_user_end_call() override;
    void event_jabber_server_disconnected() override;
};

class caller_state_calling : public caller_session_manager_state {
  public:
    explicit caller_state_calling(vemba_call_state_machine& machine);
    void event_user_end_call() override;
    void event_jabber_server_disconnected() override;
};

class vemba_session_manager_state_machine : public vemba_call_state_machine {
  public:
    // Start values: the first state installed by start().
    static constexpr int32_t kStartConnected = 0;
    static constexpr int32_t kStartDisconnected = 1;  // what the session manager uses

    vemba_session_manager_state_machine(std::shared_ptr<MessageJingleThread> thread,
                                        std::weak_ptr<vemba_session_action> target,
                                        int32_t start_value);

    // Makes the machine and runs start(). Any start value other than 0 and 1
    // leaves it without a state.
    static std::shared_ptr<vemba_session_manager_state_machine> create(
        std::shared_ptr<MessageJingleThread> thread,
        const std::shared_ptr<vemba_session_action>& target, int32_t start_value);

    virtual void set_state(std::shared_ptr<caller_session_manager_state> next);
    void start();
    // Back to caller_state_jabber_connected after a call, unless the machine
    // is idle already (state 2 or 3).
    void reset_state();

    void event_jabber_server_connected();
    void event_jabber_server_disconnected();
    void event_user_make_call();
    void event_xmpp_stanza_contact_resolver_reply();
    void event_xmpp_stanza_contact_resolver_reply_error();

  private:
    const int32_t start_value_;
};

}  // namespace vemba
