// What the contact manager calls in the layers above it: the user-info store
// keeps the address-book signature, the sync type, the local-access setting
// and the cached registered users; the session processor's message thread
// runs the sync time-out. The account layer defines these; tests of this
// folder alone define their own.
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
