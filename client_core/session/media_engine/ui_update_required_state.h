// The service refused this client version: the stored upgrade message and
// action are shown and no message leads out of this state.
#pragma once

#include "client_core/session/media_engine/ui_state.h"

namespace zindrok::xmpp {

class UIUpdateRequiredState : public UIState {
  public:
    UIUpdateRequiredState();
    UIStatePtr handle(int32_t, const messaging::MsgPtr&) override { return self(); }
    void broadcast() override;
};

}  // namespace zindrok::xmpp
