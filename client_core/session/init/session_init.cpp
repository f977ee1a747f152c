#include "client_core/session/init/session_init.h"

#include <openssl/ssl.h>

#include <mutex>
#include <set>

#include "client_base/log/vemba_log.h"
#include "client_base/util/singleton.h"
#include "client_core/common/init/init_log.h"
#include "client_core/common/messaging/message_factory.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/vemba_push/vemba_push_service.h"
#include "client_core/session/xmpp/catalogue/media_engine_message_factory.h"
#include "client_core/session/xmpp/handlers/alert_manager.h"
#include "client_core/session/xmpp/media_engine_manager.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"

// Singletons whose locks and instances the sequence makes and destroys
// through Singleton<T>; each real class implements getInstance() with it.
namespace zindrok::contacts {
class ContactManager;
}
namespace zindrok::animation {
class AnimationManager;
}
namespace zindrok::callstore {
class CallStore;
class UnreadMissedCallNumber;
}  // namespace zindrok::callstore

namespace zindrok::init::session {
namespace {

constexpr const char* kSource = "client_core\\session\\init\\SessionInit";
constexpr const char* kInitialize = "zindrok::init::session::initialize";
constexpr const char* kShutdown = "zindrok::init::session::shutdown";

using log::kDebug;
using log::kTrace;

std::mutex g_ids_lock;
std::set<int32_t> g_factory_ids;  // guarded by g_ids_lock

}  // namespace

void registerMessageFactory(const std::shared_ptr<messaging::MessageFactory>& factory) {
    messaging::MessageFactoryRegistry* registry = messaging::MessageFactoryRegistry::getInstance();
    if (registry == nullptr) {
        ZK_LOG_ERROR(init, "No message factory registry: factory '%s' not registered",
                     factory ? factory->name().c_str() : "");
        return;
    }
    int32_t id = registry->registerFactory(factory);
    std::lock_guard<std::mutex> guard(g_ids_lock);
    g_factory_ids.insert(id);
}

void unregisterMessageFactories() {
    std::set<int32_t> ids;
    {
        std::lock_guard<std::mutex> guard(g_ids_lock);
        ids.swap(g_factory_ids);
    }
    messaging::MessageFactoryRegistry* registry = messaging::MessageFactoryRegistry::getInstance();
    if (registry == nullptr) return;
    for (int32_t id : ids) registry->unregisterFactory(id);
}

void initialize(const ConfigHolder&) {
    ZK_INIT_LOG(kDebug, kInitialize, kSource, "session::initialize()");
    registerMessageFactory(std::make_shared<xmpp::MediaEngineMessageFactory>());

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "session::initialize() calling contacts::ContactManager::getInstance()");
    Singleton<contacts::ContactManager>::createLock();

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "session::initialize() calling xmpp::UserInfo::initialize()");
    xmpp::UserInfo::initialize();

    // OpenSSL 3 sets itself up on first use; asking for it here keeps the
    // cost out of the first login.
    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "session::initialize() calling talk_base::InitializeSSL()");
    OPENSSL_init_ssl(0, nullptr);

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "session::initialize() calling xmpp::MediaEngineManager::initialize()");
    Singleton<xmpp::MediaEngineManager>::createLock();
    // The lower session libraries reach the manager and the connection only
    // through the session host; both are handed in here, before the
    // processor starts.
    zindrok::session::setEngineHost(xmpp::MediaEngineManager::getInstance());
    Singleton<animation::AnimationManager>::createLock();

    ZK_INIT_LOG(kTrace, kInitialize, kSource,
                "session::initialize() calling vemba_push_service::initialize()");
    vemba::vemba_push_service::initialize(
        network::network_service::get_instance(),
        util::GlobalConfig::getInstance()->getString("conmanager.server", ""),
        util::EnvironmentConfig::getConmanagerPort());
    // The user-info store below hands the device user name to whichever
    // push service is running.
    zindrok::session::setPushUsernameSink([](const std::string& name) {
        if (auto push = vemba::vemba_push_service::getInstance()) push->set_username(name);
    });

    Singleton<callstore::CallStore>::createLock();
    Singleton<callstore::UnreadMissedCallNumber>::createLock();
    Singleton<xmpp::XmppConnectionManager>::createLock();
    zindrok::session::setXmppConnection(xmpp::XmppConnectionManager::getInstance());
}

void shutdown() {
    ZK_INIT_LOG(kDebug, kShutdown, kSource,
                "session::shutdown() calling vemba_push_service::shutdown()");
    // Taken back from the host before each goes.
    zindrok::session::setXmppConnection(nullptr);
    Singleton<xmpp::XmppConnectionManager>::destroyInstanceAndLock();
    zindrok::session::setPushUsernameSink(nullptr);
    vemba::vemba_push_service::shutdown();

    ZK_INIT_LOG(kDebug, kShutdown, kSource, "session::shutdown()");

    ZK_INIT_LOG(kTrace, kShutdown, kSource,
                "session::shutdown() calling xmpp::MediaEngineManager::shutdown()");
    zindrok::session::setEngineHost(nullptr);
    Singleton<xmpp::MediaEngineManager>::destroyInstanceAndLock();
    Singleton<callstore::UnreadMissedCallNumber>::destroyInstanceAndLock();
    Singleton<callstore::CallStore>::destroyInstanceAndLock();
    Singleton<animation::AnimationManager>::destroyInstanceAndLock();
    unregisterMessageFactories();

    // Nothing to clean up: OpenSSL 3 frees its state at process exit, and an
    // explicit clean-up would forbid any later TLS in this process.
    ZK_INIT_LOG(kTrace, kShutdown, kSource, "session::shutdown() calling talk_base::CleanupSSL()");

    ZK_INIT_LOG(kTrace, kShutdown, kSource,
                "session::shutdown() calling xmpp::UserInfo::shutdown()");
    xmpp::UserInfo::shutdown();
    // The alerts belong to this run: a later start-up begins without them.
    xmpp::AlertManager::deleteInstance();

    ZK_INIT_LOG(kTrace, kShutdown, kSource,
                "session::shutdown() calling contacts::ContactManager::releaseInstance()");
    Singleton<contacts::ContactManager>::destroyInstanceAndLock();
}

void start() {
    if (xmpp::MediaEngineManager* manager = xmpp::MediaEngineManager::getInstance()) {
        manager->startProcessor();
    }
    if (xmpp::UserInfo* user = xmpp::UserInfo::getInstance()) user->start();
}

void stop() {
    if (xmpp::UserInfo* user = xmpp::UserInfo::getInstance()) user->stop();
    if (xmpp::MediaEngineManager* manager = xmpp::MediaEngineManager::getInstance()) {
        manager->stopProcessor();
    }
}

}  // namespace zindrok::init::session
