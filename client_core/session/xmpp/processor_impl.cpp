#include "client_core/session/xmpp/processor_impl.h"

#include <algorithm>
#include <cstdlib>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/dns_resolver.h"
#include "client_core/common/network/nat_type_detector.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/connection_message_queue.h"
#include "client_core/session/account/neighbours.h"
#include "client_core/session/xmpp/config_handlers/config_handlers.h"
#include "client_core/session/xmpp/handlers/install.h"
#include "client_core/session/xmpp/neighbours.h"
#include "client_core/session/xmpp/processor_reply_environment.h"
#include "client_core/session/xmpp/registration_msg_handler.h"
#include "client_core/session/xmpp/vemba_xmpp_task.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"
#include "client_core/session/xmpp/xmpp_socket_bridge.h"
#include "stack/xmpp/jid.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {
namespace {

constexpr const char* kReceiverName = "jingle";

// The requests that stay queued when a connection fails or closes.
bool survivesClear(int32_t type) {
    switch (type) {
        case VembaXmppTask::kStanzaTimeoutType:
        case 10109:
        case message::SAVE_PERSONALINFO_TYPE:
        case message::REGISTER_USER_TYPE:
        case message::REQUEST_CALL_LOG_TYPE:
        case message::REQUEST_VIDEO_MAIL_TYPE:
            return true;
        default:
            return false;
    }
}

std::string deviceUsername() {
    UserInfo* info = UserInfo::getInstance();
    return info != nullptr ? info->getDeviceUsername() : std::string();
}

}  // namespace

messaging::MsgPtr makeLoginMessage() {
    return std::make_shared<CatalogueMessage<message::LOGIN_TYPE>>(0);
}

std::string callerJid(const std::string& peer) {
    std::string node = peer.substr(0, peer.find('@'));
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr) return node;
    return node + "@" + info->getJabberDomain() + "/" + info->getResource();
}

std::string networkTypeName(int type) {
    switch (type) {
        case 0:
            return "unknown";
        case 1:
            return "WiFi";
        case 2:
            return "WWAN";
        default:
            return "Error";
    }
}

ProcessorImpl::ProcessorImpl(std::shared_ptr<messaging::MessageJingleThread> mediaEngine)
    : MessageJingleThread("WorkingThread"), mediaEngine_(std::move(mediaEngine)) {
    if (messaging::HandleTable* table = messaging::HandleTable::getInstance()) {
        handle_ = table->createHandle(this);
    }
    if (messaging::MessageRouter* router = messaging::MessageRouter::getInstance()) {
        router->registerReceiver(kReceiverName, handle_);
    }
    ZK_LOG_INFO(jingle, "Created ProcessorImpl() this=%p; handle=%u", static_cast<void*>(this),
                handle_);
}

ProcessorImpl::~ProcessorImpl() = default;

std::shared_ptr<ProcessorImpl> ProcessorImpl::self() {
    return std::static_pointer_cast<ProcessorImpl>(shared_from_this());
}

std::weak_ptr<ProcessorImpl> ProcessorImpl::weakSelf() { return self(); }

void ProcessorImpl::receive(messaging::MsgPtr message) {
    if (!message) return;
    messaging::MsgPtr copy = message->clone();
    std::weak_ptr<ProcessorImpl> weak = weakSelf();
    post([weak, copy] {
        if (auto processor = weak.lock()) processor->onPostedMessage(copy);
    });
}

bool ProcessorImpl::start_processor() {
    if (mediaEngine_) mediaEngine_->startThread();
    startThread();
    VembaXmppTask::startTicker(self());
    if (auto* audio = dynamic_cast<audio::AudioModeManager*>(
            driver::getDriver(driver::kAudioModeManager))) {
        audio->registerCallback(&ProcessorImpl::AudioModeChangedCallback, this);
        audio->reset();
        audio->setSpeaker(false);
    }
    // Every client of this processor gets the service's reply handlers.
    installAccountReplyHandlers(std::make_shared<ProcessorReplyEnvironment>(weakSelf()));
    installConfigHandlerFactories(contacts::ContactManager::getInstance()->getFilteringContacts());
    registrationHandler_ = std::make_shared<VembaRegistrationMsgHandler>(self());
    registrationHandler_->start();
    startPushTimer();
    sessionManager_ = vemba::vemba_session_manager::create(self(), mediaEngine_, nullptr);
    ZK_LOG_TRACE(jingle, "session ma %p", static_cast<void*>(sessionManager_.get()));
    videoMail_ = std::make_shared<vemba::videomail::VideoMailContext>();
    if (XmppConnectionManager* manager = XmppConnectionManager::getInstance()) {
        manager->attachProcessor(self());
    }
    return true;
}

void ProcessorImpl::startPushTimer() {
    int32_t delay = kPushStartDelayMs;
    if (config::Config* config = util::GlobalConfig::getInstance()->getConfig()) {
        delay = config->getInt("conmanager.delay", kPushStartDelayMs);
    }
    pushStartTimerId_ = startTimer(static_cast<uint64_t>(std::max(delay, 0)), [] {
        if (auto push = vemba::vemba_push_service::getInstance()) {
            push->initialize_vemba_device_token();
        }
    });
}

void ProcessorImpl::AudioModeChangedCallback(int32_t, bool speaker, bool muted, int32_t,
                                             bool flag, void*) {
    ZK_LOG_TRACE(jingle, "Audio Mode Change Callback speaker %d, mute %d", speaker ? 1 : 0,
                 muted ? 1 : 0);
    auto changed = std::make_shared<CatalogueMessage<event::AUDIO_MODE_CHANGED_TYPE>>(0);
    changed->mutable_payload()->set_speaker_on(speaker);
    changed->mutable_payload()->set_muted(muted);
    changed->mutable_payload()->set_mode_flag(flag);
    messaging::postMessage(kReceiverName, changed);
}

void ProcessorImpl::stop_processor() {
    if (stats_collector* stats = stats_collector::get_instance()) stats->close();
    if (pushStartTimerId_ != kNoTimer) {
        cancelTimer(pushStartTimerId_);
        pushStartTimerId_ = kNoTimer;
    }
    if (registrationHandler_) {
        registrationHandler_->stop();
        registrationHandler_.reset();
    }
    // The presence timer belongs to the thread: cancelling from here only
    // stops it from firing; its id is cleared by the logout on the thread.
    stop();
}

void ProcessorImpl::stop() {
    if (stopped_.exchange(true)) return;
    // Logs out on the thread before it ends, so that the connection manager's
    // clean-up (handlers, current client) runs while the client still exists.
    post([this] {
        logout();
        iqHandlers_.destroyHandlers();
        releaseClient();
    });
    VembaXmppTask::stopTicker();
    if (isCurrentThread()) {
        ZK_LOG_ERROR(jingle, "ProcessorImpl::stop called on its own thread");
        return;
    }
    stopThread();
    {
        pr::scoped_lock guard(lock_);
        closeConnection();
        if (XmppConnectionManager* manager = XmppConnectionManager::getInstance()) {
            manager->detachProcessor(this);
        }
        if (handle_ != 0) {
            if (messaging::MessageRouter* router = messaging::MessageRouter::getInstance()) {
                router->unregisterReceiver(kReceiverName, handle_);
            }
            if (messaging::HandleTable* table = messaging::HandleTable::getInstance()) {
                table->destroyHandle(handle_);
            }
        }
        connectivity_ = nullptr;
        ZK_LOG_TRACE(jingle, "Stopped ProcessorImpl this=%p; handle=%u", static_cast<void*>(this),
                     handle_);
        handle_ = 0;
    }
    if (mediaEngine_) mediaEngine_->stopThread();
}

void ProcessorImpl::onPostedMessage(const messaging::MsgPtr& message) {
    if (!message) return;
    if (throttleMessage(message)) return;
    receiveJingleMessage(message);
}

void ProcessorImpl::receiveJingleMessage(messaging::MsgPtr message) {
    if (!message) return;
    const int32_t type = message->type();
    if (type == 0 || type == -1) return;
    if (stack::loop::Task* task = messageToTask(message)) task->start();
}

bool ProcessorImpl::needsValidatedAccount(int32_t type) {
    switch (type) {
        case 10077:
        case 10122:
        case message::SAVE_PERSONALINFO_TYPE:
        case message::REGISTER_USER_TYPE:
        case message::SEND_INVITE_LIST_TYPE:
        case message::INVITE_EMAIL_SEND_TYPE:
        case message::VALIDATION_REQUEST_TYPE:
        case message::INVITE_SMS_SEND_TYPE:
        case message::UPDATE_DEVICE_TOKEN_TYPE:
        case message::REQUEST_CALL_LOG_TYPE:
        case message::DELETE_CALL_LOG_TYPE:
        case message::CONTACT_SEARCH_REQUEST_TYPE:
        case message::ADD_CONTACT_REQUEST_TYPE:
        case message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE:
        case message::QUERY_UNREAD_MISSED_CALL_NUMBER_TYPE:
        case message::CLEAR_UNREAD_MISSED_CALL_NUMBER_TYPE:
            return true;
        default:
            return false;
    }
}

void ProcessorImpl::onPresenceTimer() {
    stopPresenceTimer();
    const uint32_t first = static_cast<uint32_t>(std::rand());
    const uint32_t second = static_cast<uint32_t>(std::rand());
    const uint32_t mixed = (first * 65536u) | (second & 0xFFFFu);
    const double fraction = static_cast<double>(mixed % 2147483647u) / 2147483647.0;
    const int64_t delay = kPresenceMinMs + static_cast<int64_t>(fraction * kPresenceSpreadMs);
    std::weak_ptr<ProcessorImpl> weak = weakSelf();
    presenceTimerId_ = startTimer(static_cast<uint64_t>(delay), [weak] {
        if (auto processor = weak.lock()) {
            processor->presenceTimerId_ = kNoTimer;  // this one has fired
            processor->onPresenceTimer();
        }
    });
    sendPresence("");
}

void ProcessorImpl::sendPresence(const std::string& status) {
    XmppConnectionManager* manager = XmppConnectionManager::getInstance();
    if (client_ == nullptr || manager == nullptr || !manager->isValidated()) {
        ZK_LOG_INFO(jingle, "Not logged in, ignore this keep-alive message");
        return;
    }
    stack::xml::Element presence(stack::xmpp::qn::kPresence);
    if (!status.empty()) {
        presence.AddElement(stack::xml::QName(stack::xmpp::kNsClient, "status"))
            ->SetBodyText(status);
    }
    client_->SendStanza(&presence);
}

void ProcessorImpl::stopPresenceTimer() {
    if (presenceTimerId_ == kNoTimer) return;
    cancelTimer(presenceTimerId_);
    presenceTimerId_ = kNoTimer;
}

void ProcessorImpl::releaseClient() {
    stopPresenceTimer();
    if (client_ != nullptr && sessionManager_) sessionManager_->set_xmpp_client(nullptr);
    client_ = nullptr;
}

void ProcessorImpl::clearPendingMessages() {
    for (int32_t type = 10000; type < 10300; ++type) {
        if (!survivesClear(type)) ClearMsg(type);
    }
    for (int32_t type = 30000; type < 30200; ++type) {
        if (!survivesClear(type)) ClearMsg(type);
    }
}

void ProcessorImpl::closeConnection() {
    if (resolver_) {
        resolver_->cancel();
        resolver_.reset();
    }
    // The client itself was logged out on the thread before it ended.
}

void ProcessorImpl::handleConnectMessage_(const messaging::MsgPtr& request) {
    ZK_LOG_TRACE(jingle, "ProcessorImpl::%s ENTER.", __func__);
    ZK_LOG_INFO(jingle, "Start to log in");
    if (connectivity_ == nullptr) {
        auto* driver =
            dynamic_cast<network::Connectivity*>(driver::getDriver(driver::kConnectivity));
        if (driver != nullptr) {
            connectivity_ = driver;
            network::Connectivity::NetworkState state = driver->getNetworkState();
            ZK_LOG_INFO(jingle, "Net is reachable %d with %s", state.reachable ? 1 : 0,
                        networkTypeName(state.type).c_str());
        }
    }
    bool restartNetwork = true;
    const std::string user = deviceUsername();
    switch (request->type()) {
        case message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE:
        case message::LOGIN_NOTIFICATION_TYPE: {
            launchedByPush_ = true;
            ZK_LOG_DEBUG(jingle, "ProcessorImpl::%s: %s %s", __func__,
                         request->type() == message::LOGIN_NOTIFICATION_TYPE
                             ? "LOGIN__NOTIFICATION"
                             : "LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE",
                         user.c_str());
            if (auto* payload = messaging::payloadOf<LoginCallPayload>(*request)) {
                ZK_LOG_TRACE(jingle, "ProcessorImpl:: peer_id %s, user_name %s",
                             callerJid(payload->peer_id()).c_str(), payload->user_name().c_str());
            }
            if (mediaEngine_) mediaEngine_->PostMsg(request);
            break;
        }
        case message::LOGIN_TYPE: {
            auto* login = dynamic_cast<messaging::PayloadMessage<LoginPayload>*>(request.get());
            if (login == nullptr) return;
            LoginPayload* payload = login->mutable_payload();
            restartNetwork = !(payload->has_flag_11() && !payload->flag_11());
            ZK_LOG_DEBUG(jingle, "ProcessorImpl::%s: LOGIN %s FromUI %d", __func__, user.c_str(),
                         payload->from_ui() ? 1 : 0);
            UserInfo* info = UserInfo::getInstance();
            if (info != nullptr && payload->has_validation_code()) {
                info->setValidationCode(payload->validation_code());
            }
            payload->set_device_username(user);
            payload->set_device_password(info != nullptr ? info->getPassword() : std::string());
            if (mediaEngine_) mediaEngine_->PostMsg(request);
            if (!restartNetwork) {
                ZK_LOG_INFO(jingle,
                            "Can not bind UDP socket probably because HTC bliss requirement");
            }
            break;
        }
        default:
            return;
    }
    if (restartNetwork) {
        if (auto detector = network::nat_type_detector::get_instance()) {
            detector->reset();
            detector->async_symm_detect({});
        }
        if (stats_collector* stats = stats_collector::get_instance()) stats->start();
    }
    connectUser(request);
}

void ProcessorImpl::connectUser(const messaging::MsgPtr& request) {
    UserInfo* info = UserInfo::getInstance();
    const std::string host = info != nullptr ? info->getJabberServer() : std::string();
    ZK_LOG_TRACE(jingle, "connect to %s:%d", host.c_str(),
                 util::EnvironmentConfig::getJabberPort());
    lastConnectAttempt_ = pr::steady_ms();
    if (resolver_) {
        resolver_->cancel();
        resolver_.reset();
    }
    std::shared_ptr<network::network_service> service = network::network_service::get_instance();
    if (!service) {
        ZK_LOG_ERROR(jingle, "No network service: cannot resolve \"%s\"", host.c_str());
        return;
    }
    resolver_ = network::dns_resolver::create(service);
    std::weak_ptr<ProcessorImpl> weak = weakSelf();
    resolver_->async_resolve(host, [weak, request, host](const std::vector<unsigned int>& found) {
        if (found.empty()) {
            ZK_LOG_ERROR(jingle,
                         "Cannot resolve jabber server host name \"%s\", will relogin later",
                         host.c_str());
            return;
        }
        if (auto processor = weak.lock()) processor->server_host_resolved(request, found);
    });
}

void ProcessorImpl::server_host_resolved(const messaging::MsgPtr& request,
                                         const std::vector<unsigned int>& addresses) {
    if (addresses.empty()) return;
    const unsigned int address = addresses.front();
    std::weak_ptr<ProcessorImpl> weak = weakSelf();
    post([weak, address, request] {
        if (auto processor = weak.lock()) processor->JabberHostResolved(address, request);
    });
    ZK_LOG_INFO(jingle, "Jabber server host name resolved");
}

void ProcessorImpl::JabberHostResolved(unsigned int address, const messaging::MsgPtr& request) {
    auto connect = std::make_unique<MessageConnect>();
    connect->request = request;
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr) {
        ZK_LOG_ERROR(jingle, "No user info: login dropped");
        return;
    }
    const std::string user = info->getDeviceUsername();
    const std::string domain = info->getJabberDomain();
    const stack::xmpp::Jid jid(user + "@" + domain);
    const int port = util::EnvironmentConfig::getJabberPort();
    // The password never reaches the log.
    ZK_LOG_TRACE(jingle, " connect %s with %s", user.c_str(), "********");
    ZK_LOG_TRACE(jingle, "connect to %s:%d", network::ip_to_string(address).c_str(), port);
    if (stats_collector* stats = stats_collector::get_instance()) {
        stats->set_uid(user);
        stats->set_name(info->getDisplayName());
        stats->set_phone_number(info->getNormalizedPhoneNumber());
        stats->set_email(info->getEmail());
        stats->log_time("time_login_start", "");
    }
    const bool withRegistration = !info->isProvisioned();
    ZK_LOG_INFO(jingle, "starts login user with registration %d", withRegistration ? 1 : 0);
    buzz::XmppClientSettings& settings = connect->settings;
    settings.user = jid.Node();
    settings.host = jid.Domain();
    settings.password = info->getPassword();
    settings.resource = info->getResource();
    settings.use_tls = true;
    settings.server.host = network::ip_to_string(address);
    settings.server.port = static_cast<uint16_t>(port);
    settings.login_with_registration = withRegistration;

    XmppConnectionManager* manager = XmppConnectionManager::getInstance();
    const int state = manager != nullptr ? manager->getState() : XmppConnectionManager::kIdle;
    if (state == XmppConnectionManager::kIdle) {
        if (manager != nullptr) manager->setState(XmppConnectionManager::kConnecting);
        PostMsg(std::make_shared<CatalogueMessage<kLogoutStaleClientType>>(0));
        std::weak_ptr<ProcessorImpl> weak = weakSelf();
        auto held = std::make_shared<std::unique_ptr<MessageConnect>>(std::move(connect));
        post([weak, held] {
            if (auto processor = weak.lock()) processor->ContinueToLogin(std::move(*held));
        });
    } else if (state != XmppConnectionManager::kValidated) {
        ZK_LOG_INFO(jingle, "user connected now");
    }
}

void ProcessorImpl::ContinueToLogin(std::unique_ptr<MessageConnect> connect) {
    XmppConnectionManager* manager = XmppConnectionManager::getInstance();
    if (client_ != nullptr && client_->GetState() == stack::xmpp::kStateOpen) {
        // A session is open already; this attempt is dropped. The connecting
        // state it set must not outlive it.
        if (manager != nullptr && manager->getState() == XmppConnectionManager::kConnecting) {
            manager->setState(XmppConnectionManager::kIdle);
        }
        return;
    }
    // The handlers of an earlier client go first: the manager is their one owner.
    iqHandlers_.destroyHandlers();
    auto* client = new buzz::XmppClient(this);
    client_ = client;
    client->SignalLogOutput.connect(
        [this](const char* text, int length) { logInfo(text, length); });

    std::weak_ptr<ProcessorImpl> weak = weakSelf();
    auto hop = [weak](std::function<void()> fn) {
        if (auto processor = weak.lock()) processor->post(std::move(fn));
    };
    auto socket = std::make_unique<XmppSocketBridge>(hop, connect->settings.use_tls,
                                                     util::EnvironmentConfig::getJabberCaFile());
    // A hard read or send error leaves a stream that will never close by
    // itself: the connection manager ends the session.
    socket->SignalError.connect([] {
        if (XmppConnectionManager* current = XmppConnectionManager::getInstance()) {
            current->disconnect();
        }
    });
    const int status = client->Connect(connect->settings, "", std::move(socket));
    connect.reset();
    if (status != stack::xmpp::kReturnOk) {
        ZK_LOG_ERROR(jingle, "XMPP client refused the connection settings (%d)", status);
        client->abort();
        client_ = nullptr;
        // Back to idle, so that the next login request may try again.
        if (manager != nullptr) manager->setState(XmppConnectionManager::kIdle);
        return;
    }
    if (manager != nullptr) {
        client->SignalStateChange.connect([manager](int state) { manager->onStateChange(state); });
        manager->onStateChange(stack::xmpp::kStateStart);
    }
    iqHandlers_.createHandlers(client);
    client->start();
    runTasks();
}

void ProcessorImpl::logout() {
    XmppConnectionManager* manager = XmppConnectionManager::getInstance();
    if (manager != nullptr) manager->setState(XmppConnectionManager::kIdle);
    stopPresenceTimer();
    if (client_ != nullptr) {
        client_->Disconnect();
        if (stats_collector* stats = stats_collector::get_instance()) {
            stats->log_to_server(1, "logout=1", "");
        }
    }
}

void ProcessorImpl::relogin() {
    logout();
    messaging::postMessage(kReceiverName, makeLoginMessage());
}

void ProcessorImpl::logInfo(const char* text, int length) {
    if (text == nullptr || length <= 0) return;
    ZK_LOG_INFO(jingle, "%s", std::string(text, static_cast<size_t>(length)).c_str());
}

}  // namespace zindrok::xmpp
