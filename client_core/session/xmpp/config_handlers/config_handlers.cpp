#include "client_core/session/xmpp/config_handlers/config_handlers.h"

#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/session/xmpp/config_handlers/dynamic_cfg_handler.h"
#include "client_core/session/xmpp/config_handlers/xmpp_roster_handler.h"
#include "client_core/session/xmpp/task_base/iq_handler_manager.h"

namespace zindrok::xmpp {

void installConfigHandlerFactories(FilteringContacts* contacts) {
    using Manager = IQHandlerManager;
    Manager::setFactory(Manager::kRoster, [](buzz::XmppClient* client) -> stack::loop::Task* {
        return new XmppRosterHandler(client);
    });
    if (contacts != nullptr) {
        Manager::setFactory(Manager::kFilteredContacts,
                            [contacts](buzz::XmppClient* client) -> stack::loop::Task* {
                                return new FilteredContactsHandler(client, contacts);
                            });
    }
    Manager::setFactory(Manager::kDynamicCfg, [](buzz::XmppClient* client) -> stack::loop::Task* {
        return new DynamicCfgHandler(client);
    });
    Manager::setFactory(Manager::kTurnAlloc, [](buzz::XmppClient* client) -> stack::loop::Task* {
        return new TurnAllocHandler(client);
    });
    Manager::setFactory(Manager::kFilterContactByAccountId,
                        [](buzz::XmppClient* client) -> stack::loop::Task* {
                            return new vemba::FilterContactByAccountIdHandler(client);
                        });
}

void removeConfigHandlerFactories() {
    using Manager = IQHandlerManager;
    for (Manager::Slot slot : {Manager::kRoster, Manager::kFilteredContacts, Manager::kDynamicCfg,
                               Manager::kTurnAlloc, Manager::kFilterContactByAccountId}) {
        Manager::setFactory(slot, {});
    }
}

}  // namespace zindrok::xmpp
