// Signed in and idle: the main screen, which the application comes back to
// after calls and most secondary screens.
#pragma once

#include "client_core/session/media_engine/ui_call_receivable_state.h"

namespace zindrok::xmpp {

class UILoginCompletedState : public UICallReceivableState {
  public:
    UILoginCompletedState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;
};

}  // namespace zindrok::xmpp
