// Replies that change the user's contact list: a contact addition (which
// only asks for a new contact filtering) and the pages of an address-book
// sync (collected, then committed after the last page).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_core/session/xmpp/handlers/reply_handler.h"

namespace zindrok::xmpp {

// <iq type="set" to="" id=ID><contact_addition><account_info first_name
// last_name account_id/></contact_addition></iq>.
std::unique_ptr<stack::xml::Element> makeContactAdditionRequest(const std::string& id,
                                                                const std::string& accountId,
                                                                const std::string& firstName,
                                                                const std::string& lastName);

class ContactAdditionHandler : public AccountReplyHandler {
  public:
    using AccountReplyHandler::AccountReplyHandler;
    // Any "contact_addition" reply, an error too, posts 30081.
    bool HandleStanza(const stack::xml::Element* stanza) override;
};

// A whole text as a signed 32-bit integer with automatic base (0x... hex,
// 0... octal, else decimal); empty when it is anything else.
std::optional<int32_t> parseWholeInt(const std::string& text);

class AddressBookSyncHandler : public AccountReplyHandler {
  public:
    static constexpr int32_t kNextPageType = 10117;

    using AccountReplyHandler::AccountReplyHandler;
    bool HandleStanza(const stack::xml::Element* stanza) override;

    // One contact per child element of "contacts", whatever its name.
    static void extractContacts(const stack::xml::Element& contacts,
                                std::vector<SyncedContact>* out);
};

}  // namespace zindrok::xmpp
