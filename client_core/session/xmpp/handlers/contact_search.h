// Looking another user up by e-mail address or phone number: the request
// stanza and the handler of the service's answer, which posts 10119 (found),
// 10120 (a message from the service) or 10121 (not found or failed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/session/xmpp/handlers/reply_handler.h"

namespace zindrok::xmpp {

// What a search looks for, copied from the request message (30093) by the
// request dispatch; the search task and the stanza builder share it.
struct ContactSearchData {
    int64_t sequence = 0;
    std::string email;
    std::string subscriberNumber;
    std::string countryId;
};

// <iq type="set" to="" id=ID><contact_search> with "email" (its text) when
// the e-mail is not empty, else "phone_number" (subscriber_number,
// country_id).
std::unique_ptr<stack::xml::Element> makeContactSearchRequest(const std::string& id,
                                                              const ContactSearchData& data);

class ContactSearchHandler : public AccountReplyHandler {
  public:
    static constexpr int32_t kFoundType = 10119;
    static constexpr int32_t kMessageType = 10120;
    static constexpr int32_t kNotFoundType = 10121;

    using AccountReplyHandler::AccountReplyHandler;

    // Every taken reply yields exactly one message.
    bool HandleStanza(const stack::xml::Element* stanza) override;
};

}  // namespace zindrok::xmpp
