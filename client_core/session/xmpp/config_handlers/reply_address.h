// Who a service reply may come from and whom it must be for (the address and
// sender tests shared with the account replies), and a stanza's text safe
// for logs.
#pragma once

#include <string>

#include "client_core/session/xmpp/handlers/service_reply.h"
#include "stack/xml/element.h"

namespace zindrok::xmpp {

// The stanza as XML text with every "turnauth" value replaced by "***", for
// logs: relay credentials never reach a log.
std::string maskedStanzaText(const stack::xml::Element& stanza);

}  // namespace zindrok::xmpp
