// The base of every state in which the user is signed in (or signing in) and
// no call runs. Its handle answers what every such screen answers alike; a
// derived state asks it first and uses its own table only when it returns
// no state.
#pragma once

#include "client_core/session/media_engine/ui_state.h"

namespace zindrok::xmpp {

class UICallReceivableState : public UIState {
  public:
    using UIState::UIState;
    // The next state, or null when the base has nothing to say (always for a
    // null message and for a payload of the wrong class).
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
};

// A connection state message (10100) saying that the server refused the
// stored credentials, which signed the device out.
bool isCredentialsRefusal(const messaging::MsgPtr& message);

}  // namespace zindrok::xmpp
