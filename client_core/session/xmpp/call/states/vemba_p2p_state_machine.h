// The peer-to-peer preparation of one call ("P2P" in the transition log): it
// asks the server for the dynamic configuration (or only the TURN server),
// then gathers local candidates over UDP and, when UDP fails or is blocked,
// over TCP. It ends ready or, after posting the failure report and the
// clean-up, back in its start state. Every action goes to the session
// manager; the caller and callee machines read its current state.
//
//   state                        id time-out
//   p2p_state_start              28 none
//   p2p_state_dyn_conf_req_sent  29 10000 ms
//   p2p_state_cands_req_sent     30 8000 ms
//   p2p_state_cands_tcp_req_sent 31 8000 ms
//   p2p_state_cands_ready        32 none
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "client_core/common/messaging/message_jingle_thread.h"
#include "include/vemba/vemba_call_state.h"

namespace vemba {

using zindrok::messaging::MessageJingleThread;

class vemba_p2p_state_machine;

// Base of the P2P states, every one of them busy.
class p2p_state : public vemba_call_state_in<vemba_p2p_state_machine> {
  public:
    p2p_state(int32_t id, vemba_p2p_state_machine& machine, int32_t timeout_ms);

    void event_p2p_cands_succ() override;
    void event_p2p_cands_fail() override;
    void event_p2p_cands_udp_fail() override;

    virtual void event_user_make_call();
    virtual void event_xmpp_stanza_dynamic_conf_reply();
    virtual void event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked();
    virtual void event_xmpp_stanza_turn_server_reply();
    virtual void event_xmpp_stanza_turn_server_reply_and_udp_blocked();
};

class p2p_state_start : public p2p_state {
  public:
    explicit p2p_state_start(vemba_p2p_state_machine& machine);
    void event_user_make_call() override;
};

class p2p_state_dyn_conf_req_sent : public p2p_state {
  public:
    explicit p2p_state_dyn_conf_req_sent(vemba_p2p_state_machine& machine);
    void event_state_timeout() override;
    void event_xmpp_stanza_dynamic_conf_reply() override;
    void event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked() override;
    void event_xmpp_stanza_turn_server_reply() override;
    void event_xmpp_stanza_turn_server_reply_and_udp_blocked() override;
};

class p2p_state_cands_req_sent : public p2p_state {
  public:
    explicit p2p_state_cands_req_sent(vemba_p2p_state_machine& machine);
    void event_state_timeout() override;
    void event_p2p_cands_succ() override;
    void event_p2p_cands_fail() override;
    void event_p2p_cands_udp_fail() override;
};

class p2p_state_cands_tcp_req_sent : public p2p_state {
  public:
    explicit p2p_state_cands_tcp_req_sent(vemba_p2p_state_machine& machine);
    void event_state_timeout() override;
    void event_p2p_cands_succ() override;
    void event_p2p_cands_fail() override;
    void event_p2p_cands_udp_fail() override;
};

class p2p_state_cands_ready : public p2p_state {
  public:
    explicit p2p_state_cands_ready(vemba_p2p_state_machine& machine);
};

class vemba_p2p_state_machine : public vemba_call_state_machine {
  public:
    vemba_p2p_state_machine(std::shared_ptr<MessageJingleThread> thread,
                            std::weak_ptr<vemba_session_action> target, CALL_ROLE role,
                            bool request_turn_only);

    // Makes the machine and runs start().
    static std::shared_ptr<vemba_p2p_state_machine> create(
        std::shared_ptr<MessageJingleThread> thread,
        const std::shared_ptr<vemba_session_action>& target, CALL_ROLE role,
        bool request_turn_only);

    virtual void set_state(std::shared_ptr<p2p_state> next);
    // Installs p2p_state_start and delivers the make-call event to it at once.
    void start();
    // Cancels the current state's time-out and drops it; the machine ignores
    // everything afterwards.
    void stop();

    void event_xmpp_stanza_dynamic_conf_reply();
    void event_xmpp_stanza_dynamic_conf_reply_and_udp_blocked();
    void event_xmpp_stanza_turn_server_reply();
    void event_xmpp_stanza_turn_server_reply_and_udp_blocked();

    CALL_ROLE role() const { return role_; }
    bool request_turn_only() const { return request_turn_only_; }

  private:
    const CALL_ROLE role_;
    const bool request_turn_only_;
};

}  // namespace vemba
