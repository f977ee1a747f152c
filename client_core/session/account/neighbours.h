// Services of neighbouring subsystems that the user-info store calls: the
// contact manager (address-book loading), the media-engine manager (the
// session processor's thread) and the push service (the device user name).
// Only what the store uses is declared here; the subsystems that own these
// classes define them, and until they exist the tests link stand-ins.
#pragma once

#include <memory>
#include <string>

namespace zindrok::messaging {
class MessageJingleThread;
}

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
};

}  // namespace zindrok::contacts

namespace zindrok::xmpp {

class MediaEngineManager {
  public:
    static MediaEngineManager* getInstance();
    // The session processor's message thread; empty when there is none.
    std::shared_ptr<messaging::MessageJingleThread> getProcessorReceiver();
};

}  // namespace zindrok::xmpp

namespace vemba {

class vemba_push_service {
  public:
    // Null before the push service exists.
    static std::shared_ptr<vemba_push_service> getInstance();
    void set_username(const std::string& username);
};

}  // namespace vemba
