// The service's answer to a request for a (new) validation code
// ("send_validation_code"): reported as one 10101 with a result code
// (0 sent, -1 failed, -3 rate-limited) and, on failure, the server's reason.
#pragma once

#include "client_core/session/xmpp/handlers/reply_handler.h"

namespace zindrok::xmpp {

class XmppSendValidationCodeHandler : public AccountReplyHandler {
  public:
    static constexpr int32_t kResultType = 10101;
    static constexpr int32_t kSent = 0;
    static constexpr int32_t kFailed = -1;
    static constexpr int32_t kRateLimited = -3;

    using AccountReplyHandler::AccountReplyHandler;

    bool HandleStanza(const stack::xml::Element* stanza) override;
};

}  // namespace zindrok::xmpp
