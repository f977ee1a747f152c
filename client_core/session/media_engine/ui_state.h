// The application's state as the user interface sees it. Every state is a
// UIState with a name text (for log lines), a number (equal numbers mean the
// same state) and the message that led to it. The media engine hands each
// message to the current state's handle, which returns the state that follows;
// a different state becomes current and is broadcast to "ui".
//
// Thread: states live and run on the media engine's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/common/messaging/message.h"

namespace zindrok::xmpp {

class UIState;
using UIStatePtr = std::shared_ptr<UIState>;

class UIState : public std::enable_shared_from_this<UIState> {
  public:
    UIState(std::string name, int32_t id);
    virtual ~UIState();

    // The next state, never null: this state's own pointer to stay, or a new
    // state whose trigger message is set. `message` may be null.
    virtual UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) = 0;
    // Posts the state's events to "ui".
    virtual void broadcast() = 0;

    void setMessage(messaging::MsgPtr message) { message_ = std::move(message); }
    const messaging::MsgPtr& message() const { return message_; }
    std::string getName() const { return name_; }
    int32_t id() const { return id_; }

    // Going back: pops the current state off the dispatching engine's stack
    // and returns the one underneath, or a new main screen when none is left.
    static UIStatePtr popPreviousState();
    // A move the user can come back from: adds the new state to the
    // dispatching engine's stack, above the state that is current.
    static void pushOnStack(const UIStatePtr& state);

  protected:
    UIStatePtr self() { return shared_from_this(); }
    // Takes this state off the dispatching engine's stack when `above` was
    // just pushed onto it right over this one: `above` then goes back to the
    // state under this one.
    void leaveFromUnder(const UIStatePtr& above);

  private:
    messaging::MsgPtr message_;
    const int32_t id_;
    const std::string name_;
};

// A state that leaves by itself: its time-out message (10086) ends it.
class UITransientState : public UIState {
  public:
    UITransientState(std::string name, int32_t id, int32_t timeoutMs);
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    virtual UIStatePtr onTimeout() = 0;
    int32_t timeoutMs() const { return timeoutMs_; }

  private:
    const int32_t timeoutMs_;
};

}  // namespace zindrok::xmpp
