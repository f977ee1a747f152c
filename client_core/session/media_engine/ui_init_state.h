// The state before the first login request: it waits for the login (or a
// foreground request, which makes one) and for a forced upgrade.
#pragma once

#include "client_core/session/media_engine/ui_state.h"

namespace zindrok::xmpp {

class UIInitState : public UIState {
  public:
    UIInitState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override {}
};

}  // namespace zindrok::xmpp
