#include "client_core/session/xmpp/processor_reply_environment.h"

#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/call_store/unread_missed_call_number.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/processor_impl.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {
namespace {

contacts::ContactManager& contactManager() { return *contacts::ContactManager::getInstance(); }

}  // namespace

ProcessorReplyEnvironment::ProcessorReplyEnvironment(std::weak_ptr<ProcessorImpl> processor)
    : processor_(std::move(processor)) {}

bool ProcessorReplyEnvironment::onProcessorThread() const {
    const std::shared_ptr<ProcessorImpl> processor = processor_.lock();
    return !processor || processor->isCurrentThread();
}

void ProcessorReplyEnvironment::post(const std::string& endpoint, messaging::MsgPtr message) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    messaging::postMessage(endpoint, message);
}

stack::xmpp::Jid ProcessorReplyEnvironment::selfJid() {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    auto processor = processor_.lock();
    if (!processor || processor->currentClient() == nullptr) return stack::xmpp::Jid();
    return processor->currentClient()->jid();
}

AlertManager& ProcessorReplyEnvironment::alerts() {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    return *AlertManager::getInstance();
}

void ProcessorReplyEnvironment::setRegistered() {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (UserInfo* info = UserInfo::getInstance()) info->setRegistered(true);
}

std::string ProcessorReplyEnvironment::deviceToken(int32_t* type) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr) {
        if (type != nullptr) *type = -1;
        return {};
    }
    return info->getDeviceToken(type);
}

void ProcessorReplyEnvironment::setAccountId(const std::string& id) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (UserInfo* info = UserInfo::getInstance()) info->setAccountId(id);
}

std::string ProcessorReplyEnvironment::accountId() {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    UserInfo* info = UserInfo::getInstance();
    return info != nullptr ? info->getAccountId() : std::string();
}

void ProcessorReplyEnvironment::resetContacts() {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    contactManager().resetContacts();
}

bool ProcessorReplyEnvironment::addressBookNames(const std::string& accountId, std::string* first,
                                                 std::string* last) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    return contactManager().getAddressBookNames(accountId, first, last);
}

void ProcessorReplyEnvironment::appendSyncedContacts(std::vector<SyncedContact> contacts) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    std::vector<contacts::Contact> page;
    page.reserve(contacts.size());
    for (const SyncedContact& synced : contacts) {
        contacts::Contact contact;
        contact.setFirstName(synced.firstName);
        contact.setLastName(synced.lastName);
        contact.setAccountId(synced.accountId);
        for (const std::string& email : synced.emails) contact.addEmail(email);
        for (const SyncedContact::Phone& phone : synced.phones) {
            contact.addPhoneNumber(contacts::PhoneNumber(phone.countryCode, phone.number, 0));
        }
        page.push_back(contact);
    }
    contactManager().appendSyncContacts(page);
}

void ProcessorReplyEnvironment::contactListReceived() {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (auto stats = stats_collector::get_instance()) {
        stats->log_time("time_contact_ls_recved", "");
        stats->log_to_server(stats_collector::info, "contact_ls_recved=1", "");
    }
}

void ProcessorReplyEnvironment::restartSyncTimeout() {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    contactManager().startSyncTimeout_();
}

void ProcessorReplyEnvironment::finishAddressBookSync(int32_t syncType) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (UserInfo* info = UserInfo::getInstance()) info->setAddressBookSyncType(syncType);
    contactManager().commitAddressBookSync();
    contactManager().setAddressBookSyncIdle();
    contactManager().cancelSyncTimeout_();
    // The sync is what names the contacts right after a sign-in: a caller
    // already ringing may be one of them.
    if (const std::shared_ptr<ProcessorImpl> processor = processor_.lock()) {
        if (processor->sessionManager()) processor->sessionManager()->on_contacts_updated();
    }
}

int64_t ProcessorReplyEnvironment::contactIdByAccountId(const std::string& accountId) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    return contactManager().getContactIdByAccountId(accountId);
}

void ProcessorReplyEnvironment::replaceCallLog(std::vector<callstore::CallRecord> records) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (auto* store = callstore::CallStore::getInstance())
        store->replaceRecords(std::move(records));
}

void ProcessorReplyEnvironment::callLogResponse(bool success) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (auto* store = callstore::CallStore::getInstance()) store->onResponse(success);
}

void ProcessorReplyEnvironment::updateUnreadMissedCalls(int32_t number, uint64_t timestamp) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (auto* counter = callstore::UnreadMissedCallNumber::getInstance()) {
        counter->update(number < 0 ? 0u : static_cast<uint32_t>(number), timestamp);
    }
}

void ProcessorReplyEnvironment::setUnreadMissedCalls(uint32_t number) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (auto* counter = callstore::UnreadMissedCallNumber::getInstance()) counter->setCount(number);
}

void ProcessorReplyEnvironment::clearQueuedMessages(int32_t type) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    auto processor = processor_.lock();
    if (processor && processor->mediaEngine()) processor->mediaEngine()->ClearMsg(type);
}

void ProcessorReplyEnvironment::setUpgradeInfo(const std::string& message,
                                               const std::string& action) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (UserInfo* info = UserInfo::getInstance()) info->setUpgradeInfo(message, action);
}

void ProcessorReplyEnvironment::onValidated(int32_t timestamp) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (XmppConnectionManager* manager = XmppConnectionManager::getInstance()) {
        manager->onValidated(timestamp);
    }
}

void ProcessorReplyEnvironment::onValidationFailed() {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (XmppConnectionManager* manager = XmppConnectionManager::getInstance()) {
        manager->onValidationFailed();
    }
}

void ProcessorReplyEnvironment::dropQueuedAndLogout() {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (auto processor = processor_.lock()) processor->clearAllAndLogout();
}

void ProcessorReplyEnvironment::startContactFilter() {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    if (auto processor = processor_.lock()) processor->DoContactFilter();
}

void ProcessorReplyEnvironment::updateVembaUsersToUI(bool flag, int32_t source) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    contactManager().updateVembaUsersToUI(flag, source);
}

void ProcessorReplyEnvironment::reportLogin(const std::string& line, const std::string& timeMark) {
    VEMBA_DCHECK_THREAD(onProcessorThread());
    std::shared_ptr<stats_collector> stats = stats_collector::get_instance();
    if (!stats) return;
    stats->log_to_server(stats_collector::info, line, "");
    if (!timeMark.empty()) stats->log_time(timeMark, "");
    // The login road's time marks wait in the general text; the outcome ends
    // the road, so they go out now rather than with a call's end much later.
    stats->flush();
}

}  // namespace zindrok::xmpp
