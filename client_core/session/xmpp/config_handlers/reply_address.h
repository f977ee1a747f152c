// Who a service reply may come from and whom it must be for.
//
// A reply is for this client when its "to" is absent or empty, names the
// signed-in account (node and domain of the client's JID, any resource) or is
// exactly the client's domain. A reply is from the service when its "from" is
// absent, the client's own domain or the client's own bare JID: relay servers,
// relay credentials and settings are only believed from there.
#pragma once

#include <string>

#include "stack/xml/element.h"
#include "stack/xmpp/jid.h"

namespace zindrok::xmpp {

bool isAddressedToClient(const stack::xml::Element& stanza, const stack::xmpp::Jid& own);
// The account replies' rule (isFromService), shared so every service reply
// is believed from the same senders.
bool isFromServiceAddress(const stack::xml::Element& stanza, const stack::xmpp::Jid& own);

// The stanza as XML text with every "turnauth" value replaced by "***", for
// logs: relay credentials never reach a log.
std::string maskedStanzaText(const stack::xml::Element& stanza);

}  // namespace zindrok::xmpp
