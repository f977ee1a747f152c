// Services of neighbouring subsystems that the user-info store and the
// session processor call: the contact manager (address-book loading, sync and
// filtering state) and the push service. Only what those callers use is
// declared here; the subsystems that own these classes define them, and until
// they exist the tests link stand-ins. The media-engine manager has its own
// header; tests that do not link it take its stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_core/session/xmpp/media_engine_manager.h"

namespace zindrok::messaging {
class Message;
class MessageJingleThread;
using MsgPtr = std::shared_ptr<Message>;
}  // namespace zindrok::messaging

namespace zindrok::xmpp {
struct SyncedContact;
class FilteringContacts;
}  // namespace zindrok::xmpp

namespace zindrok::contacts {

class ContactManager {
  public:
    // Created on first use.
    static ContactManager* getInstance();
    // Reads the contacts from the contact-store driver; true on success. Runs
    // on the address-book loader thread without the user-info lock.
    bool reloadContacts();
    // Asks the contact-store driver to stop a running load.
    void stopLoadingContacts();
    // On the session processor's thread after the first load: restores the
    // cached product users (UserInfo::loadVembaContact).
    void handleFirstTimeAddressBookLoadedEvent();

    // The contact-loading state: 0 loading not started, 1 an address-book
    // sync may start.
    int32_t getLoadState();
    bool isAddressBookLoaded();
    bool isAddressBookSyncIdle();
    void setAddressBookSyncIdle();
    // Clears the sync bookkeeping and marks the sync busy.
    void startAddressBookSync();
    void cancelSyncTimeout_();
    // A new filtering pass from the first contact; marks the sync busy.
    void resetFiltering();

    // What the service's replies change.
    // Forgets the product contacts.
    void resetContacts();
    // The names of the address-book contact of an account; false when none.
    bool getAddressBookNames(const std::string& accountId, std::string* first, std::string* last);
    // The address-book contact id of an account, -1 when none.
    int64_t getContactIdByAccountId(const std::string& accountId);
    void appendSyncedContacts(std::vector<xmpp::SyncedContact> contacts);
    // Stores the collected sync pages.
    void commitAddressBookSync();
    // (Re)starts the 15 s sync time-out.
    void startSyncTimeout_();
    void updateVembaUsersToUI(bool flag, int32_t source);
    // What the login and main-screen states hand to the user interface.
    void postVembaUsersToUI(bool flag, int32_t source);
    void postInitialContactsToUI();
    // The filtering side the filtered-contacts handler works on.
    xmpp::FilteringContacts* getFilteringContacts();
};

}  // namespace zindrok::contacts

namespace vemba {

class vemba_push_service {
  public:
    // Null before the push service exists.
    static std::shared_ptr<vemba_push_service> getInstance();
    void set_username(const std::string& username);
    // Starts our own push connection when no native device token is held.
    void initialize_vemba_device_token();
    void stop();
    void restart();
    // -1 leaves a value unchanged.
    void updatePresence(int32_t state, int32_t second, int32_t third);
    bool isConnected();
    void sendPresenceNow();
};

}  // namespace vemba
