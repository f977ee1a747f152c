// The screens to come back to: a last-in, first-out stack of states whose top
// is the current state once the first change of state has happened.
//
// Thread: the media engine's thread only.
#pragma once

#include <deque>

#include "client_core/session/media_engine/ui_state.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {

class UIStateStack {
  public:
    virtual ~UIStateStack() = default;

    // Pops the top (when there is one), then pushes the state unless null.
    void replace(const UIStatePtr& state);
    void add(const UIStatePtr& state);
    // Pops the top and returns the new top, which stays; null when none is left.
    UIStatePtr popAndGetTop();

    size_t size() const { return states_.size(); }
    UIStatePtr top() const { return states_.empty() ? nullptr : states_.back(); }
    // Bottom first.
    const std::deque<UIStatePtr>& states() const { return states_; }

  private:
    std::deque<UIStatePtr> states_;
    // Bound to the first thread that changes the stack: the engine's.
    stack::loop::ThreadChecker thread_;
};

}  // namespace zindrok::xmpp
