// What the contact manager needs of the account layer above it: the user-info
// store keeps the address-book signature, the sync type, the local-access
// setting and the cached registered users; the session processor's message
// thread runs the sync time-out. The account layer installs its services
// when its store starts; until then, and in tests that install none, each
// answer is the empty one (no sync, no access, no cache, no thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zindrok::messaging {
class MessageJingleThread;
}
namespace zindrok::xmpp {
class PersistentContactList;
}

namespace zindrok::contacts {

// Thread: called on any thread; an implementation guards its own state.
class AccountServices {
  public:
    virtual ~AccountServices() = default;
    virtual void storeAbookSignature(const std::string& signature) = 0;
    virtual int32_t addressBookSyncType() = 0;
    virtual bool localAddressBookAccessAllowed() = 0;
    virtual bool loadCachedUsers(xmpp::PersistentContactList& users) = 0;
    virtual void saveCachedUsers(const xmpp::PersistentContactList& users) = 0;
    virtual std::shared_ptr<messaging::MessageJingleThread> processorThread() = 0;
};

// Replaces the installed services; null removes them.
void setAccountServices(std::shared_ptr<AccountServices> services);
// The installed services, or null.
std::shared_ptr<AccountServices> accountServices();

// Stores the signature as the user's "abook_signature" and saves the store.
void storeAbookSignature(const std::string& signature);
// The stored address-book sync type: 0 none, 1 "standalone", 2 "linked".
int32_t addressBookSyncType();
// Whether the user lets the client show the local address book.
bool localAddressBookAccessAllowed();
// The cached registered users ("vembacontacts"); false when none or unreadable.
bool loadCachedUsers(xmpp::PersistentContactList& users);
// Replaces the cached registered users and saves the store.
void saveCachedUsers(const xmpp::PersistentContactList& users);
// The session processor's message thread; null while there is none.
std::shared_ptr<messaging::MessageJingleThread> processorThread();

}  // namespace zindrok::contacts
