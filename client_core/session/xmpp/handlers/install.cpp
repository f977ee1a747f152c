#include "client_core/session/xmpp/handlers/install.h"

#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/session/xmpp/handlers/call_log.h"
#include "client_core/session/xmpp/handlers/contact_search.h"
#include "client_core/session/xmpp/handlers/contact_sync.h"
#include "client_core/session/xmpp/handlers/linking_status.h"
#include "client_core/session/xmpp/handlers/registration_handler.h"
#include "client_core/session/xmpp/handlers/send_validation_code_handler.h"
#include "client_core/session/xmpp/handlers/validation_handler.h"
#include "client_core/session/xmpp/task_base/iq_handler_manager.h"

namespace zindrok::xmpp {

namespace {

template <class Handler>
IQHandlerManager::Factory maker(const std::shared_ptr<AccountReplyEnvironment>& env) {
    if (!env) return {};
    return
        [env](buzz::XmppClient* client) -> stack::loop::Task* { return new Handler(client, env); };
}

}  // namespace

void installAccountReplyHandlers(const std::shared_ptr<AccountReplyEnvironment>& env) {
    IQHandlerManager::setFactory(IQHandlerManager::kRegistration,
                                 maker<VembaRegistrationHandler>(env));
    IQHandlerManager::setFactory(IQHandlerManager::kValidation, maker<VembaValidationHandler>(env));
    IQHandlerManager::setFactory(IQHandlerManager::kContactSearch,
                                 maker<ContactSearchHandler>(env));
    IQHandlerManager::setFactory(IQHandlerManager::kAddressBookSync,
                                 maker<AddressBookSyncHandler>(env));
    IQHandlerManager::setFactory(IQHandlerManager::kContactAddition,
                                 maker<ContactAdditionHandler>(env));
    IQHandlerManager::setFactory(IQHandlerManager::kSendValidationCode,
                                 maker<XmppSendValidationCodeHandler>(env));
    IQHandlerManager::setFactory(IQHandlerManager::kCallLog,
                                 maker<callstore::XmppCallLogHandler>(env));
    IQHandlerManager::setFactory(IQHandlerManager::kUnreadMissedCallNumber,
                                 maker<callstore::XmppUnreadMissedCallNumberHandler>(env));
    IQHandlerManager::setFactory(IQHandlerManager::kLinkingStatus,
                                 maker<LinkingStatusHandler>(env));
}

}  // namespace zindrok::xmpp
