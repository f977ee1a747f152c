// The base of every call state and of every call machine. A call state has an
// id (0 to 32, which also gives its log name) and a busy flag fixed per state
// class, and it asks for work by posting actions of vemba_session_action onto
// the message thread. A call machine delivers the events every call machine
// shares to its current state.
//
// A handler logs its "handle event" line, posts its actions in order and
// installs the next state last; the actions run afterwards, so they always see
// the machine already in the next state.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

#include "include/vemba/state_machine.h"
#include "include/vemba/vemba_session_action.h"

namespace vemba {

template <>
struct state_texts<vemba_session_action> {
    static constexpr const char* event_state_timeout =
        "vemba::state<class vemba::vemba_session_action>::event_state_timeout";
};

// Ids read by code outside the state classes.
inline constexpr int32_t kCallerStateJabberConnectedId = 2;
inline constexpr int32_t kCallerStateJabberDisconnectedId = 3;
inline constexpr int32_t kP2pStateCandsTcpReqSentId = 31;
inline constexpr int32_t kP2pStateCandsReadyId = 32;

// The log name of a state id; "CALL_STATE_INCORRECT" for any id outside 0..32.
const char* call_state_name(int32_t id);

class vemba_call_state_machine;

class vemba_call_state : public state<vemba_session_action> {
  public:
    using plain_action = void (vemba_session_action::*)();
    using role_action = void (vemba_session_action::*)(CALL_ROLE, bool);

    vemba_call_state(int32_t id, vemba_call_state_machine& machine, bool busy, int32_t timeout_ms);

    int32_t id() const { return id_; }
    bool busy() const { return busy_; }
    // The qualified class name the "NOT handled" lines give for the shared
    // events other than event_p2p_cands_udp_fail; a family names its base.
    virtual const char* family() const { return "vemba::vemba_call_state"; }

    virtual void event_user_end_call();
    virtual void event_p2p_cands_succ();
    virtual void event_p2p_cands_fail();
    virtual void event_p2p_cands_udp_fail();
    virtual void event_p2p_negotiation_succ();
    virtual void event_p2p_negotiation_fail();

  protected:
    // Posts the action, bound to the action target, to the message thread.
    void post_action(plain_action action);
    void post_action(role_action action, CALL_ROLE role, bool flag);
    // Posts each in order.
    void post_actions(std::initializer_list<plain_action> actions);

    // Makes `next` the machine's current state.
    void install(std::shared_ptr<vemba_call_state> next);

  private:
    void log_not_handled_shared(const char* event) const;

    const int32_t id_;
    const bool busy_;
    vemba_call_state_machine& call_machine_;
};

class vemba_call_state_machine : public state_machine<vemba_session_action> {
  public:
    vemba_call_state_machine(const char* name, std::shared_ptr<machine_thread> thread,
                             std::weak_ptr<vemba_session_action> target)
        : state_machine(name, std::move(thread), std::move(target)) {}

    virtual void event_p2p_cands_succ() { deliver(&vemba_call_state::event_p2p_cands_succ); }
    virtual void event_p2p_cands_fail() { deliver(&vemba_call_state::event_p2p_cands_fail); }
    virtual void event_p2p_cands_udp_fail() {
        deliver(&vemba_call_state::event_p2p_cands_udp_fail);
    }
    virtual void event_p2p_negotiation_succ() {
        deliver(&vemba_call_state::event_p2p_negotiation_succ);
    }
    virtual void event_p2p_negotiation_fail() {
        deliver(&vemba_call_state::event_p2p_negotiation_fail);
    }
    virtual void event_user_end_call() { deliver(&vemba_call_state::event_user_end_call); }

    // The current state as a call state (empty when none).
    std::shared_ptr<vemba_call_state> get_current_call_state() const {
        return std::dynamic_pointer_cast<vemba_call_state>(get_current_state());
    }
    // True when there is a current state and it is busy.
    bool is_busy() const {
        std::shared_ptr<vemba_call_state> current = get_current_call_state();
        return current && current->busy();
    }

  protected:
    // Calls the event on the current state when it belongs to `Family`; the
    // state is held for the whole call, so it survives its own replacement.
    template <class Family, class... Params, class... Args>
    void deliver(void (Family::*event)(Params...), Args&&... args) {
        std::shared_ptr<Family> current = std::dynamic_pointer_cast<Family>(get_current_state());
        if (!current) return;
        ((*current).*event)(std::forward<Args>(args)...);
    }
};

// A call state of a family that lives in machines of type Machine: it moves
// only to states of the same family, built with the same machine, so a state
// can reach its machine's own settings without a cast.
template <class Machine>
class vemba_call_state_in : public vemba_call_state {
  public:
    vemba_call_state_in(int32_t id, Machine& machine, bool busy, int32_t timeout_ms)
        : vemba_call_state(id, machine, busy, timeout_ms), machine_(machine) {}

  protected:
    Machine& machine() const { return machine_; }

    // Builds the next state with this state's machine (and any extra
    // constructor arguments) and installs it: the last step of a handler.
    template <class Next, class... Extra>
    void go_to(Extra&&... extra) {
        install(std::make_shared<Next>(machine_, std::forward<Extra>(extra)...));
    }

    // The whole of a plain handler: logs it, posts the actions in order and
    // installs Next, built with any extra constructor arguments.
    template <class Next, class... Extra>
    void transition(const char* handler, std::initializer_list<plain_action> actions,
                    Extra&&... extra) {
        log_handle_event(handler);
        post_actions(actions);
        go_to<Next>(std::forward<Extra>(extra)...);
    }

    // Handlers that caller and callee states share whole: `handler` is the
    // handler's qualified name for the log, Next the role's own next state.
    // The user hangs up a call the peer knows of.
    template <class Next>
    void hang_up(const char* handler) {
        transition<Next>(handler, {&vemba_session_action::action_call_xmpp_stanza_send_terminate,
                                   &vemba_session_action::action_ui_end_call,
                                   &vemba_session_action::action_cleanup_all});
    }
    // The call ends without telling the peer (the peer ended it, or never
    // learnt of it).
    template <class Next>
    void end_call(const char* handler) {
        give_up<Next>(handler, &vemba_session_action::action_ui_end_call);
    }
    // The media path is up: the call is in progress.
    template <class Next>
    void start_call(const char* handler) {
        transition<Next>(handler, {&vemba_session_action::action_sound_in_audio_call,
                                   &vemba_session_action::action_ui_call_in_progress,
                                   &vemba_session_action::action_pipeline_start,
                                   &vemba_session_action::action_start_call_timer});
    }
    // The media path could not be set up.
    template <class Next>
    void fail_negotiation(const char* handler) {
        give_up<Next>(handler, &vemba_session_action::action_ui_call_error_p2p_negotiation_fail);
    }
    // The call cannot go on: `report` tells the user why, then everything the
    // call held is cleaned up.
    template <class Next>
    void give_up(const char* handler, plain_action report) {
        transition<Next>(handler, {report, &vemba_session_action::action_cleanup_all});
    }

  private:
    Machine& machine_;
};

}  // namespace vemba
