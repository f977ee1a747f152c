// The linking status of the user's phone number: the request the account
// linking state asks for (10122) and the handler of the service's answer,
// which posts the status text back as 10123.
#pragma once

#include <memory>
#include <string>

#include "client_core/session/xmpp/handlers/reply_handler.h"

namespace zindrok::xmpp {

// <iq type="get" to="" id=ID><vemba_linking_status><contact country_code=
// COUNTRY_ID primary_subscriber_number=NUMBER/></vemba_linking_status></iq>;
// the values go out unchanged ("country_code" carries the country table's
// id, not a dial code).
std::unique_ptr<stack::xml::Element> makeLinkingStatusRequest(const std::string& id,
                                                              const std::string& countryId,
                                                              const std::string& subscriberNumber);

class LinkingStatusHandler : public AccountReplyHandler {
  public:
    static constexpr int32_t kReplyType = 10123;

    using AccountReplyHandler::AccountReplyHandler;

    // Takes any "vemba_linking_status" from the service, an IQ error too.
    bool HandleStanza(const stack::xml::Element* stanza) override;
};

}  // namespace zindrok::xmpp
