#include "client_core/session/media_engine/screen_states.h"

#include <cstdio>

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/media_engine/invitation_states.h"
#include "client_core/session/media_engine/registration_states.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "client_core/session/media_engine/ui_call_state.h"
#include "client_core/session/media_engine/ui_login_completed_state.h"
#include "client_core/session/media_engine/video_mail_states.h"
#include "client_core/session/vemba_push/vemba_push_service.h"
#include "client_core/session/xmpp/handlers/alert_manager.h"

namespace zindrok::xmpp {
namespace {

constexpr int kNotDisplayedAlerts = 1;
// A device token of the own push service (the other types are the
// platform's; -1 is none).
constexpr int32_t kOwnPushToken = 0;
// INFO, WARN, ERROR and FATAL: what the log screen needs "jingle" to keep.
constexpr int32_t kAppLogMask = log::kMaskInfo;

std::string nameOf(int32_t id) { return std::string(stateName(id)); }

// The account's local data go: contacts, call log and "userinfo.xml"; the
// XMPP connection is dropped and opened again on the processor's thread, and
// a token of the own push service is asked for anew.
void clearLocalData() {
    UserInfo* info = UserInfo::getInstance();
    const int32_t tokenType = info != nullptr ? info->getDeviceTokenType() : -1;
    if (contacts::ContactManager* manager = contacts::ContactManager::getInstance()) {
        manager->resetContacts();
        manager->setAddressBookSyncIdle();
    }
    if (callstore::CallStore* store = callstore::CallStore::getInstance()) store->clear();
    if (info != nullptr) info->reset();
    session::EngineHost* host = session::engineHost();
    std::shared_ptr<messaging::MessageJingleThread> processor =
        host != nullptr ? host->getProcessorReceiver() : nullptr;
    if (processor) {
        processor->post([] {
            if (session::XmppConnection* connection = session::xmppConnection()) {
                connection->disconnect();
            }
        });
        processor->post([] {
            if (session::XmppConnection* connection = session::xmppConnection()) {
                connection->connect();
            }
        });
    } else {
        ZK_LOG_WARN(jingle, "%s: no session processor, the connection is not renewed.",
                    "zindrok::xmpp::UISettingsState::clearLocalData");
    }
    if (tokenType == kOwnPushToken) {
        if (auto push = vemba::vemba_push_service::getInstance()) {
            push->stop();
            push->initialize_vemba_device_token();
        }
    }
}

}  // namespace

// --- UICallLogState

UICallLogState::UICallLogState()
    : UICallReceivableState(nameOf(state_id::kCallLog), state_id::kCallLog) {}

UIStatePtr UICallLogState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (!message) return self();
    switch (type) {
        case message::MAKE_CALL_TYPE:
            return generateSendCallInvitationState(message, true);
        case message::INVITE_DISPLAY_MAIN_TYPE:
            return inviteOrSearchState(message);
        case message::CONTACTS_DISPLAY_MAIN_TYPE:
            return withTrigger<UILoginCompletedState>(message);
        case message::DISPLAY_SETTINGS_TYPE:
            return withTrigger<UISettingsState>(message);
        case message::REQUEST_VIDEO_MAIL_TYPE:
            return withTrigger<UIVideoMailState>(message);
        case message::LEAVE_VIDEO_MAIL_TYPE:
            return recordVideoMailState(message);
        default:
            return self();
    }
}

void UICallLogState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::DISPLAY_CALL_LOG_TYPE>>(0);
    CallEntriesPayload* payload = event->mutable_payload();
    // A snapshot of the store's list as it is shown, taken under its lock.
    if (callstore::CallStore* store = callstore::CallStore::getInstance()) {
        for (const callstore::CallRecord& record : store->shownRecords()) {
            CallEntry* entry = payload->add_entries();
            entry->set_account_id(record.accountId);
            entry->set_display_name(record.displayName);
            entry->set_last_name(record.lastName);
            entry->set_first_name(record.firstName);
            entry->set_phone_number(record.phoneNumber);
            entry->set_call_type(static_cast<CallEntry::CallType>(record.callType));
            entry->set_start_time(record.startTime);
            entry->set_duration(record.duration);
            entry->set_device_contact_id(record.contactId);
            entry->set_email(record.email);
        }
    }
    payload->set_result_type(CallEntriesPayload::CALL_LOG_RESULT_ERROR);
    payload->set_error_state(CallEntriesPayload::CALL_LOG_ERROR_NONE);
    messaging::postMessage("ui", event);
}

// --- UISettingsState

UISettingsState::UISettingsState()
    : UICallReceivableState(nameOf(state_id::kSettings), state_id::kSettings) {}

UIStatePtr UISettingsState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    switch (type) {
        case message::DISPLAY_PERSONALINFO_TYPE:
            return withTrigger<UISetPersonalInfoState>(message);
        case message::INVITE_DISPLAY_MAIN_TYPE:
            return inviteOrSearchState(message);
        case message::CONTACTS_DISPLAY_MAIN_TYPE:
            return withTrigger<UILoginCompletedState>(message);
        case message::REQUEST_FAQ_TYPE:
            return withTrigger<UIDisplayFAQState>(message);
        case message::REQUEST_CALL_LOG_TYPE:
            return withTrigger<UICallLogState>(message);
        case message::REQUEST_VIDEO_MAIL_TYPE:
            return withTrigger<UIVideoMailState>(message);
        case message::CLEAR_LOCAL_DATA_TYPE: {
            UIStatePtr next = withTrigger<UIRegisterUserState>(message);
            clearLocalData();
            return next;
        }
        case message::REQUEST_APP_LOG_TYPE: {
            const int32_t mask = log::getModuleLevel(log::mod::jingle);
            if ((mask & kAppLogMask) != kAppLogMask) {
                log::setModuleLevel(log::mod::jingle, kAppLogMask);
            }
            return withTrigger<UIDisplayAppLogState>(message);
        }
        default:
            return self();
    }
}

void UISettingsState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::DISPLAY_SETTINGS_TYPE>>(0);
    RegisterUserPayload* payload = event->mutable_payload();
    fillAccountForm(payload, true, false);
    if (AlertManager* alerts = AlertManager::getInstance()) {
        alerts->fill(kNotDisplayedAlerts, payload->mutable_alerts());
    }
    messaging::postMessage("ui", event);
}

// --- UIDisplayFAQState

UIDisplayFAQState::UIDisplayFAQState()
    : UICallReceivableState(nameOf(state_id::kDisplayFAQ), state_id::kDisplayFAQ) {}

UIStatePtr UIDisplayFAQState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (type == message::CONTACTS_DISPLAY_MAIN_TYPE) {
        return withTrigger<UILoginCompletedState>(message);
    }
    if (type == message::DISPLAY_SETTINGS_TYPE) return withTrigger<UISettingsState>(message);
    // The FAQ always offers the invitations, whatever the sync type.
    if (type == message::INVITE_DISPLAY_MAIN_TYPE) return withTrigger<UIInviteMainState>(message);
    if (type == message::REQUEST_VIDEO_MAIL_TYPE) return withTrigger<UIVideoMailState>(message);
    return self();
}

void UIDisplayFAQState::broadcast() {
    messaging::postMessage("ui", std::make_shared<CatalogueMessage<event::DISPLAY_FAQ_TYPE>>(0));
}

// --- UIDisplayAppLogState

UIDisplayAppLogState::UIDisplayAppLogState()
    : UICallReceivableState(nameOf(state_id::kDisplayAppLog), state_id::kDisplayAppLog) {}

UIStatePtr UIDisplayAppLogState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (type == message::DISPLAY_SETTINGS_TYPE) return withTrigger<UISettingsState>(message);
    return self();
}

void UIDisplayAppLogState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::DISPLAY_APP_LOG_TYPE>>(0);
    AppLogEntriesPayload* payload = event->mutable_payload();
    AppLogEntry* usage = payload->add_entries();
    usage->set_entry_number(log::kInfo);
    size_t bytes = 0;
    for (const auto& [level, text] : log::memoryEntries()) {
        AppLogEntry* entry = payload->add_entries();
        entry->set_entry_number(static_cast<uint32_t>(level));
        entry->set_text(text);
        bytes += text.size();
    }
    char line[64];
    std::snprintf(line, sizeof line, ">>>> Logger Memory Usage = %zu bytes <<<<", bytes);
    usage->set_text(line);
    messaging::postMessage("ui", event);
}

}  // namespace zindrok::xmpp
