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
#include "client_base/util/singleton.h"
#include "client_core/common/contacts/address_book_signature.h"
#include "client_core/common/contacts/contact.h"
#include "client_core/common/contacts/contact_store.h"

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf
namespace zindrok::messaging {
class Message;
using MsgPtr = std::shared_ptr<Message>;
}  // namespace zindrok::messaging
namespace zindrok::xmpp {
class Contact;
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

    // ---- Registered users: filtering passes, address-book sync, cached
    // users (contact_manager_users.cpp). Filtering, sync and the sync timer
    // run on the session processor thread; the first-load event on the
    // address-book loader thread.

    // After the first load of the run: attaches the cached users again and
    // posts 10079 to "jingle" with the source of the sync type.
    void handleFirstTimeAddressBookLoadedEvent();
    // The contact store's resolve type, which the processor reads as its
    // load state: with 1 a contact-filter request starts an address-book
    // sync, otherwise a filtering pass (0 also starts an address-book load).
    int32_t getLoadState();

    // A new filtering pass: cursor at the first contact, a new request id,
    // batch sequence 0, the collected pairs dropped; the sync counts busy.
    void resetFiltering();
    // The next batch of at most kFilterBatchSize contacts through the
    // adapter's adaptRange. Out: the pass's request id, whether the book
    // holds more than one batch, whether contacts remain after this batch,
    // the batch's sequence number. True when the adapter took any.
    bool nextFilterBatch(ContactAdapterInterface& adapter, std::string* requestId, bool* largeBook,
                         bool* more, int32_t* sequence);
    // Sends the pass again from its first contact (a batch never reached the
    // service).
    void rewindFilterPass();
    void setFilterState(const std::string& state);
    bool isFilterState(const std::string& state);
    // One (contact key, account id) pair of a filtering reply: recorded for
    // the commit, and attached at once.
    void addFilteredPair(const std::string& key, const std::string& accountId);
    bool addVembaContact(const std::string& key, const std::string& accountId);
    bool isFilteringComplete();
    // Attaches every recorded pair again and keeps one representative per
    // account id; the sync counts idle.
    void commitFiltering();

    bool isAddressBookSyncIdle() const { return syncIdle_.load(std::memory_order_acquire); }
    void setAddressBookSyncIdle() { syncIdle_.store(true, std::memory_order_release); }
    // A new sync: the collected pages are dropped and the sync counts busy.
    void beginAddressBookSync();
    void appendSyncContacts(const std::vector<Contact>& contacts);
    // The collected pages become the book, the stored book and the signature.
    void commitAddressBookSync();
    // (Re)starts the kSyncTimeoutMs timer on the processor thread after which
    // the sync counts idle; cancelSyncTimeout_ stops it.
    void startSyncTimeout_();
    void cancelSyncTimeout_();
    // The names of the registered user under that account id.
    bool getAddressBookNames(const std::string& accountId, std::string* first, std::string* last);

    // ---- Contact lists to the user interface (event 35037 to "ui").
    // The state machine relays a filtered-contacts update.
    void postVembaUsersToUI(bool flag, int32_t source);
    // A server pass ended or the contacts were reset; source 2 also stores
    // the users as the cached users.
    void updateVembaUsersToUI(bool flag, int32_t source);
    // Once per run, after login: the loaded list, else the cached users.
    void postInitialContactsToUI();
    // A contact found by a contact search joins the book (and the users when
    // it has an account id); always true.
    bool addContactFromSearch(Contact contact);

    // The manager as the filtered-contacts handler sees it.
    xmpp::FilteringContacts* getFilteringContacts();

    static constexpr size_t kFilterBatchSize = 200;
    static constexpr uint64_t kSyncTimeoutMs = 15000;

  private:
    friend class Singleton<ContactManager>;
    friend struct ContactManagerTestPeer;
    ContactManager();

    class FilteringSide;
    // References into contactsByKey_: valid only under mutex_.
    using UniqueList = std::vector<Contact*>;

    // All run under mutex_.
    void computeCRC_(Contact& contact, uint32_t crc);
    void compute_signature_();
    void restartFilterPass_();
    bool internalAddVembaContact(const std::string& key, const std::string& accountId);
    void getUniqueContacts_(UniqueList& out, bool includeNonUsers);
    void populateProtobufContacts_(const UniqueList& list,
                                   google::protobuf::RepeatedPtrField<xmpp::Contact>* out);
    void populateUserContacts_(google::protobuf::RepeatedPtrField<xmpp::Contact>* out);
    void updateVembaUsersToUI_(bool flag, int32_t source);
    void saveVembaContactsToLocalStorage_(const UniqueList& list);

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
    int32_t filterBatchSeq_ = 0;           // guarded by mutex_
    bool firstAddressBookLoaded_ = false;  // guarded by mutex_
    bool initialContactsPosted_ = false;   // guarded by mutex_
    // The pending sync timer of the processor thread, -1 when none.
    std::atomic<int64_t> syncTimerId_{-1};
    AddressBookSignature signature_;            // guarded by mutex_
    std::vector<Contact> pendingSyncContacts_;  // guarded by mutex_
    std::unique_ptr<FilteringSide> filteringSide_;
};

// The filtered-contacts update (10079) with a fresh sequence, to "jingle".
messaging::MsgPtr makeFilteredContactsUpdateMessage();

}  // namespace zindrok::contacts
