// The framework every call-signalling machine is built on: a state with a
// name, an optional one-shot time-out and a default time-out handler, and a
// machine that holds the current state and logs each change of state.
//
// Everything runs on one message thread (the XMPP session processor thread):
// neither states nor machines lock. Ownership runs one way only: the owner
// holds the machine, the machine its current state; a state refers to its
// machine and to the action target without owning them, so a finished
// session, its machine and its last state are freed together. Whatever a
// state posts holds the action target itself until it has run.
//
// A state's time-out is armed when the state is built and measured from
// then; it is cancelled when the state stops being current or is destroyed,
// and a cancelled time-out never runs, even when it was already due.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "client_base/log/vemba_log.h"

namespace vemba {

// What a machine needs of its message thread: closures run in order and
// cancellable one-shot timers. The core's message thread provides it.
class machine_thread {
  public:
    using closure = std::function<void()>;

    // Runs the closure on the thread after everything queued before it.
    virtual void post(closure fn) = 0;
    // Runs the closure once after delay_ms; timer ids are never 0xFFFFFFFF.
    virtual uint32_t startTimer(uint64_t delay_ms, closure fn) = 0;
    // The closure does not run unless it has started already.
    virtual void cancelTimer(uint32_t timer_id) = 0;
    // Whether the caller runs on this thread (the machines' thread contract).
    virtual bool isCurrentThread() const = 0;

  protected:
    ~machine_thread() = default;
};

// The qualified text the default time-out handler logs for an action
// interface; each interface used with these templates provides one.
template <class Action>
struct state_texts;

template <class Action>
class state_machine;

template <class Action>
class state : public std::enable_shared_from_this<state<Action>> {
  public:
    static constexpr int32_t kNoTimer = -1;
    static constexpr int32_t kNoTimeout = -1;

    // Arms the time-out at once unless it is kNoTimeout.
    state(const char* name, state_machine<Action>& machine, int32_t timeout_ms)
        : name_(name),
          thread_(machine.thread()),
          machine_(machine),
          target_(machine.target()),
          timeout_ms_(timeout_ms) {
        if (timeout_ms_ >= 0) arm_timer();  // kNoTimeout (or any negative): none
    }
    virtual ~state() { cancel_timer(); }

    state(const state&) = delete;
    state& operator=(const state&) = delete;

    virtual void cancel_timer() {
        if (timer_id_ == kNoTimer) return;
        if (thread_) thread_->cancelTimer(static_cast<uint32_t>(timer_id_));
        timer_id_ = kNoTimer;
    }

    virtual void event_state_timeout() {
        log_not_handled(state_texts<Action>::event_state_timeout);
    }

    const char* name() const { return name_; }
    int32_t timer_id() const { return timer_id_; }
    int32_t timeout_ms() const { return timeout_ms_; }

  protected:
    state_machine<Action>& machine() const { return machine_; }
    const std::shared_ptr<machine_thread>& thread() const { return thread_; }
    const std::weak_ptr<Action>& target() const { return target_; }

    // "State <name>: handle event <qualified_event>": the first line of every
    // handler.
    void log_handle_event(const char* qualified_event) const {
        ZK_LOG_INFO(state_machine, "State %s: handle event %s", name_, qualified_event);
    }
    // The whole body of every default event handler.
    void log_not_handled(const char* qualified_event) const {
        ZK_LOG_DEBUG(state_machine, "State %s: event %s NOT handled !!!", name_, qualified_event);
    }

  private:
    void arm_timer() {
        if (!thread_) return;
        // The firing holds only a weak token of this state: a state that is
        // gone is never called, whatever the timer table still holds.
        std::weak_ptr<state*> alive = alive_;
        // Timer ids are never 0xFFFFFFFF, so kNoTimer stays free.
        timer_id_ =
            static_cast<int32_t>(thread_->startTimer(static_cast<uint64_t>(timeout_ms_), [alive] {
                std::shared_ptr<state*> self = alive.lock();
                if (self) (*self)->fire_timeout();
            }));
    }

    void fire_timeout() {
        timer_id_ = kNoTimer;  // a state has at most one time-out
        // Kept alive through its own replacement by the handler.
        std::shared_ptr<state> keep = this->weak_from_this().lock();
        event_state_timeout();
    }

    const char* const name_;
    const std::shared_ptr<machine_thread> thread_;
    state_machine<Action>& machine_;
    const std::weak_ptr<Action> target_;
    int32_t timer_id_ = kNoTimer;
    const int32_t timeout_ms_;
    const std::shared_ptr<state*> alive_ = std::make_shared<state*>(this);
};

template <class Action>
class state_machine : public std::enable_shared_from_this<state_machine<Action>> {
  public:
    using state_type = state<Action>;

    // `target` is not owned: its owner owns this machine.
    state_machine(const char* name, std::shared_ptr<machine_thread> thread,
                  std::weak_ptr<Action> target)
        : name_(name), thread_(std::move(thread)), target_(std::move(target)) {}
    // A state someone else still holds keeps no time-out of this machine.
    virtual ~state_machine() {
        if (current_) current_->cancel_timer();
    }

    state_machine(const state_machine&) = delete;
    state_machine& operator=(const state_machine&) = delete;

    // Logs "<name> State Transition: <old> -> <new>", cancels the old state's
    // time-out unless it is the same state, and makes `next` current.
    virtual void change_state(std::shared_ptr<state_type> next) {
        ZK_LOG_INFO(call_state, "%s State Transition: %s -> %s", name_,
                    current_ ? current_->name() : "None", next ? next->name() : "None");
        if (current_ && current_ != next) current_->cancel_timer();
        // The old state may be released here; callers touch it no more.
        std::shared_ptr<state_type> old = std::exchange(current_, std::move(next));
    }

    std::shared_ptr<state_type> get_current_state() const { return current_; }

    const char* name() const { return name_; }
    const std::shared_ptr<machine_thread>& thread() const { return thread_; }
    const std::weak_ptr<Action>& target() const { return target_; }

  protected:
    // Cancels the current state's time-out and drops it without a transition
    // line; every entry point does nothing afterwards.
    void clear_state() {
        if (!current_) return;
        current_->cancel_timer();
        std::shared_ptr<state_type> old = std::move(current_);
        current_.reset();
    }

  private:
    const char* const name_;
    const std::shared_ptr<machine_thread> thread_;
    const std::weak_ptr<Action> target_;
    std::shared_ptr<state_type> current_;
};

}  // namespace vemba
