#include "client_core/session/media_engine/login_events.h"

#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/handlers/alert_manager.h"

namespace zindrok::xmpp {
namespace {
constexpr int32_t kFilteredContactsUpdateType = 10079;
constexpr int kNotDisplayedAlerts = 1;
}  // namespace

std::shared_ptr<LoginCompletedMessage> makeLoginCompletedEvent(const char* status) {
    auto event = std::make_shared<LoginCompletedMessage>(0);
    LoginCompletedPayload* payload = event->mutable_payload();
    payload->set_status(status);
    payload->set_version(util::getClientVersionString());
    UserInfo* info = UserInfo::getInstance();
    payload->set_address_book_access_allowed(info != nullptr &&
                                             info->allowLocalAddressBookAccess());
    if (info != nullptr && (info->isRegistered() || info->isSubmitRegistration())) {
        payload->set_registered(true);
    }
    if (AlertManager* alerts = AlertManager::getInstance()) {
        alerts->fill(kNotDisplayedAlerts, payload->mutable_alerts());
    }
    return event;
}

bool fromFilteredContacts(const messaging::MsgPtr& message) {
    const auto* payload = payloadFor<kFilteredContactsUpdateType>(*message);
    return payload != nullptr && payload->has_source() &&
           payload->source() == CONTACTS_SOURCE_FILTERED;
}

void postFilteredContactsUpdate(const messaging::MsgPtr& message) {
    const auto* payload = payloadFor<kFilteredContactsUpdateType>(*message);
    if (payload == nullptr) return;
    UserInfo* info = UserInfo::getInstance();
    int32_t source = -1;
    switch (info != nullptr ? info->getAddressBookSyncType() : 0) {
        case 0:
            source = payload->has_source() ? payload->source() : -1;
            break;
        case 1:
            source = CONTACTS_SOURCE_STANDALONE;
            break;
        case 2:
            source = CONTACTS_SOURCE_LINKED;
            break;
        default:
            break;
    }
    if (contacts::ContactManager* manager = contacts::ContactManager::getInstance()) {
        manager->postVembaUsersToUI(payload->flag_2(), source);
    }
}

}  // namespace zindrok::xmpp
