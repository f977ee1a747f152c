// Signing in: announces the login (or, for a device never registered, sends
// the engine towards the registration form) and, when the XMPP connection
// opens, submits a pending registration and moves on to the main screen.
// Its trigger message is the login request (30005) that created it.
#pragma once

#include <string>

#include "client_core/session/media_engine/ui_call_receivable_state.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {

class UILoginState : public UICallReceivableState {
  public:
    UILoginState();
    UIStatePtr handle(int32_t type, const messaging::MsgPtr& message) override;
    void broadcast() override;

    // A new registration request (30043) filled from the user-info store,
    // carrying the validation code.
    static std::shared_ptr<CatalogueMessage<message::REGISTER_USER_TYPE>> buildMessageForValidation(
        const std::string& code);

  private:
    // The login request's validation code, when it carries one.
    bool validationCode(std::string* code) const;
    UIStatePtr connectionOpened(const messaging::MsgPtr& message);
};

}  // namespace zindrok::xmpp
