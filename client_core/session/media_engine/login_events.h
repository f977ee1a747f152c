// What the login and main-screen states share: the login-completed event
// (35011) and the hand-over of the contacts who use the service.
#pragma once

#include <memory>

#include "client_core/common/messaging/message.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {

using LoginCompletedMessage = CatalogueMessage<event::LOGIN_COMPLETED_TYPE>;

// 35011 with the status, the client version, the address-book access flag,
// `registered` (true when signed up or a registration is submitted, else
// absent) and the alerts not yet displayed.
std::shared_ptr<LoginCompletedMessage> makeLoginCompletedEvent(const char* status);

// Hands the updated list of the service's users (a 10079) to the contact
// manager, with the source chosen by the address-book sync type.
void postFilteredContactsUpdate(const messaging::MsgPtr& message);

// True when a 10079 names the filtered contacts as its source: the states
// leave those to the contact manager.
bool fromFilteredContacts(const messaging::MsgPtr& message);

}  // namespace zindrok::xmpp
