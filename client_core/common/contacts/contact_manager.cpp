#include "client_core/common/contacts/contact_manager.h"

#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/monotonic_time.h"
#include "client_base/sys/clock.h"
#include "client_core/common/contacts/account_services.h"
#include "client_core/common/contacts/contact_adapter.h"
#include "client_core/common/driver/driver_registry.h"

namespace zindrok::contacts {

namespace {

constexpr const char* kReloadContacts = "zindrok::contacts::ContactManager::reloadContacts";
constexpr const char* kDisplayName = "zindrok::contacts::ContactManager::getDisplaynameByAccountId";

ContactStore* lookUpDriver() {
    return static_cast<ContactStore*>(driver::getDriver(driver::kContactStore));
}

void fillByKey(const ContactList& contacts, ContactMap& out) {
    out.clear();
    for (const Contact& contact : contacts) {
        Contact handle = contact;
        out.emplace(handle.getKey(), handle);
    }
}

}  // namespace

// ---- the gateway to the driver ----

ContactStoreProxy::ContactStoreProxy() : driver_(lookUpDriver()) {
    if (driver_ != nullptr) resolveType_ = driver_->getResolveType();
}

bool ContactStoreProxy::loadAll(ContactMap& out) {
    if (driver_ == nullptr) return false;
    uint64_t savesBefore;
    {
        pr::scoped_lock store(storeLock_);
        savesBefore = directSaves_;
    }
    bool read;
    {
        pr::scoped_lock driver(driverLock_);
        read = driver_->getAllContacts(out);
    }
    pr::scoped_lock store(storeLock_);
    pr::scoped_lock driver(driverLock_);
    if (pending_) {
        // A save came in during the read: it replaces what was read, even
        // when the read failed.
        // One atomic save: the book is never on disk empty in between.
        fillByKey(*pending_, out);
        driver_->setContacts(out);
        pending_.reset();
        read = true;
    } else if (read && directSaves_ != savesBefore) {
        // A save landed between the read and now: the driver holds it.
        read = driver_->getAllContacts(out);
    }
    resolveType_ = driver_->getResolveType();
    return read;
}

void ContactStoreProxy::save(const ContactList& contacts) {
    if (driver_ == nullptr) return;
    pr::scoped_lock store(storeLock_);
    if (driverLock_.try_lock()) {
        ContactMap byKey;
        fillByKey(contacts, byKey);
        driver_->setContacts(byKey);
        resolveType_ = driver_->getResolveType();
        ++directSaves_;
        driverLock_.unlock();
    } else {
        // A load is reading on another thread; it applies this list.
        pending_ = std::make_unique<ContactList>(contacts);
    }
}

void ContactStoreProxy::stopLoading() {
    if (driver_ != nullptr) driver_->stopLoadingContacts();
}

int32_t ContactStoreProxy::getResolveType() {
    pr::scoped_lock store(storeLock_);
    return resolveType_;
}

// ---- the manager ----

ContactManager* ContactManager::getInstance() { return Singleton<ContactManager>::getInstance(); }

void ContactManager::restartFilterPass_() {
    filterCursor_ = contactsByKey_.begin();
    filterRequestId_ = std::to_string(pr::monotonic_time().value());
    filterBatchSeq_ = 0;
}

bool ContactManager::loadContacts_() {
    {
        pr::scoped_lock guard(mutex_);
        if (loaded_.load(std::memory_order_relaxed)) return true;
    }
    ContactMap loadedBook;
    if (!store_.loadAll(loadedBook)) return false;

    pr::scoped_lock guard(mutex_);
    contactsByKey_.swap(loadedBook);
    restartFilterPass_();
    loaded_.store(true, std::memory_order_release);
    ZK_LOG_TRACE(contacts, "Computing address book signature on load. Address book size is %d",
                 static_cast<int>(contactsByKey_.size()));
    int index = 0;
    for (auto& [key, contact] : contactsByKey_) {
        (void)contact.getKey();
        uint32_t crc = contact.getCRCValue();
        ++index;
        ZK_LOG_TRACE(contacts, "Index : %d Got CRC for contact %s-%s as %u", index,
                     contact.getFirstName().c_str(), contact.getLastName().c_str(), crc);
        computeCRC_(contact, crc);
    }
    compute_signature_();
    return true;
}

bool ContactManager::reloadContacts() {
    {
        pr::scoped_lock guard(mutex_);
        loaded_.store(false, std::memory_order_release);
    }
    int64_t started = pr::wall_ms();
    if (!loadContacts_()) return false;
    int64_t ended = pr::wall_ms();

    pr::scoped_lock guard(mutex_);
    ZK_LOG_INFO(contacts, "%s: Address-Book reloaded (size = %d), took %lld msec.", kReloadContacts,
                static_cast<int>(contactsByKey_.size()), static_cast<long long>(ended - started));
    for (auto& [accountId, user] : usersByAccountId_) {
        auto filed = contactsByKey_.find(user.getKey());
        if (filed != contactsByKey_.end()) {
            filed->second.setAccountId(accountId);
        } else {
            ZK_LOG_DEBUG(contacts, "%s: Filter out cached Vemba contact: %s", kReloadContacts,
                         user.getDisplayName().c_str());
        }
    }
    return true;
}

void ContactManager::stopLoadingContacts() {
    if (loaded_.load(std::memory_order_acquire)) return;
    if (!store_.hasDriver()) {
        ZK_LOG_WARN(contacts, "Contact loader driver is NULL. did not stopLoadingContacts");
        return;
    }
    store_.stopLoading();
}

void ContactManager::resetContacts() {
    pr::scoped_lock guard(mutex_);
    ZK_LOG_TRACE(contacts, "Resetting ab contacts.");
    contactsByKey_.clear();
    usersByAccountId_.clear();
    // The cursor pointed into the emptied map.
    filterCursor_ = contactsByKey_.begin();
    store_.save(ContactList());
    signature_.clear();
    compute_signature_();
}

int32_t ContactManager::getContactIdByAccountId(const std::string& accountId) {
    pr::scoped_lock guard(mutex_);
    auto user = usersByAccountId_.find(accountId);
    return user != usersByAccountId_.end() ? user->second.getContactId() : -1;
}

bool ContactManager::getContactByAccountId(Contact& out, const std::string& accountId) {
    pr::scoped_lock guard(mutex_);
    auto user = usersByAccountId_.find(accountId);
    if (user == usersByAccountId_.end()) return false;
    out = user->second;
    return true;
}

bool ContactManager::fillContactByAccountId(const std::string& accountId, Contact& out) {
    pr::scoped_lock guard(mutex_);
    auto user = usersByAccountId_.find(accountId);
    if (user == usersByAccountId_.end()) return false;
    const Contact& known = user->second;
    out.setFirstName(known.getFirstName());
    out.setLastName(known.getLastName());
    out.setContactId(known.getContactId());
    if (!known.getPhoneNumbers().empty()) out.addPhoneNumber(known.getPhoneNumbers().front());
    if (!known.getEmails().empty()) out.addEmail(known.getEmails().front());
    return true;
}

std::string ContactManager::getDisplaynameByAccountId(const std::string& accountId) {
    pr::scoped_lock guard(mutex_);
    auto user = usersByAccountId_.find(accountId);
    std::string name = user != usersByAccountId_.end() ? user->second.getDisplayName() : "";
    ZK_LOG_DEBUG(contacts, "ContactManager::%s: accountId:%s => displayName:%s", kDisplayName,
                 accountId.c_str(), name.c_str());
    return name;
}

bool ContactManager::getContactById(Contact& out, int32_t id) {
    pr::scoped_lock guard(mutex_);
    for (const auto& [key, contact] : contactsByKey_) {
        if (contact.getContactId() == id) {
            out = contact;
            return true;
        }
    }
    return false;
}

void ContactManager::getInviteeContacts(ContactAdapterInterface& adapter) {
    pr::scoped_lock guard(mutex_);
    ContactMap invitees;
    for (const auto& [key, contact] : contactsByKey_) {
        if (contact.getAccountId().empty()) invitees.emplace(key, contact);
    }
    adapter.adapt(invitees);
}

bool ContactManager::getPremiumContact(Contact&) { return false; }

std::string ContactManager::getPremiumKey() {
    pr::scoped_lock guard(mutex_);
    return premiumKey_;
}

std::string ContactManager::getPremiumData() {
    pr::scoped_lock guard(mutex_);
    return premiumData_;
}

void ContactManager::computeCRC_(Contact& contact, uint32_t crc) {
    signature_.fold(contact.getFirstName(), contact.getLastName(), crc);
}

void ContactManager::compute_signature_() { storeAbookSignature(signature_.finish()); }

}  // namespace zindrok::contacts
