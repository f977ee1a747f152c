// Address-book loading and the cached list of contacts who use the service.
#include <memory>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/monotonic_time.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/storage/local_registry.h"
#include "client_core/common/util/base64.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/schema/record_codec.h"

namespace zindrok::xmpp {

namespace {
constexpr int32_t kTriggerContactsType = 10002;
constexpr const char* kContactsKey = "vembacontacts";
}  // namespace

void UserInfo::reloadAddressBook(const PostLoadFunction& post_load) {
    pr::scoped_lock guard(lock_);
    bool started = loaders_.start(pr::monotonic_time().value(), static_cast<bool>(post_load),
                                  [this, post_load] { loadContactsThreadProc(post_load); });
    if (!started) {
        ZK_LOG_INFO(jingle, "%s: Address-Book is just loaded (< %d msec), skip loading this time.",
                    __func__, static_cast<int>(kReloadThrottleMs));
    }
}

size_t UserInfo::loaderCount() const {
    pr::scoped_lock guard(lock_);
    return loaders_.count();
}

void UserInfo::loadContactsThreadProc(const PostLoadFunction& post_load) {
    ZK_LOG_TRACE(jingle, "Entering LoadContactsThreadProc");
    contacts::ContactManager* manager = contacts::ContactManager::getInstance();
    bool loaded = manager != nullptr && manager->reloadContacts();
    ZK_LOG_INFO(jingle, "Finish loading address book, loaded %s:%d %d", __FILE__, __LINE__,
                loaded ? 1 : 0);
    if (loaded && post_load) {
        ZK_LOG_TRACE(jingle, "Loaded contacts - executing post func.");
        session::EngineHost* host = session::engineHost();
        if (auto processor = host ? host->getProcessorReceiver() : nullptr) {
            processor->post(post_load);
        }
    }

    pr::scoped_lock guard(lock_);
    addressBook_.setLoaded();
    // The stored flag decides, not its configured override: the session
    // processor registers for real once the address book is there.
    if (!registration_.registered()) {
        ZK_LOG_TRACE(jingle, "Going to send register user message.");
        auto trigger = std::make_shared<CatalogueMessage<kTriggerContactsType>>(0);
        ZK_LOG_TRACE(jingle, "Created trigger message %p.", static_cast<void*>(trigger.get()));
        messaging::postMessage(messaging::endpoint::kJingle, trigger);
        ZK_LOG_TRACE(jingle, "Sent trigger message %p.", static_cast<void*>(trigger.get()));
    } else {
        ZK_LOG_TRACE(jingle, "User is already registered no need to send the trigger message.");
    }
}

void UserInfo::postLoadingContacts() {
    ZK_LOG_TRACE(jingle, "Entering postLoadingContacts");
    if (auto* manager = contacts::ContactManager::getInstance()) {
        manager->handleFirstTimeAddressBookLoadedEvent();
    }
}

bool UserInfo::loadVembaContact(PersistentContactList& list) {
    pr::scoped_lock guard(lock_);
    ZK_LOG_TRACE(jingle, "LoadingFROMLocalCache");
    std::string text = getStringFromRegistry(kContactsKey);
    if (text.empty()) return false;
    std::string bytes;
    if (!util::base64_decode(text, bytes) || !parseRecord(list, bytes)) {
        // A partial list would pass for the whole cache.
        list.Clear();
        ZK_LOG_WARN(jingle, "%s: the cached contacts do not decode; cache ignored", __func__);
        return false;
    }
    ZK_LOG_TRACE(jingle, "Contacts Size = %d", list.contacts_size());
    return true;
}

void UserInfo::saveVembaContacts(const PersistentContactList& list) {
    pr::scoped_lock guard(lock_);
    std::string bytes;
    if (!serializeRecord(list, &bytes)) return;
    keys().putString(kContactsKey, util::base64_encode(bytes));
    saveRegistry();
}

}  // namespace zindrok::xmpp
