// Whether a reply stanza comes from the service: the account replies (sign-in
// refusals, upgrade requests, registration results, call-log entries...) are
// trusted only when the server itself sent them, never when another user
// addressed them to us.
#pragma once

#include "stack/xml/element.h"
#include "stack/xmpp/jid.h"

namespace zindrok::xmpp {

// True when the stanza's "from" is absent, the client's own domain, or the
// client's own bare JID (compared in their prepared forms). Anything else,
// a full JID included, is logged and refused. `self` is the client's JID
// (full or bare); when it is invalid only a stanza without "from" passes.
bool isFromService(const stack::xml::Element& stanza, const stack::xmpp::Jid& self);

}  // namespace zindrok::xmpp
