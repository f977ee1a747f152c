#include "client_core/session/xmpp/processor_impl.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/driver/connectivity.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/handle_table.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/session/account/config/device_type.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/call_store/call_store.h"
#include "client_core/session/video_mail/video_mail_context.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/config_handlers/config_handlers.h"
#include "client_core/session/xmpp/handlers/install.h"
#include "client_core/session/xmpp/processor_call_control.h"
#include "client_core/session/xmpp/processor_dispatch.h"
#include "client_core/session/xmpp/processor_internal.h"
#include "client_core/session/xmpp/processor_login_road.h"
#include "client_core/session/xmpp/processor_presence.h"
#include "client_core/session/xmpp/processor_push.h"
#include "client_core/session/xmpp/processor_reply_environment.h"
#include "client_core/session/xmpp/processor_throttle.h"
#include "client_core/session/xmpp/registration_msg_handler.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/call_log_tasks.h"
#include "client_core/session/xmpp/xmpp_connection_manager.h"
#include "client_core/session/xmpp/zindrok_log_adapter.h"
#include "stack/loop/thread_checker.h"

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

// The video-mail requests' view of the user and device, read per request.
vemba::videomail::VideoMailSettings videoMailSettings() {
    vemba::videomail::VideoMailSettings settings;
    settings.baseUrl = util::EnvironmentConfig::getVideoMailUrl();
    if (UserInfo* info = UserInfo::getInstance()) {
        settings.accountId = info->getAccountId();
        settings.deviceUserName = info->getDeviceUsername();
    }
    settings.deviceType = processor::devInfo().get_platform_kind();
    return settings;
}

// The call signalling's view of this client, read per use.
vemba::own_identity callIdentity() {
    vemba::own_identity identity;
    if (UserInfo* info = UserInfo::getInstance()) {
        identity.account_id = info->getAccountId();
        identity.display_name = info->getDisplayName();
        identity.device_username = info->getDeviceUsername();
        identity.jabber_domain = info->getJabberDomain();
        identity.resource = info->getResource();
    }
    return identity;
}

}  // namespace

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
    : MessageJingleThread("WorkingThread"),
      mediaEngine_(std::move(mediaEngine)),
      login_(std::make_unique<ProcessorLoginRoad>(*this)),
      presence_(std::make_unique<ProcessorPresence>(*this)),
      throttle_(std::make_unique<ProcessorThrottle>(*this)),
      dispatch_(std::make_unique<ProcessorDispatch>(*this)),
      push_(std::make_unique<ProcessorPush>(*this)),
      calls_(std::make_unique<ProcessorCallControl>(*this)) {
    if (messaging::HandleTable* table = messaging::HandleTable::getInstance()) {
        handle_ = table->createHandle(this);
    }
    if (messaging::MessageRouter* router = messaging::MessageRouter::getInstance()) {
        router->registerReceiver(kReceiverName, handle_);
    }
    ZK_LOG_INFO(jingle, "Created ProcessorImpl() this=%p; handle=%u", static_cast<void*>(this),
                handle_);
    // The stack's own lines join the log of "jingle" from here on.
    installStackLogAdapter();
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
    setRegistrationMode(processor::devInfo().get_registration_mode());
    if (mediaEngine_) mediaEngine_->startThread();
    startThread();
    VembaXmppTask::startTicker(self());
    calls_->attachAudioMode();
    if (auto* device = dynamic_cast<init::DevInfo*>(driver::getDriver(driver::kDevInfo))) {
        if (auto stats = stats_collector::get_instance()) {
            stats->set_device(device->get_device_description());
        }
    }
    getClientSettings();
    // Every client of this processor gets the service's reply handlers.
    installAccountReplyHandlers(std::make_shared<ProcessorReplyEnvironment>(weakSelf()));
    // Without a contact manager (outside the session start-up) no filtering
    // replies are handled.
    contacts::ContactManager* contactManager = contacts::ContactManager::getInstance();
    installConfigHandlerFactories(contactManager != nullptr ? contactManager->getFilteringContacts()
                                                            : nullptr);
    registrationHandler_ = std::make_shared<VembaRegistrationMsgHandler>(self());
    registrationHandler_->start();
    push_->start();
    // The start-up made it and handed it to the session host, where the
    // call-session manager below sets its connection callbacks.
    XmppConnectionManager* connection = XmppConnectionManager::getInstance();
    sessionManager_ =
        vemba::vemba_session_manager::create(client_, mediaEngine_, self(), 1, callIdentity);
    ZK_LOG_TRACE(jingle, "session ma %p", static_cast<void*>(sessionManager_.get()));
    std::weak_ptr<messaging::MessageJingleThread> engine = mediaEngine_;
    videoMail_ = std::make_shared<vemba::videomail::VideoMailContext>(
        mediaEngine_,
        [engine](const messaging::MsgPtr& message) {
            if (auto thread = engine.lock()) thread->PostMsg(message);
        },
        vemba::videomail::VideoMailContext::SettingsSource(&videoMailSettings));
    if (connection != nullptr) connection->attachProcessor(self());
    attachCallStore();
    return true;
}

void ProcessorImpl::getClientSettings() {
    auto* device = dynamic_cast<init::DevInfo*>(driver::getDriver(driver::kDevInfo));
    if (device == nullptr) {
        ZK_LOG_ERROR(jingle, "Failed to get dev info");
        setDeviceTypeName("n/a");
        setDeviceTypeId("");
        return;
    }
    setDeviceTypeId(std::to_string(device->get_platform_kind()));
    setDeviceTypeName(device->get_type_name());
}

void ProcessorImpl::AudioModeChangedCallback(int32_t, bool speaker, bool muted, bool,
                                             int32_t reason, void*) {
    ProcessorCallControl::audioModeChanged(speaker, muted, reason != 0);
}

void ProcessorImpl::attachCallStore() {
    callstore::CallStore* store = callstore::CallStore::getInstance();
    if (store == nullptr) return;
    std::weak_ptr<ProcessorImpl> weak = weakSelf();
    store->attachProcessor(self(), [weak](bool clearBadge) {
        auto processor = weak.lock();
        if (!processor || processor->currentClient() == nullptr) return false;
        auto* task = new XmppCallLogTask(processor->currentClient(),
                                         static_cast<int32_t>(callstore::CallStore::kCachedRecords),
                                         clearBadge);
        task->start();
        return true;
    });
}

void ProcessorImpl::stop_processor() {
    if (auto stats = stats_collector::get_instance()) stats->close();
    // The store's timers run on this thread, which is about to end.
    if (callstore::CallStore* store = Singleton<callstore::CallStore>::peekInstance()) {
        store->attachProcessor(nullptr, nullptr);
    }
    push_->stop();
    if (registrationHandler_) {
        registrationHandler_->stop();
        registrationHandler_.reset();
    }
    // The presence timer belongs to the thread: cancelling from here only
    // stops it from firing; its id is cleared by the logout on the thread.
    stop();
    // The thread has ended and the manager has dropped its sessions: the
    // last references between the two go here.
    sessionManager_.reset();
}

void ProcessorImpl::stop() {
    if (stopped_.exchange(true)) return;
    // Logs out on the thread before it ends, so that the connection manager's
    // clean-up (handlers, current client) runs while the client still exists.
    post([this] {
        logout();
        // The call-session manager holds this thread: let go of each other.
        if (sessionManager_) sessionManager_->shut_down();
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
        // Only a manager that exists can hold this processor: a run that
        // never started has none, and shut-down may have taken it already.
        if (XmppConnectionManager* manager = Singleton<XmppConnectionManager>::peekInstance()) {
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
        login_->dropConnectivity();
        ZK_LOG_TRACE(jingle, "Stopped ProcessorImpl this=%p; handle=%u", static_cast<void*>(this),
                     handle_);
        handle_ = 0;
    }
    // No request message reaches the tree any more: its requests and
    // time-outs end before the engine thread they run on.
    if (videoMail_) videoMail_->Reset();
    if (mediaEngine_) mediaEngine_->stopThread();
}

void ProcessorImpl::onPostedMessage(const messaging::MsgPtr& message) {
    VEMBA_DCHECK_THREAD(isCurrentThread());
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

// ---------------------------------------------------------------------------
// The parts' steps

void ProcessorImpl::forwardToMediaEngine(const messaging::MsgPtr& message) {
    if (mediaEngine_) mediaEngine_->PostMsg(message);
}

uint32_t ProcessorImpl::presenceTimerId() const { return presence_->timerId(); }
int64_t ProcessorImpl::lastConnectAttempt() const { return login_->lastConnectAttempt(); }

void ProcessorImpl::onPresenceTimer() { presence_->onTimer(); }
void ProcessorImpl::sendPresence(const std::string& target) { presence_->send(target); }
void ProcessorImpl::stopPresenceTimer() { presence_->stop(); }

void ProcessorImpl::handleConnectMessage_(const messaging::MsgPtr& request) {
    login_->onLoginRequest(request);
}
void ProcessorImpl::connectUser(const messaging::MsgPtr& request) {
    login_->resolveServer(request);
}
void ProcessorImpl::server_host_resolved(const messaging::MsgPtr& request,
                                         const std::vector<unsigned int>& addresses) {
    login_->onServerResolved(request, addresses);
}
void ProcessorImpl::JabberHostResolved(unsigned int address, const messaging::MsgPtr& request) {
    login_->onHostResolved(address, request);
}
void ProcessorImpl::ContinueToLogin(std::unique_ptr<MessageConnect> connect) {
    login_->connect(std::move(connect));
}
void ProcessorImpl::logout() { login_->logout(); }
void ProcessorImpl::relogin() { login_->relogin(); }
void ProcessorImpl::reconnectLater() { login_->reconnectLater(); }
void ProcessorImpl::reconnectStop() { login_->reconnectStop(); }
void ProcessorImpl::logInfo(const char* text, int length) { login_->logStreamText(text, length); }
void ProcessorImpl::closeConnection() { login_->cancelResolve(); }

bool ProcessorImpl::msgShouldBeFiltered(const messaging::MsgPtr& message) {
    return throttle_->msgShouldBeFiltered(message);
}
bool ProcessorImpl::throttleMessage(const messaging::MsgPtr& message) {
    return throttle_->throttleMessage(message);
}
void ProcessorImpl::throttleAction(const messaging::MsgPtr& message) {
    throttle_->throttleAction(message);
}

stack::loop::Task* ProcessorImpl::messageToTask(const messaging::MsgPtr& message) {
    return dispatch_->messageToTask(message);
}
stack::loop::Task* ProcessorImpl::makeTask(const messaging::MsgPtr& message,
                                           const TaskMaker& maker) {
    return dispatch_->makeTask(message, maker);
}
void ProcessorImpl::DoContactFilter() { dispatch_->DoContactFilter(); }

void ProcessorImpl::setDeviceToken(const std::string& token, int32_t type) {
    push_->setDeviceToken(token, type);
}

bool ProcessorImpl::isInCall() const { return calls_->isInCall(); }
void ProcessorImpl::handleAudioControl(const messaging::MsgPtr& message) {
    calls_->handleAudioControl(message);
}
void ProcessorImpl::acceptCall(const messaging::MsgPtr&) { calls_->acceptCall(); }
void ProcessorImpl::rejectCall(const messaging::MsgPtr&) { calls_->endCall(); }
void ProcessorImpl::terminateCall(const messaging::MsgPtr&) { calls_->endCall(); }
void ProcessorImpl::endCall() { calls_->endCall(); }
void ProcessorImpl::addVideo(const messaging::MsgPtr&) { calls_->addVideo(); }
void ProcessorImpl::removeVideo(const messaging::MsgPtr&) { calls_->removeVideo(); }
void ProcessorImpl::switchCamera(const std::string&, int32_t) { calls_->switchCamera(); }

void ProcessorImpl::clearAllAndLogout() {
    ClearAllMsg();
    logout();
}

}  // namespace zindrok::xmpp
