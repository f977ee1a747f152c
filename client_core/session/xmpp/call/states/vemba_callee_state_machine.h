// An incoming call ("CalleE" in the transition log), from the first sign of
// it (an initiate on a live connection, or a push notification while the
// connection is down) to its end: connect, announce presence, ask for the
// dynamic configuration, ring, accept or reject, wait for the local
// candidates, negotiate, hold the call. Every action goes to the callee
// session that owns the machine.
//
// Two families of variant states remember what the user did before the call
// could ring: the user-accepted states (the call never rings and is accepted
// once the dynamic configuration is known) and the call-ended states (the
// client finishes connecting only to reject the initiate). In each of the
// three user-accepted pairs the plain state derives from its user-accepted
// base and inherits its handlers; in the connecting and presence pairs the
// shared handler ends in a transition operation that each member replaces.
//
//   state                                         id busy time-out
//   callee_state_jabber_connected                 14 no   none
//   callee_state_jabber_disconnected              15 no   none
//   callee_state_jabber_connecting                16 yes  15000 ms
//   callee_state_jabber_connecting_user_accepted  17 yes  15000 ms
//   callee_state_jabber_connecting_call_ended     18 no   15000 ms
//   callee_state_presence_sent                    19 yes  15000 ms
//   callee_state_presence_sent_user_accepted      20 yes  15000 ms
//   callee_state_presence_sent_call_ended         21 no   15000 ms
//   callee_state_dyn_conf_req_sent                22 yes  10000 ms
//   callee_state_dyn_conf_req_sent_user_accepted  23 yes  10000 ms
//   callee_state_initiate_received                24 yes  70000 ms
//   callee_state_waiting_p2p_cands                25 yes  none
//   callee_state_p2p_negotiating                  26 yes  15000 ms
//   callee_state_call_in_progress                 27 yes  none
#pragma once

#include <cstdint>
#include <memory>

#include "client_core/common/messaging/message_jingle_thread.h"
#include "include/vemba/vemba_call_state.h"

namespace vemba {

using zindrok::messaging::MessageJingleThread;

// The P2P machine's current state, handed with the events that test whether
// the local candidates are ready; an empty one counts as not ready.
using p2p_state_ptr = std::shared_ptr<vemba_call_state>;

class callee_session_state : public vemba_call_state_in<vemba_call_state_machine> {
  public:
    using vemba_call_state_in::vemba_call_state_in;

    const char* family() const override { return "vemba::callee_session_state"; }

    virtual void event_jabber_server_connected();
    virtual void event_jabber_server_disconnected();
    virtual void event_push_notification_received_user_accepted();
    virtual void event_push_notification_received();
    virtual void event_user_accept_call();
    virtual void event_user_accept_call(p2p_state_ptr p2p_state);
    virtual void event_xmpp_stanza_initiate_received();
    virtual void event_xmpp_stanza_initiate_received_incompatible_version();
    virtual void event_xmpp_stanza_initiate_received_with_rejected_call_id();
    virtual void event_xmpp_stanza_dynamic_conf_reply(p2p_state_ptr p2p_state);
    virtual void event_xmpp_stanza_terminate_with_accept_received();
    virtual void event_xmpp_stanza_terminate_received();
    virtual void event_xmpp_stanza_presence_unavail_received();
    virtual void event_timeout_push_notification_received();
};

class callee_state_jabber_connected : public callee_session_state {
  public:
    explicit callee_state_jabber_connected(vemba_call_state_machine& machine);
    void event_jabber_server_disconnected() override;
    void event_xmpp_stanza_initiate_received() override;
    void event_xmpp_stanza_initiate_received_incompatible_version() override;
};

class callee_state_jabber_disconnected : public callee_session_state {
  public:
    explicit callee_state_jabber_disconnected(vemba_call_state_machine& machine);
    void event_jabber_server_connected() override;
    void event_push_notification_received_user_accepted() override;
    void event_push_notification_received() override;
};

class callee_state_jabber_connecting_user_accepted : public callee_session_state {
  public:
    explicit callee_state_jabber_connecting_user_accepted(vemba_call_state_machine& machine);
    void event_state_timeout() override;
    void event_user_end_call() override;
    void event_jabber_server_connected() override;
    void event_timeout_push_notification_received() override;
    // Installs this member's successor once connected.
    virtual void state_transition_by_event_jabber_server_connected();

  protected:
    callee_state_jabber_connecting_user_accepted(int32_t id, vemba_call_state_machine& machine);
};

class callee_state_jabber_connecting : public callee_state_jabber_connecting_user_accepted {
  public:
    explicit callee_state_jabber_connecting(vemba_call_state_machine& machine);
    void event_user_accept_call() override;
    void event_user_accept_call(p2p_state_ptr p2p_state) override;
    void state_transition_by_event_jabber_server_connected() override;
};

class callee_state_jabber_connecting_call_ended : public callee_session_state {
  public:
    explicit callee_state_jabber_connecting_call_ended(vemba_call_state_machine& machine);
    void event_state_timeout() override;
    void event_jabber_server_connected() override;
    void event_jabber_server_disconnected() override;
    void event_push_notification_received() override;
};

class callee_state_presence_sent_user_accepted : public callee_session_state {
  public:
    explicit callee_state_presence_sent_user_accepted(vemba_call_state_machine& machine);
    void event_state_timeout() override;
    void event_user_end_call() override;
    void event_jabber_server_disconnected() override;
    void event_xmpp_stanza_initiate_received() override;
    void event_xmpp_stanza_initiate_received_incompatible_version() override;
    // Installs this member's successor once the initiate has arrived.
    virtual void state_transition_by_event_xmpp_stanza_initiate_received();

  protected:
    callee_state_presence_sent_user_accepted(int32_t id, vemba_call_state_machine& machine);
};

class callee_state_presence_sent : public callee_state_presence_sent_user_accepted {
  public:
    explicit callee_state_presence_sent(vemba_call_state_machine& machine);
    void event_user_accept_call() override;
    void event_user_accept_call(p2p_state_ptr p2p_state) override;
    void state_transition_by_event_xmpp_stanza_initiate_received() override;
};

class callee_state_presence_sent_call_ended : public callee_session_state {
  public:
    explicit callee_state_presence_sent_call_ended(vemba_call_state_machine& machine);
    void event_state_timeout() override;
    void event_jabber_server_disconnected() override;
    void event_xmpp_stanza_initiate_received() override;
    void event_xmpp_stanza_initiate_received_incompatible_version() override;
    void event_xmpp_stanza_initiate_received_with_rejected_call_id() override;
};

class callee_state_dyn_conf_req_sent_user_accepted : public callee_session_state {
  public:
    explicit callee_state_dyn_conf_req_sent_user_accepted(vemba_call_state_machine& machine);
    void event_state_timeout() override;
    void event_user_end_call() override;
    void event_jabber_server_disconnected() override;
    void event_xmpp_stanza_terminate_with_accept_received() override;
    void event_xmpp_stanza_terminate_received() override;
    void event_xmpp_stanza_dynamic_conf_reply(p2p_state_ptr p2p_state) override;

  protected:
    callee_state_dyn_conf_req_sent_user_accepted(int32_t id, vemba_call_state_machine& machine);
};

class callee_state_dyn_conf_req_sent : public callee_state_dyn_conf_req_sent_user_accepted {
  public:
    explicit callee_state_dyn_conf_req_sent(vemba_call_state_machine& machine);
    void event_xmpp_stanza_dynamic_conf_reply(p2p_state_ptr p2p_state) override;
    void event_user_accept_call() override;
    void event_user_accept_call(p2p_state_ptr p2p_state) override;
};

class callee_state_initiate_received : public callee_session_state {
  public:
    explicit callee_state_initiate_received(vemba_call_state_machine& machine);
    void event_state_timeout() override;
    void event_user_end_call() override;
    void event_jabber_server_disconnected() override;
    using callee_session_state::event_user_accept_call;
    void event_user_accept_call(p2p_state_ptr p2p_state) override;
    void event_xmpp_stanza_terminate_with_accept_received() override;
    void event_xmpp_stanza_terminate_received() override;
    void event_xmpp_stanza_presence_unavail_received() override;
};

class callee_state_waiting_p2p_cands : public callee_session_state {
  public:
    explicit callee_state_waiting_p2p_cands(vemba_call_state_machine& machine);
    void event_user_end_call() override;
    void event_p2p_cands_succ() override;
    void event_jabber_server_disconnected() override;
    void event_xmpp_stanza_terminate_with_accept_received() override;
    void event_xmpp_stanza_terminate_received() override;
};

class callee_state_p2p_negotiating : public callee_session_state {
  public:
    explicit callee_state_p2p_negotiating(vemba_call_state_machine& machine);
    void event_state_timeout() override;
    void event_user_end_call() override;
    void event_p2p_negotiation_succ() override;
    void event_p2p_negotiation_fail() override;
    void event_jabber_server_disconnected() override;
    void event_xmpp_stanza_terminate_with_accept_received() override;
    void event_xmpp_stanza_terminate_received() override;
};

class callee_state_call_in_progress : public callee_session_state {
  public:
    explicit callee_state_call_in_progress(vemba_call_state_machine& machine);
    void event_user_end_call() override;
    void event_jabber_server_disconnected() override;
    void event_xmpp_stanza_terminate_with_accept_received() override;
    void event_xmpp_stanza_terminate_received() override;
};

class vemba_callee_state_machine : public vemba_call_state_machine {
  public:
    vemba_callee_state_machine(std::shared_ptr<MessageJingleThread> thread,
                               std::weak_ptr<vemba_session_action> target)
        : vemba_call_state_machine("CalleE", std::move(thread), std::move(target)) {}

    // Makes the machine and runs start(disconnected).
    static std::shared_ptr<vemba_callee_state_machine> create(
        std::shared_ptr<MessageJingleThread> thread,
        const std::shared_ptr<vemba_session_action>& target, bool disconnected);

    // Installs the disconnected or the connected idle state; no event.
    void start(bool disconnected);

    void event_jabber_server_connected();
    void event_jabber_server_disconnected();
    void event_push_notification_received_user_accepted();
    void event_push_notification_received();
    void event_user_accept_call();
    void event_user_accept_call(p2p_state_ptr p2p_state);
    void event_xmpp_stanza_initiate_received();
    void event_xmpp_stanza_initiate_received_incompatible_version();
    void event_xmpp_stanza_initiate_received_with_rejected_call_id();
    void event_xmpp_stanza_terminate_with_accept_received();
    void event_xmpp_stanza_terminate_received();
    void event_xmpp_stanza_presence_unavail_received();
    void event_xmpp_stanza_dynamic_conf_reply(p2p_state_ptr p2p_state);
    void event_timeout_push_notification_received();
};

}  // namespace vemba
