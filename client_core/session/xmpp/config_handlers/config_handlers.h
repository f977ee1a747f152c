// Installs the makers of this folder's handlers in the IQ handler manager's
// slots (roster, filtered contacts, dynamic configuration, relay allocation,
// contact resolver), so that every new XMPP client gets them.
#pragma once

#include "client_core/session/xmpp/config_handlers/filtered_contacts_handler.h"

namespace zindrok::xmpp {

// `contacts` (the contact manager's filtering side) outlives the handlers;
// with null the filtered-contacts slot is left empty.
void installConfigHandlerFactories(FilteringContacts* contacts);
// Removes the makers again.
void removeConfigHandlerFactories();

}  // namespace zindrok::xmpp
