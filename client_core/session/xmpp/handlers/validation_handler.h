// The service's answer to the sign-in validation ("vemba_validation"):
// signed in, refused (severity 16), blocked for an upgrade (an IQ error), or
// service unavailable (an IQ error with code 503). Keeps the server's
// call-to-action alerts and starts the next step of the sign-in.
#pragma once

#include "client_core/session/xmpp/handlers/reply_handler.h"

namespace zindrok::xmpp {

class VembaValidationHandler : public AccountReplyHandler {
  public:
    static constexpr int32_t kRefusedType = 10087;
    static constexpr int32_t kUpgradeRequiredType = 10091;
    static constexpr int32_t kRefusedSeverity = 16;
    static constexpr int32_t kSettingsSeverity = 1;
    // The contacts source the settings path hands the contact manager.
    static constexpr int32_t kSettingsContactsSource = 4;

    using AccountReplyHandler::AccountReplyHandler;

    bool HandleStanza(const stack::xml::Element* stanza) override;
};

}  // namespace zindrok::xmpp
