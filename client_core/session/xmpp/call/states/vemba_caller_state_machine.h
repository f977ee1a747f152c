// One device's leg of an outgoing call ("CalleR" in the transition log): push
// the call to the device, wait for its presence, send the initiate once the
// local candidates are ready, wait for the answer, negotiate and hold the
// call. Every action goes to the caller session that owns the machine.
//
//   state                               id time-out  push count
//   caller_session_state_start           0 none      -
//   caller_state_push_notification_sent  8 60000 ms  yes
//   caller_state_initiate_sent           9 60000 ms  yes
//   caller_state_waiting_p2p_cands      10 none      yes
//   caller_state_p2p_negotiating        11 15000 ms  -
//   caller_state_call_in_progress       12 none      -
// Every state is busy. The push count is the number of push notifications
// this leg has asked for; a device that reports itself unavailable is pushed
// once more, then given up.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "client_core/common/messaging/message_jingle_thread.h"
#include "include/vemba/vemba_call_state.h"

namespace vemba {

using zindrok::messaging::MessageJingleThread;

class caller_session_state : public vemba_call_state_in<vemba_call_state_machine> {
  public:
    caller_session_state(int32_t id, vemba_call_state_machine& machine, int32_t timeout_ms)
        : vemba_call_state_in(id, machine, true, timeout_ms) {}

    const char* family() const override { return "vemba::caller_session_state"; }

    virtual void event_jabber_server_connected();
    virtual void event_jabber_server_disconnected();
    virtual void event_user_make_call();
    virtual void event_xmpp_stanza_contact_resolver_reply();
    virtual void event_xmpp_stanza_accept_received();
    virtual void event_xmpp_stanza_terminate_received();
    virtual void event_xmpp_stanza_reject_received();
    // `p2p_state`: the current state of the call's P2P machine (may be empty).
    virtual void event_xmpp_stanza_presence_received(std::shared_ptr<vemba_call_state> p2p_state);
    virtual void event_xmpp_stanza_presence_incompatible_version_received();
    virtual void event_xmpp_stanza_presence_unavail_received();
    virtual void event_multi_call_end_session();
    virtual void event_multi_call_end_session_with_accept();
};

class caller_session_state_start : public caller_session_state {
  public:
    explicit caller_session_state_start(vemba_call_state_machine& machine);
    void event_xmpp_stanza_contact_resolver_reply() override;
};

// The states that carry how many push notifications were sent for the call.
class caller_state_counting_pushes : public caller_session_state {
  public:
    int32_t push_count() const { return push_count_; }

  protected:
    caller_state_counting_pushes(int32_t id, vemba_call_state_machine& machine, int32_t timeout_ms,
                                 int32_t push_count)
        : caller_session_state(id, machine, timeout_ms), push_count_(push_count) {}

    // The device reported itself unavailable: it is pushed once more with
    // `push_actions` while the count allows, else the leg is given up.
    void push_again_or_give_up(const char* handler,
                               std::initializer_list<plain_action> push_actions);

  private:
    const int32_t push_count_;
};

class caller_state_push_notification_sent : public caller_state_counting_pushes {
  public:
    caller_state_push_notification_sent(vemba_call_state_machine& machine, int32_t push_count);

    void event_xmpp_stanza_presence_received(std::shared_ptr<vemba_call_state> p2p_state) override;
    void event_xmpp_stanza_presence_incompatible_version_received() override;
    void event_p2p_cands_fail() override;
    void event_state_timeout() override;
    void event_user_end_call() override;
    void event_multi_call_end_session() override;
    void event_multi_call_end_session_with_accept() override;
};

class caller_state_initiate_sent : public caller_state_counting_pushes {
  public:
    caller_state_initiate_sent(vemba_call_state_machine& machine, int32_t push_count);

    void event_xmpp_stanza_accept_received() override;
    void event_xmpp_stanza_reject_received() override;
    void event_xmpp_stanza_terminate_received() override;
    void event_xmpp_stanza_presence_unavail_received() override;
    void event_state_timeout() override;
    void event_user_end_call() override;
    void event_multi_call_end_session() override;
    void event_multi_call_end_session_with_accept() override;
};

class caller_state_waiting_p2p_cands : public caller_state_counting_pushes {
  public:
    caller_state_waiting_p2p_cands(vemba_call_state_machine& machine, int32_t push_count);

    void event_p2p_cands_succ() override;
    void event_p2p_cands_fail() override;
    void event_xmpp_stanza_presence_unavail_received() override;
    void event_user_end_call() override;
    void event_multi_call_end_session() override;
    void event_multi_call_end_session_with_accept() override;
};

class caller_state_p2p_negotiating : public caller_session_state {
  public:
    explicit caller_state_p2p_negotiating(vemba_call_state_machine& machine);
    void event_p2p_negotiation_succ() override;
    void event_p2p_negotiation_fail() override;
    void event_state_timeout() override;
    void event_xmpp_stanza_terminate_received() override;
    void event_user_end_call() override;
};

class caller_state_call_in_progress : public caller_session_state {
  public:
    explicit caller_state_call_in_progress(vemba_call_state_machine& machine);
    void event_user_end_call() override;
    void event_xmpp_stanza_terminate_received() override;
};

class vemba_caller_state_machine : public vemba_call_state_machine {
  public:
    vemba_caller_state_machine(std::shared_ptr<MessageJingleThread> thread,
                               std::weak_ptr<vemba_session_action> target)
        : vemba_call_state_machine("CalleR", std::move(thread), std::move(target)) {}

    // Makes the machine and runs start().
    static std::shared_ptr<vemba_caller_state_machine> create(
        std::shared_ptr<MessageJingleThread> thread,
        const std::shared_ptr<vemba_session_action>& target);

    virtual void set_state(std::shared_ptr<caller_session_state> next);
    // Installs the start state and delivers the contact resolver reply to it,
    // so the leg asks for its push notification at once.
    void start();
    // The caller session's reset: the time-out is cancelled and the state
    // dropped without a transition; every entry point does nothing afterwards.
    using vemba_call_state_machine::clear_state;

    void event_xmpp_stanza_accept_received();
    void event_xmpp_stanza_terminate_received();
    void event_xmpp_stanza_reject_received();
    void event_xmpp_stanza_presence_received(std::shared_ptr<vemba_call_state> p2p_state);
    void event_xmpp_stanza_presence_incompatible_version_received();
    void event_xmpp_stanza_presence_unavail_received();
    void event_multi_call_end_session();
    void event_multi_call_end_session_with_accept();
};

}  // namespace vemba
