#include "client_core/session/call_store/call_store.h"

#include <algorithm>
#include <string>
#include <utility>

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/peer_name/peer_name.h"
#include "client_core/common/storage/local_registry.h"
#include "client_core/common/util/base64.h"
#include "client_core/session/call_store/unread_missed_call_number.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/schema/record_codec.h"

namespace zindrok::callstore {
namespace {

constexpr const char* kFileName = "call_log.dat";
constexpr const char* kRecordsKey = "call_records";
#define CALL_STORE_FN(name) "zindrok::callstore::CallStore::" name

bool validCallType(int32_t type) { return type >= 0 && type <= 3; }

// A peer the address book does not know is shown by what the service
// vouches for (its number, else its address), marked, with the names it
// gave itself beside it, as the ringing call showed it. The record keeps
// those names; only what is shown carries the label.
CallRecord shownAsStranger(CallRecord record) {
    std::string own = record.firstName;
    if (!record.lastName.empty()) own += (own.empty() ? "" : " ") + record.lastName;
    if (own.empty()) own = record.displayName;
    const std::string vouched = !record.phoneNumber.empty() ? record.phoneNumber
                                : !record.peerId.empty()
                                    ? record.peerId.substr(0, record.peerId.find('/'))
                                    : record.accountId;
    record.displayName = record.firstName = peer_name::stranger(vouched, own);
    record.lastName.clear();
    return record;
}

bool knownContact(const CallRecord& record) {
    auto* manager = contacts::ContactManager::getInstance();
    contacts::Contact contact;
    return manager != nullptr && manager->fillContactByAccountId(record.accountId, contact);
}

// Fields 1 to 10 of the entry; the cache adds the peer id and the call id.
void fillEntry(const CallRecord& r, xmpp::CallEntry& e) {
    e.set_account_id(r.accountId);
    e.set_display_name(r.displayName);
    e.set_phone_number(r.phoneNumber);
    e.set_email(r.email);
    if (validCallType(r.callType)) {
        e.set_call_type(static_cast<xmpp::CallEntry::CallType>(r.callType));
    } else {
        ZK_LOG_WARN(jingle, "CallStore: call_id = %s has call type %d outside 0-3; not stored",
                    r.callId.c_str(), r.callType);
    }
    e.set_start_time(r.startTime);
    e.set_duration(r.duration);
    e.set_device_contact_id(r.contactId);
    e.set_first_name(r.firstName);
    e.set_last_name(r.lastName);
}

}  // namespace

bool encodeCallLog(const std::vector<CallRecord>& records, std::string* text) {
    xmpp::CallEntryList list;
    for (const CallRecord& r : records) {
        xmpp::CallEntry* e = list.add_entries();
        fillEntry(r, *e);
        e->set_peer_id(r.peerId);
        e->set_call_id(r.callId);
    }
    std::string bytes;
    if (!list.SerializeToString(&bytes)) return false;
    *text = util::base64_encode(bytes);
    return true;
}

bool decodeCallLog(const std::string& text, std::vector<CallRecord>* records) {
    records->clear();
    std::string bytes;
    xmpp::CallEntryList list;
    // The file is the user's and may be damaged: the bounded reader of
    // records, which also drops what the entry list does not declare.
    if (!util::base64_decode(text, bytes) || !xmpp::parseRecord(list, bytes)) return false;
    for (const xmpp::CallEntry& e : list.entries()) {
        CallRecord r;
        r.accountId = e.account_id();
        r.peerId = e.peer_id();
        r.displayName = e.display_name();
        r.firstName = e.first_name();
        r.lastName = e.last_name();
        r.startTime = e.start_time();
        r.duration = e.duration();
        r.callType = e.call_type();
        r.callId = e.call_id();
        records->push_back(std::move(r));
    }
    return true;
}

CallStore* CallStore::getInstance() { return Singleton<CallStore>::getInstance(); }

CallStore::CallStore() = default;

CallStore::~CallStore() { waitForSave(); }

void CallStore::attachProcessor(std::shared_ptr<messaging::MessageJingleThread> thread,
                                StartCallLogTask startTask) {
    pr::scoped_lock guard(lock_);
    // Timers armed on a thread that is let go never fire: an outstanding
    // request ends now, as its time-out would have ended it, so the store is
    // READY for the next processor.
    if (thread != thread_ && state_ == 1) {
        cancelPendingTimer_();
        state_ = 0;
        ZK_LOG_DEBUG(jingle, "CallStore::%s: Sending cached to UI: the processor went",
                     CALL_STORE_FN("attachProcessor"));
        broadcastUpdateRecordsToUI_(0, 1);
    }
    thread_ = std::move(thread);
    startTask_ = std::move(startTask);
}

void CallStore::requestServerRecords(bool clearBadge, int32_t delayMs, int32_t timerArgument) {
    (void)timerArgument;  // the processor's timers take no argument
    ZK_LOG_DEBUG(jingle, "CallStore::%s: ENTER. delay_msec = %d.",
                 CALL_STORE_FN("requestServerRecords"), delayMs);
    pr::scoped_lock guard(lock_);
    if (state_ != 0) {
        ZK_LOG_INFO(jingle, "CallStore::%s: State %d is not READY. Exit.",
                    CALL_STORE_FN("requestServerRecords"), state_);
        return;
    }
    loadFromLocalStorage_();
    broadcastUpdateRecordsToUI_(1, 0);
    state_ = 1;
    if (clearBadge) {
        if (auto* counter = UnreadMissedCallNumber::getInstance()) counter->setCount(0);
    }
    startTimeoutTimer_();
    if (thread_) {
        thread_->startTimer(delayMs < 0 ? 0 : static_cast<uint64_t>(delayMs),
                            [this, clearBadge] { startCallLogTask_(clearBadge); });
    }
}

void CallStore::startCallLogTask_(bool clearBadge) {
    ZK_LOG_TRACE(jingle, "CallStore::%s: ENTER.", CALL_STORE_FN("startCallLogTask_"));
    StartCallLogTask start;
    {
        pr::scoped_lock guard(lock_);
        start = startTask_;
    }
    if (!start || !start(clearBadge)) {
        ZK_LOG_INFO(jingle,
                    "CallStore::" CALL_STORE_FN(
                        "startCallLogTask_") ": xmppClient is NULL. Skip requesting get-call-logs "
                                             "from the server.");
    }
}

void CallStore::sendCachedRecordsToUI(int32_t delayMs, int32_t) {
    ZK_LOG_DEBUG(jingle, "CallStore::%s: ENTER. delay_msec = %d.",
                 CALL_STORE_FN("sendCachedRecordsToUI"), delayMs);
    pr::scoped_lock guard(lock_);
    loadFromLocalStorage_();
    broadcastUpdateRecordsToUI_(1, 0);
}

void CallStore::handleRequest(int32_t) {
    pr::scoped_lock guard(lock_);
    if (state_ != 0) {
        ZK_LOG_INFO(jingle, "CallStore::%s: State %d is not READY. Exit.",
                    CALL_STORE_FN("handleRequest"), state_);
        return;
    }
    state_ = 1;
    startTimeoutTimer_();
}

void CallStore::onResponse(bool resultOk) {
    pr::scoped_lock guard(lock_);
    if (state_ != 1) return;
    state_ = 0;
    cancelPendingTimer_();
    ZK_LOG_DEBUG(jingle, "CallStore::%s: Sending server results (resultOK = %d) to UI",
                 CALL_STORE_FN("onResponse"), resultOk ? 1 : 0);
    if (resultOk) {
        broadcastUpdateRecordsToUI_(1, 0);
    } else {
        broadcastUpdateRecordsToUI_(0, 3);
    }
}

void CallStore::onTimeout() {
    pr::scoped_lock guard(lock_);
    if (state_ != 1) return;
    state_ = 0;
    cancelPendingTimer_();
    ZK_LOG_DEBUG(jingle, "CallStore::%s: Sending cached to UI due to timeout",
                 CALL_STORE_FN("onTimeout"));
    broadcastUpdateRecordsToUI_(0, 1);
}

void CallStore::onCallEnded(CallRecord record) {
    ZK_LOG_DEBUG(jingle,
                 "CallStore::" CALL_STORE_FN(
                     "onCallEnded") ": ENTER. call_id = %s, peer_account_id = %s, "
                                    "peer_display_name = %s, call_type = %d, call_duration = %u",
                 record.callId.c_str(), record.accountId.c_str(), record.displayName.c_str(),
                 record.callType, record.duration);
    pr::scoped_lock guard(lock_);
    // Read the cache first, so the new record joins the cached history.
    loadFromLocalStorage_();
    for (const CallRecord& kept : records_) {
        if (kept.callId == record.callId && kept.accountId == record.accountId) {
            ZK_LOG_INFO(jingle,
                        "CallStore::" CALL_STORE_FN("onCallEnded") ": Skip recording call_id = %s",
                        record.callId.c_str());
            return;
        }
    }
    fillFromContacts_(record);
    records_.insert(records_.begin(), std::move(record));
    broadcastUpdateRecordsToUI_(1, 0);
    saveToLocalStorage_();
}

void CallStore::replaceRecords(std::vector<CallRecord> records) {
    pr::scoped_lock guard(lock_);
    // Marks the cache as read, so a later read does not put it over the
    // server's log.
    loadFromLocalStorage_();
    records_ = std::move(records);
    for (CallRecord& record : records_) fillFromContacts_(record);
    saveToLocalStorage_();
}

std::string CallStore::getPeerIdByAccountId(const std::string& accountId) {
    pr::scoped_lock guard(lock_);
    for (const CallRecord& record : records_) {
        if (record.accountId == accountId) return record.peerId;
    }
    return {};
}

void CallStore::clear() {
    {
        pr::scoped_lock guard(lock_);
        // Read first, so the cleared records are not read back later.
        loadFromLocalStorage_();
        records_.clear();
        // A running save writes again (it sees the change) and so ends with
        // the empty log.
        saveToLocalStorage_();
        if (saver_) {
            ZK_LOG_DEBUG(jingle, "CallStore::" CALL_STORE_FN(
                                     "clear") ": Wait for current saving-thread to finish...");
        }
    }
    waitForSave();
}

std::vector<CallRecord> CallStore::records() {
    pr::scoped_lock guard(lock_);
    return records_;
}

std::vector<CallRecord> CallStore::shownRecords() {
    pr::scoped_lock guard(lock_);
    return shownRecords_();
}

std::vector<CallRecord> CallStore::shownRecords_() {
    std::vector<CallRecord> shown;
    shown.reserve(records_.size());
    for (const CallRecord& record : records_)
        shown.push_back(knownContact(record) ? record : shownAsStranger(record));
    return shown;
}

int32_t CallStore::state() {
    pr::scoped_lock guard(lock_);
    return state_;
}

void CallStore::waitForSave() {
    // The saving thread takes the lock, so it is joined without holding it.
    for (;;) {
        std::shared_ptr<pr::thread> saver;
        {
            pr::scoped_lock guard(lock_);
            saver = saver_ ? saver_ : std::move(finishedSaver_);
            finishedSaver_.reset();
        }
        if (!saver) return;
        saver->join();
    }
}

void CallStore::broadcastUpdateRecordsToUI_(int32_t resultType, int32_t errorState) {
    ZK_LOG_TRACE(jingle, "CallStore::%s: ENTER. resultType = %d, errorState = %d.",
                 CALL_STORE_FN("broadcastUpdateRecordsToUI_"), resultType, errorState);
    auto message = std::make_shared<xmpp::CatalogueMessage<xmpp::event::UPDATE_CALL_LOG_TYPE>>(0);
    auto* payload = message->mutable_payload();
    payload->mutable_base();
    for (const CallRecord& record : shownRecords_()) fillEntry(record, *payload->add_entries());
    payload->set_result_type(static_cast<xmpp::CallEntriesPayload::ResultType>(resultType));
    payload->set_error_state(static_cast<xmpp::CallEntriesPayload::ErrorState>(errorState));
    messaging::postMessage("ui", message);
}

void CallStore::cancelPendingTimer_() {
    if (timeoutTimerId_ == kNoTimer) return;
    if (thread_) thread_->cancelTimer(timeoutTimerId_);
    timeoutTimerId_ = kNoTimer;
    ZK_LOG_TRACE(jingle, "CallStore:: " CALL_STORE_FN("cancelPendingTimer_") ": cancel timer");
}

void CallStore::startTimeoutTimer_() {
    cancelPendingTimer_();
    if (thread_) timeoutTimerId_ = thread_->startTimer(kTimeoutMs, [this] { onTimeout(); });
}

void CallStore::fillFromContacts_(CallRecord& record) {
    auto* manager = contacts::ContactManager::getInstance();
    if (manager == nullptr) return;
    contacts::Contact contact;
    if (!manager->fillContactByAccountId(record.accountId, contact)) return;
    record.firstName = contact.getFirstName();
    record.lastName = contact.getLastName();
    record.contactId = contact.getContactId();
    if (!contact.getPhoneNumbers().empty())
        record.phoneNumber = contact.getPhoneNumbers().front().getSubscriberNumber();
    if (!contact.getEmails().empty()) record.email = contact.getEmails().front();
}

void CallStore::loadFromLocalStorage_() {
    if (loaded_) return;
    ZK_LOG_DEBUG(jingle, "CallStore::" CALL_STORE_FN("loadFromLocalStorage_") ": Starting...");
    // Without a storage folder there is nothing to read yet: the next
    // operation tries again.
    if (local_storage::local_app_data_file(kFileName, true).path().empty()) return;
    // An unparsable file is kept aside by the registry itself.
    auto registry =
        local_storage::local_registry::create(kFileName, local_storage::local_registry::kXml);
    std::string text;
    if (registry->load()) text = registry->tree().get<std::string>(kRecordsKey, "");
    if (text.empty()) {
        ZK_LOG_INFO(jingle, "CallStore::" CALL_STORE_FN(
                                "loadFromLocalStorage_") ": No call log from local-storage.");
        // Only this store writes the file, so a missing or empty one stays so
        // until the next save: it is not read again on every operation.
        loaded_ = true;
        return;
    }
    std::vector<CallRecord> cached;
    if (!decodeCallLog(text, &cached)) {
        // Keep the damaged file for inspection; the next save starts afresh.
        std::string aside = local_storage::local_app_data_file(kFileName, true).keep_aside();
        ZK_LOG_ERROR(jingle,
                     "CallStore::" CALL_STORE_FN(
                         "loadFromLocalStorage_") ": Unreadable call log kept aside as %s.",
                     aside.c_str());
    }
    ZK_LOG_TRACE(jingle,
                 "CallStore::" CALL_STORE_FN("loadFromLocalStorage_") ": Parse entries size = %zu",
                 cached.size());
    // Records made before this first read are newer: they stay in front, and a
    // cached copy of one of them is dropped.
    for (CallRecord& r : cached) {
        bool known = false;
        for (const CallRecord& kept : records_) {
            if (kept.callId == r.callId && kept.accountId == r.accountId) {
                known = true;
                break;
            }
        }
        if (!known) records_.push_back(std::move(r));
    }
    loaded_ = true;
    ZK_LOG_DEBUG(jingle,
                 "CallStore::" CALL_STORE_FN("loadFromLocalStorage_") ": Loaded %zu entries.",
                 records_.size());
}

void CallStore::saveToLocalStorage_() {
    if (saver_) {
        ZK_LOG_INFO(jingle, "CallStore::" CALL_STORE_FN(
                                "saveToLocalStorage_") ": Saving in progress. Skip this request.");
        dirty_ = true;  // the running save writes again
        return;
    }
    // A finished saver has only its return left; join it before the next.
    if (finishedSaver_) {
        finishedSaver_->join();
        finishedSaver_.reset();
    }
    dirty_ = false;
    saver_ = std::make_shared<pr::thread>([this] { saveToLocalStorageFunc_(); }, "CallLogSaver");
    if (!saver_->is_valid()) {
        ZK_LOG_WARN(jingle,
                    "CallStore::" CALL_STORE_FN("saveToLocalStorage_") ": no saving thread");
        saver_.reset();
    }
}

void CallStore::saveToLocalStorageFunc_() {
    for (;;) {
        std::vector<CallRecord> saved;
        {
            pr::scoped_lock guard(lock_);
            dirty_ = false;
            saved.assign(records_.begin(),
                         records_.begin() + std::min(records_.size(), kCachedRecords));
            ZK_LOG_DEBUG(jingle,
                         "CallStore::" CALL_STORE_FN(
                             "saveToLocalStorageFunc_") ": Saving %zu out of %zu records...",
                         saved.size(), records_.size());
        }
        auto registry =
            local_storage::local_registry::create(kFileName, local_storage::local_registry::kXml);
        std::string text;
        if (!encodeCallLog(saved, &text)) {
            ZK_LOG_WARN(jingle,
                        "CallStore::" CALL_STORE_FN(
                            "saveToLocalStorageFunc_") ": Failed to serialize call records.");
        } else if (registry) {
            registry->tree().put(kRecordsKey, text);
            if (!registry->save()) {
                ZK_LOG_WARN(jingle, "CallStore::" CALL_STORE_FN(
                                        "saveToLocalStorageFunc_") ": call_log.dat not written");
            }
        }
        pr::scoped_lock guard(lock_);
        if (dirty_) continue;  // changed while writing: write the latest log
        finishedSaver_ = std::move(saver_);
        return;
    }
}

}  // namespace zindrok::callstore
