// The service's answer to the registration request ("vemba_registration"):
// turns the registration state into the application's next step, updates
// the account store and keeps the server's call-to-action alert.
#pragma once

#include "client_core/session/xmpp/handlers/reply_handler.h"

namespace zindrok::xmpp {

class VembaRegistrationHandler : public AccountReplyHandler {
  public:
    // Internal messages of this reply.
    static constexpr int32_t kRateLimitedType = 10080;
    static constexpr int32_t kCodeAcceptedType = 10082;
    static constexpr int32_t kRegistrationRequiredType = 10083;
    static constexpr int32_t kCodeRequiredType = 10084;
    static constexpr int32_t kNoneType = 10085;
    static constexpr int32_t kFailedType = 10087;
    static constexpr int32_t kCompleteType = 10114;
    static constexpr int32_t kRegistrationTimeoutType = 10115;

    using AccountReplyHandler::AccountReplyHandler;

    // True when it took the stanza: from the service, addressed to us, with a
    // "type" and a "vemba_registration" child.
    bool HandleStanza(const stack::xml::Element* stanza) override;

  private:
    void postOptional(int32_t type, const std::string* text = nullptr);
    void repostDeviceToken();
};

}  // namespace zindrok::xmpp
