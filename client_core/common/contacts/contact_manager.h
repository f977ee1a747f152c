// The process-wide keeper of the user's contacts: the address book read
// through the contact store driver (type 11) and, beside it, the registered
// users of the service by account id. Every other subsystem reaches contacts
// through it. Loads run on the address-book loader thread and read the driver
// without the manager lock, so lookups are never held up by a long read.
//
// Lock order: the manager lock, then the store gateway's store lock, then its
// driver lock; the manager lock before the user-info store's lock and before
// the message router.
#pragma once

#include <atomic>
#include <boost/noncopyable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_base/pr/mutex.h"
#include "client_core/common/contacts/address_book_signature.h"
#include "client_core/common/contacts/contact.h"
#include "client_core/common/contacts/contact_store.h"
#include "client_core/common/init/singleton.h"

namespace zindrok::xmpp {
struct SyncedContact;
class FilteringContacts;
}  // namespace zindrok::xmpp

namespace zindrok::contacts {

class ContactAdapterInterface;

// The gateway to the contact store driver. A save that finds the driver busy
// with a load never waits: it is kept as pending and the running load applies
// it, so the newest save wins over the data being read.
class ContactStoreProxy {
  public:
    ContactStoreProxy();

    // Fills `out` (key -> contact) from the driver; false without a driver or
    // when the driver cannot read its book and no save is pending.
    bool loadAll(ContactMap& out);
    // Replaces the stored book by `contacts`.
    void save(const ContactList& contacts);
    void stopLoading();
    bool hasDriver() const { return driver_ != nullptr; }
    int32_t getResolveType();

  private:
    ContactStore* const driver_;  // looked up once; may be null
    pr::mutex storeLock_;
    pr::mutex driverLock_;                  // held while the driver reads or writes
    int32_t resolveType_ = 1;               // guarded by storeLock_
    std::unique_ptr<ContactList> pending_;  // guarded by storeLock_
    // Saves written straight to the driver; a load that sees it move re-reads
    // the driver's book, so a save between its read and its end is kept.
    uint64_t directSaves_ = 0;  // guarded by storeLock_
};

class ContactManager : public Singleton<ContactManager>, private boost::noncopyable {
  public:
    static ContactManager* getInstance();
    virtual ~ContactManager();

    // Reads the whole address book again (address-book loader thread) and
    // relinks the registered users to it. False without a driver or when the
    // read fails.
    bool reloadContacts();
    // The same load without timing and relinking; true at once when loaded.
    bool loadContacts_();
    bool isContactsLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void stopLoadingContacts();
    int32_t getResolveType() { return store_.getResolveType(); }
    // Empties both maps and the stored book and signs the empty book; the
    // loaded flag and the filtering state stay.
    void resetContacts();

    // Lookups of the registered users by account id: unknown ids answer
    // -1, false or an empty text and never insert.
    int32_t getContactIdByAccountId(const std::string& accountId);
    bool getContactByAccountId(Contact& out, const std::string& accountId);
    // Copies names, contact id, first phone and first e-mail into `out`'s own
    // record.
    bool fillContactByAccountId(const std::string& accountId, Contact& out);
    std::string getDisplaynameByAccountId(const std::string& accountId);
    // The first contact in key order with this address-book id.
    bool getContactById(Contact& out, int32_t id);
    // Hands every contact without an account id to the adapter.
    void getInviteeContacts(ContactAdapterInterface& adapter);
    bool getPremiumContact(Contact& out);
    std::string getPremiumKey();
    std::string getPremiumData();

    // Address-book sync and filtering (built with the registered-users side;
    // declared here for their callers).
    void handleFirstTimeAddressBookLoadedEvent();
    int32_t getLoadState();
    bool isAddressBookSyncIdle();
    void setAddressBookSyncIdle();
    void startAddressBookSync();
    void cancelSyncTimeout_();
    void resetFiltering();
    bool getAddressBookNames(const std::string& accountId, std::string* first, std::string* last);
    void appendSyncedContacts(std::vector<xmpp::SyncedContact> contacts);
    void commitAddressBookSync();
    void startSyncTimeout_();
    void updateVembaUsersToUI(bool flag, int32_t source);
    // What the login and main-screen states hand to the user interface.
    void postVembaUsersToUI(bool flag, int32_t source);
    void postInitialContactsToUI();
    xmpp::FilteringContacts* getFilteringContacts();

  private:
    friend class Singleton<ContactManager>;
    friend struct ContactManagerTestPeer;
    ContactManager();

    // Both run under mutex_.
    void computeCRC_(Contact& contact, uint32_t crc);
    void compute_signature_();
    void restartFilterPass_();

    ContactMap contactsByKey_;     // guarded by mutex_
    ContactMap usersByAccountId_;  // guarded by mutex_
    pr::mutex mutex_;
    ContactStoreProxy store_;
    std::atomic<bool> loaded_{false};
    ContactMap::iterator filterCursor_;                           // guarded by mutex_
    std::string filterRequestId_;                                 // guarded by mutex_
    std::string filterState_;                                     // guarded by mutex_
    std::vector<std::string> filteredKeys_, filteredAccountIds_;  // guarded by mutex_
    std::string premiumKey_, premiumData_;                        // never set
    std::atomic<bool> syncIdle_{true};
    int32_t filterBatchSeq_ = 0;                // guarded by mutex_
    bool firstAddressBookLoaded_ = false;       // guarded by mutex_
    bool initialContactsPosted_ = false;        // guarded by mutex_
    int32_t syncTimerId_ = -1;                  // guarded by mutex_
    AddressBookSignature signature_;            // guarded by mutex_
    std::vector<Contact> pendingSyncContacts_;  // guarded by mutex_
};

}  // namespace zindrok::contacts
