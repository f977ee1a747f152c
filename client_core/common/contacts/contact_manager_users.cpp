// The contact manager's registered users: filtering passes, the address-book
// sync, the cached users of the previous run, and the contact lists posted to
// the user interface.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/monotonic_time.h"
#include "client_core/common/contacts/account_services.h"
#include "client_core/common/contacts/contact_adapter.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/contacts/filtering_contacts.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::contacts {

namespace {

constexpr int32_t kFilteredContactsUpdateType = 10079;
constexpr int32_t kUsersToUiType = 35037;
constexpr const char* kAddVembaContact =
    "zindrok::contacts::ContactManager::internalAddVembaContact";
constexpr const char* kCommitSync = "zindrok::contacts::ContactManager::commitAddressBookSync";
constexpr const char* kFirstLoad =
    "zindrok::contacts::ContactManager::handleFirstTimeAddressBookLoadedEvent";
constexpr const char* kUniqueContacts = "zindrok::contacts::ContactManager::getUniqueContacts_";
constexpr const char* kPopulate = "zindrok::contacts::ContactManager::populateProtobufContacts_";
constexpr const char* kPostUsers = "zindrok::contacts::ContactManager::postVembaUsersToUI";
constexpr const char* kUpdateUsers = "zindrok::contacts::ContactManager::updateVembaUsersToUI";
constexpr const char* kSaveUsers =
    "zindrok::contacts::ContactManager::saveVembaContactsToLocalStorage_";

using UsersMessage = xmpp::CatalogueMessage<kUsersToUiType>;

// The source a list carries for the stored sync type: 0 the local book,
// 1 "standalone", 2 "linked"; other values leave it unset.
bool sourceOfSyncType(int32_t syncType, xmpp::ContactsSource* source) {
    switch (syncType) {
        case 0:
            *source = xmpp::CONTACTS_SOURCE_ADDRESS_BOOK;
            return true;
        case 1:
            *source = xmpp::CONTACTS_SOURCE_STANDALONE;
            return true;
        case 2:
            *source = xmpp::CONTACTS_SOURCE_LINKED;
            return true;
        default:
            return false;
    }
}

// Codes outside the payload's enumeration go out as "not set".
xmpp::ContactsSource toSource(int32_t source) {
    return xmpp::ContactsSource_IsValid(source) ? static_cast<xmpp::ContactsSource>(source)
                                                : xmpp::CONTACTS_SOURCE_UNSET;
}

bool isLetter(unsigned char byte) {
    return std::isalpha(byte) != 0 || (byte >= 0x80 && byte != 0xFF);
}

std::string displayText(const Contact& contact) {
    static const char kBlank[] = " \t\n\v\f\r";
    std::string text = contact.getFirstName() + contact.getLastName();
    size_t first = text.find_first_not_of(kBlank);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

// Which of two contacts of one user represents it: a name starting with a
// letter, then the longer name, then the smaller bytes.
bool displayOrderBefore(const std::string& a, const std::string& b) {
    if (!a.empty() && !b.empty()) {
        bool aLetter = isLetter(static_cast<unsigned char>(a[0]));
        bool bLetter = isLetter(static_cast<unsigned char>(b[0]));
        if (aLetter != bLetter) return aLetter;
    }
    if (a.size() != b.size()) return a.size() > b.size();
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

void post(const char* endpoint, const messaging::MsgPtr& message) {
    messaging::postMessage(endpoint, message);
}

}  // namespace

messaging::MsgPtr makeFilteredContactsUpdateMessage() {
    return std::make_shared<xmpp::CatalogueMessage<kFilteredContactsUpdateType>>(0);
}

// ---- what the filtered-contacts handler sees ----

class ContactManager::FilteringSide : public xmpp::FilteringContacts {
  public:
    explicit FilteringSide(ContactManager& manager) : manager_(manager) {}

    bool isFilterRequestId(const std::string& id) override { return manager_.isFilterState(id); }
    void recordFilterResult(const std::string& hash, const std::string& accountId) override {
        manager_.addFilteredPair(hash, accountId);
    }
    void applyFilterResult(const std::string& hash, const std::string& accountId) override {
        manager_.addVembaContact(hash, accountId);
    }
    bool isFilteringComplete() override { return manager_.isFilteringComplete(); }
    void commitFilterResults() override { manager_.commitFiltering(); }
    void updateVembaUsersToUI(int32_t reason, int32_t source) override {
        manager_.updateVembaUsersToUI(reason != 0, source);
    }
    bool getPremiumContact(std::string& accountId) override {
        Contact premium;
        if (!manager_.getPremiumContact(premium)) return false;
        accountId = premium.getAccountId();
        return true;
    }
    std::string getPremiumKey() override { return manager_.getPremiumKey(); }
    size_t contactCount() override {
        pr::scoped_lock guard(manager_.mutex_);
        return manager_.contactsByKey_.size();
    }
    size_t accountIdCount() override {
        pr::scoped_lock guard(manager_.mutex_);
        return manager_.usersByAccountId_.size();
    }

  private:
    ContactManager& manager_;
};

// Both here, where the filtering side is complete.
ContactManager::ContactManager()
    : mutex_(nullptr, false), filteringSide_(std::make_unique<FilteringSide>(*this)) {
    pr::scoped_lock guard(mutex_);
    restartFilterPass_();
    signature_.clear();
}

ContactManager::~ContactManager() = default;

xmpp::FilteringContacts* ContactManager::getFilteringContacts() { return filteringSide_.get(); }

// ---- attaching account ids ----

bool ContactManager::internalAddVembaContact(const std::string& key, const std::string& accountId) {
    auto found = contactsByKey_.find(key);
    if (found == contactsByKey_.end()) {
        ZK_LOG_DEBUG(contacts, "%s: Can't locate accountId: %s with hash: %s", kAddVembaContact,
                     accountId.c_str(), key.c_str());
        return false;
    }
    auto [user, inserted] = usersByAccountId_.emplace(accountId, found->second);
    (void)inserted;
    user->second.setAccountId(accountId);
    found->second.setAccountId(accountId);
    ZK_LOG_TRACE(contacts, "---Adding vemba contact %s %s, accountId: %s, hash: %s",
                 user->second.getFirstName().c_str(), user->second.getLastName().c_str(),
                 accountId.c_str(), key.c_str());
    return true;
}

int32_t ContactManager::getLoadState() {
    pr::scoped_lock guard(mutex_);
    return store_.getResolveType();
}

// ---- filtering ----

void ContactManager::resetFiltering() {
    pr::scoped_lock guard(mutex_);
    filteredKeys_.clear();
    filteredAccountIds_.clear();
    restartFilterPass_();
    syncIdle_.store(false, std::memory_order_release);
    filterState_ = "FilteringReset";
}

bool ContactManager::nextFilterBatch(ContactAdapterInterface& adapter, std::string* requestId,
                                     bool* largeBook, bool* more, int32_t* sequence) {
    pr::scoped_lock guard(mutex_);
    *sequence = filterBatchSeq_++;
    *requestId = filterRequestId_;
    *largeBook = contactsByKey_.size() > kFilterBatchSize;
    size_t taken = adapter.adaptRange(contactsByKey_, filterCursor_, kFilterBatchSize);
    *more = filterCursor_ != contactsByKey_.end();
    return taken > 0;
}

void ContactManager::rewindFilterPass() {
    pr::scoped_lock guard(mutex_);
    filterCursor_ = contactsByKey_.begin();
    filterBatchSeq_ = 0;
}

void ContactManager::setFilterState(const std::string& state) {
    pr::scoped_lock guard(mutex_);
    filterState_ = state;
}

bool ContactManager::isFilterState(const std::string& state) {
    pr::scoped_lock guard(mutex_);
    return filterState_ == state;
}

void ContactManager::addFilteredPair(const std::string& key, const std::string& accountId) {
    pr::scoped_lock guard(mutex_);
    filteredKeys_.push_back(key);
    filteredAccountIds_.push_back(accountId);
}

bool ContactManager::addVembaContact(const std::string& key, const std::string& accountId) {
    pr::scoped_lock guard(mutex_);
    return internalAddVembaContact(key, accountId);
}

bool ContactManager::isFilteringComplete() {
    pr::scoped_lock guard(mutex_);
    return filterCursor_ == contactsByKey_.end();
}

void ContactManager::commitFiltering() {
    pr::scoped_lock guard(mutex_);
    usersByAccountId_.clear();
    for (size_t i = 0; i < filteredKeys_.size(); ++i) {
        internalAddVembaContact(filteredKeys_[i], filteredAccountIds_[i]);
    }
    usersByAccountId_.clear();
    UniqueList users;
    getUniqueContacts_(users, false);
    for (Contact* user : users) usersByAccountId_.emplace(user->getAccountId(), *user);
    syncIdle_.store(true, std::memory_order_release);
}

// ---- address-book sync ----

void ContactManager::beginAddressBookSync() {
    pr::scoped_lock guard(mutex_);
    pendingSyncContacts_.clear();
    syncIdle_.store(false, std::memory_order_release);
}

void ContactManager::appendSyncContacts(const std::vector<Contact>& contacts) {
    pr::scoped_lock guard(mutex_);
    pendingSyncContacts_.insert(pendingSyncContacts_.end(), contacts.begin(), contacts.end());
}

void ContactManager::commitAddressBookSync() {
    pr::scoped_lock guard(mutex_);
    contactsByKey_.clear();
    usersByAccountId_.clear();
    for (Contact& contact : pendingSyncContacts_) {
        std::string key = contact.getKey();
        computeCRC_(contact, contact.getCRCValue());
        contactsByKey_[key] = contact;
        if (!contact.getAccountId().empty()) usersByAccountId_[contact.getAccountId()] = contact;
    }
    // The cursor pointed into the replaced map.
    filterCursor_ = contactsByKey_.begin();
    compute_signature_();
    store_.save(ContactList(pendingSyncContacts_.begin(), pendingSyncContacts_.end()));
    pendingSyncContacts_.clear();
    ZK_LOG_INFO(contacts, "%s: Address-Book committed size = %d", kCommitSync,
                static_cast<int>(contactsByKey_.size()));
}

void ContactManager::startSyncTimeout_() {
    cancelSyncTimeout_();
    std::shared_ptr<messaging::MessageJingleThread> processor = processorThread();
    if (!processor) {
        ZK_LOG_WARN(contacts, "no session processor: the address-book sync runs without time-out");
        return;
    }
    syncTimerId_.store(processor->startTimer(kSyncTimeoutMs, [this] { setAddressBookSyncIdle(); }));
}

void ContactManager::cancelSyncTimeout_() {
    int64_t timer = syncTimerId_.exchange(-1);
    if (timer == -1) return;
    if (std::shared_ptr<messaging::MessageJingleThread> processor = processorThread()) {
        processor->cancelTimer(static_cast<uint32_t>(timer));
    }
}

bool ContactManager::getAddressBookNames(const std::string& accountId, std::string* first,
                                         std::string* last) {
    pr::scoped_lock guard(mutex_);
    auto user = usersByAccountId_.find(accountId);
    if (user == usersByAccountId_.end()) return false;
    if (first != nullptr) *first = user->second.getFirstName();
    if (last != nullptr) *last = user->second.getLastName();
    return true;
}

// ---- cached users ----

void ContactManager::handleFirstTimeAddressBookLoadedEvent() {
    ZK_LOG_DEBUG(contacts, "ContactManager::%s: ENTER.", kFirstLoad);
    xmpp::ContactsSource source = xmpp::CONTACTS_SOURCE_UNSET;
    bool sourceKnown = false;
    {
        pr::scoped_lock guard(mutex_);
        xmpp::PersistentContactList cached;
        if (loadCachedUsers(cached)) {
            usersByAccountId_.clear();
            for (const xmpp::PersistentContact& user : cached.contacts()) {
                internalAddVembaContact(user.text_3(), user.text_4());
            }
        }
        firstAddressBookLoaded_ = true;
        sourceKnown = sourceOfSyncType(addressBookSyncType(), &source);
    }
    auto update = std::make_shared<xmpp::CatalogueMessage<kFilteredContactsUpdateType>>(0);
    update->mutable_payload()->set_flag_2(false);
    if (sourceKnown) update->mutable_payload()->set_source(source);
    post(messaging::endpoint::kJingle, update);
}

// ---- lists to the user interface ----

void ContactManager::getUniqueContacts_(UniqueList& out, bool includeNonUsers) {
    ZK_LOG_DEBUG(contacts, "ContactManager::%s: ENTER.", kUniqueContacts);
    out.clear();
    std::map<std::string, UniqueList> groups;
    for (auto& [key, contact] : contactsByKey_) {
        if (!contact.getAccountId().empty()) {
            groups[contact.getAccountId()].push_back(&contact);
        } else if (includeNonUsers) {
            out.push_back(&contact);
        }
    }
    for (auto& [accountId, group] : groups) {
        std::vector<std::pair<std::string, Contact*>> named;
        named.reserve(group.size());
        for (Contact* contact : group) named.emplace_back(displayText(*contact), contact);
        std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
            return displayOrderBefore(a.first, b.first);
        });
        Contact* representative = named.front().second;
        if (!representative->getIdFlag()) {
            for (const auto& [text, contact] : named) {
                if (contact->getIdFlag()) {
                    representative->setIdFlag(true);
                    representative->setContactId(contact->getContactId());
                    break;
                }
            }
        }
        out.push_back(representative);
    }
}

void ContactManager::populateProtobufContacts_(
    const UniqueList& list, google::protobuf::RepeatedPtrField<xmpp::Contact>* out) {
    ZK_LOG_DEBUG(contacts, "ContactManager::%s: ENTER.", kPopulate);
    for (const Contact* contact : list) {
        xmpp::Contact* record = out->Add();
        record->set_first_name(contact->getFirstName());
        record->set_last_name(contact->getLastName());
        record->set_account_id(contact->getAccountId());
        if (!contact->getPhoneNumbers().empty()) {
            const PhoneNumber& phone = contact->getPhoneNumbers().front();
            record->mutable_phone_number()->set_subscriber_number(phone.getSubscriberNumber());
            record->mutable_phone_number()->set_type(
                static_cast<xmpp::PhoneType>(toProtobufPhoneType(phone.getType())));
        }
        if (!contact->getEmails().empty()) record->set_email(contact->getEmails().front());
        record->set_device_contact_id(static_cast<int64_t>(contact->getContactId()));
    }
}

void ContactManager::populateUserContacts_(google::protobuf::RepeatedPtrField<xmpp::Contact>* out) {
    if (!localAddressBookAccessAllowed()) return;
    UniqueList list;
    getUniqueContacts_(list, true);
    populateProtobufContacts_(list, out);
}

void ContactManager::postVembaUsersToUI(bool flag, int32_t source) {
    pr::scoped_lock guard(mutex_);
    ZK_LOG_DEBUG(contacts, "ContactManager::%s: contacts-source = %d", kPostUsers, source);
    if (source == xmpp::CONTACTS_SOURCE_UNSET && addressBookSyncType() == 0) {
        source = firstAddressBookLoaded_ ? xmpp::CONTACTS_SOURCE_ADDRESS_BOOK
                                         : xmpp::CONTACTS_SOURCE_CACHE;
    }
    auto message = std::make_shared<UsersMessage>(0);
    message->mutable_payload()->set_contacts_flag(flag);
    message->mutable_payload()->set_source(toSource(source));
    populateUserContacts_(message->mutable_payload()->mutable_contacts());
    post(messaging::endpoint::kUi, message);
}

void ContactManager::updateVembaUsersToUI(bool flag, int32_t source) {
    pr::scoped_lock guard(mutex_);
    updateVembaUsersToUI_(flag, source);
}

void ContactManager::updateVembaUsersToUI_(bool flag, int32_t source) {
    ZK_LOG_DEBUG(contacts, "ContactManager::%s: contacts-source = %d", kUpdateUsers, source);
    UniqueList list;
    getUniqueContacts_(list, true);
    if (source == xmpp::CONTACTS_SOURCE_FILTERED) saveVembaContactsToLocalStorage_(list);
    auto message = std::make_shared<UsersMessage>(0);
    message->mutable_payload()->set_contacts_flag(flag);
    message->mutable_payload()->set_source(toSource(source));
    if (localAddressBookAccessAllowed()) {
        populateProtobufContacts_(list, message->mutable_payload()->mutable_contacts());
    }
    post(messaging::endpoint::kUi, message);
}

void ContactManager::postInitialContactsToUI() {
    pr::scoped_lock guard(mutex_);
    if (initialContactsPosted_) return;
    initialContactsPosted_ = true;
    int32_t syncType = addressBookSyncType();
    if (firstAddressBookLoaded_) {
        auto message = std::make_shared<UsersMessage>(0);
        populateUserContacts_(message->mutable_payload()->mutable_contacts());
        message->mutable_payload()->set_contacts_flag(false);
        xmpp::ContactsSource source;
        if (sourceOfSyncType(syncType, &source)) message->mutable_payload()->set_source(source);
        post(messaging::endpoint::kUi, message);
        return;
    }
    if (syncType == 2) return;
    xmpp::PersistentContactList cached;
    if (!loadCachedUsers(cached)) return;
    auto message = std::make_shared<UsersMessage>(0);
    for (const xmpp::PersistentContact& user : cached.contacts()) {
        xmpp::Contact* record = message->mutable_payload()->add_contacts();
        record->set_first_name(user.text_1());
        record->set_last_name(user.text_2());
        record->set_account_id(user.text_4());
        record->set_device_contact_id(-1);
    }
    message->mutable_payload()->set_contacts_flag(false);
    message->mutable_payload()->set_source(xmpp::CONTACTS_SOURCE_CACHE);
    post(messaging::endpoint::kUi, message);
}

bool ContactManager::addContactFromSearch(Contact contact) {
    pr::scoped_lock guard(mutex_);
    contactsByKey_[contact.getKey()] = contact;
    if (!contact.getAccountId().empty()) usersByAccountId_[contact.getAccountId()] = contact;
    // A filtering pass over the changed book starts from its first contact.
    filterCursor_ = contactsByKey_.begin();
    updateVembaUsersToUI_(false, xmpp::CONTACTS_SOURCE_STANDALONE);
    return true;
}

void ContactManager::saveVembaContactsToLocalStorage_(const UniqueList& list) {
    ZK_LOG_DEBUG(contacts, "ContactManager::%s: Contacts count = %d", kSaveUsers,
                 static_cast<int>(list.size()));
    xmpp::PersistentContactList users;
    for (Contact* contact : list) {
        if (contact->getAccountId().empty()) continue;
        xmpp::PersistentContact* record = users.add_contacts();
        record->set_text_1(contact->getFirstName());
        record->set_text_2(contact->getLastName());
        record->set_text_3(contact->getKey());
        record->set_text_4(contact->getAccountId());
        record->set_text_5(contact->getDigest());
    }
    saveCachedUsers(users);
}

}  // namespace zindrok::contacts
