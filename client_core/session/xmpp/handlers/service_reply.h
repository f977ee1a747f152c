// Who a service reply may come from and whom it must be for. The replies
// (sign-in refusals, upgrade requests, registration results, relay servers,
// call-log entries...) are trusted only when the server itself sent them,
// never when another user addressed them to us.
#pragma once

#include "stack/xml/element.h"
#include "stack/xmpp/jid.h"

namespace zindrok::xmpp {

// True when the stanza's "from" is absent, the client's own domain, or the
// client's own bare JID (compared in their prepared forms). Anything else,
// a full JID included, is logged and refused. `self` is the client's JID
// (full or bare); when it is invalid only a stanza without "from" passes.
bool isFromService(const stack::xml::Element& stanza, const stack::xmpp::Jid& self);

// The address test: "to" absent or empty, the signed-in account `self` (any
// resource) or exactly `self`'s domain. False for any other "to" while
// `self` is invalid.
bool isAddressedToClient(const stack::xml::Element& stanza, const stack::xmpp::Jid& self);
// Its either-or form: addressed to the client, or else carrying a "type".
bool isAddressedToClientOrTyped(const stack::xml::Element& stanza, const stack::xmpp::Jid& self);

enum class ReplyAddress {
    kToClient,          // isAddressedToClient
    kToClientOrTyped,   // isAddressedToClientOrTyped
    kToClientAndTyped,  // addressed to the client and carrying a "type"
};
// The stanza's first `child` when the stanza passes the address test and the
// service sent it, else null. The sender is tested last, so that of the
// stanzas of other users only one claiming to be a service reply is logged
// as refused, not every presence or message of a contact.
const stack::xml::Element* findServiceReply(const stack::xml::Element& stanza,
                                            const stack::xml::QName& child,
                                            const stack::xmpp::Jid& self, ReplyAddress address);

}  // namespace zindrok::xmpp
