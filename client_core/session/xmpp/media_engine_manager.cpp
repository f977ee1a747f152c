#include "client_core/session/xmpp/media_engine_manager.h"

#include <charconv>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/util/singleton.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/media_engine.h"
#include "client_core/session/vemba_push/vemba_push_service.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/catalogue/login_request.h"
#include "client_core/session/xmpp/processor_impl.h"
#include "client_core/session/xmpp/processor_internal.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {
namespace {

constexpr int32_t kNetworkChangeType = 10081;
constexpr int32_t kLastInternalType = 10300;
constexpr int32_t kOwnPushToken = 0;

}  // namespace

MediaEngineManager* MediaEngineManager::getInstance() {
    return Singleton<MediaEngineManager>::getInstance();
}

MediaEngineManager::MediaEngineManager() {
    ZK_LOG_TRACE(jingle, "Creating message receiver (also known as processor)");
    resume();
    engine_ = messaging::MessageJingleThread::create<MediaEngine>();
    processor_ = messaging::MessageJingleThread::create<ProcessorImpl>(engine_);
}

MediaEngineManager::~MediaEngineManager() {
    ZK_LOG_TRACE(init, "session::shutdown() calling xmpp::ConnectionMessageQueue::shutdown()");
    stopProcessor();
    processor_.reset();
    engine_.reset();
}

std::shared_ptr<ProcessorImpl> MediaEngineManager::getProcessor() { return processor_; }

std::shared_ptr<messaging::MessageJingleThread> MediaEngineManager::getProcessorReceiver() {
    return processor_;
}

std::shared_ptr<MediaEngine> MediaEngineManager::getMediaEngine() { return engine_; }

std::shared_ptr<messaging::MessageJingleThread> MediaEngineManager::engineThread() {
    return engine_;
}

bool MediaEngineManager::startProcessor() {
    if (!processor_) return false;
    return processor_->start_processor();
}

void MediaEngineManager::stopProcessor() {
    if (processor_) processor_->stop_processor();
}

void MediaEngineManager::suspend() {
    ZK_LOG_TRACE(jingle, "Put state to \"kSuspended\"");
    pr::scoped_lock guard(lock_);
    state_ = kSuspended;
}

void MediaEngineManager::resume() {
    ZK_LOG_TRACE(jingle, "Put state to \"kNormal\"");
    pr::scoped_lock guard(lock_);
    state_ = kNormal;
}

int32_t MediaEngineManager::getState() {
    pr::scoped_lock guard(lock_);
    return state_;
}

bool MediaEngineManager::isInBackground() {
    pr::scoped_lock guard(lock_);
    return inBackground_;
}

void MediaEngineManager::setInBackground(bool inBackground) {
    pr::scoped_lock guard(lock_);
    inBackground_ = inBackground;
}

bool MediaEngineManager::isUserRequest(int32_t type) {
    return type >= 30001 && type <= 34999 && type != message::UI_WAKEUP_TYPE;
}

bool MediaEngineManager::isBusy() {
    if (processor_ && processor_->sessionManager() && processor_->sessionManager()->is_in_call()) {
        return true;
    }
    contacts::ContactManager* contacts = contacts::ContactManager::getInstance();
    return contacts != nullptr && !contacts->isAddressBookSyncIdle();
}

void MediaEngineManager::postLogin(bool flag11False) {
    messaging::MsgPtr login = makeLoginMessage();
    if (flag11False) {
        if (auto* request = dynamic_cast<CatalogueMessage<message::LOGIN_TYPE>*>(login.get())) {
            request->mutable_payload()->set_flag_11(false);
        }
    }
    messaging::postMessage("jingle", login);
}

bool MediaEngineManager::isStaleIdleTimeout(const messaging::Message& message) const {
    const auto* payload = payloadFor<kIdleTimeoutType>(message);
    if (payload == nullptr) return true;
    const std::string& tag = payload->text();
    uint32_t generation = 0;
    auto [end, error] = std::from_chars(tag.data(), tag.data() + tag.size(), generation);
    if (error != std::errc() || end != tag.data() + tag.size()) return true;
    return generation != idleGeneration_;
}

void MediaEngineManager::countActivity(int32_t type) {
    if (!isUserRequest(type) && !isBusy()) return;
    ++activityCount_;
    // Activity starts the period afresh; the background request and the
    // period's own idle-timeout message only leave their count behind.
    if (type != message::PUT_APP_IN_BACKGROUND_TYPE && type != kIdleTimeoutType) {
        startActivityCheck();
    }
}

messaging::MsgPtr MediaEngineManager::filterMessage(const messaging::MsgPtr& message) {
    VEMBA_DCHECK_THREAD(!processor_ || processor_->isCurrentThread());
    if (!message) return nullptr;
    const int32_t type = message->type();
    if (type == kIdleTimeoutType && isStaleIdleTimeout(*message)) {
        ZK_LOG_DEBUG(jingle, "Dropping the IDLE_TIMEOUT of an earlier period");
        return nullptr;
    }
    countActivity(type);
    messaging::MsgPtr passed = filterNetworkMessage(message);
    if (passed) passed = filterBackgroundMessage(passed);
    if (passed) passed = filterForegroundMessage(passed);
    if (!passed) return nullptr;
    if (resetActivityFlag(passed)) startActivityCheck();

    if (getState() == kSuspended) {
        if (type <= kLastInternalType && type != kIdleTimeoutType) return nullptr;
        if (isUserRequest(type)) {
            resume();
            setInBackground(false);
            if (type != message::LOGIN_TYPE && type != message::RECEIVED_PUSH_NOTIFICATION_TYPE) {
                postLogin(type == message::UPDATE_DEVICE_TOKEN_TYPE);
            }
        }
    }
    return passed;
}

messaging::MsgPtr MediaEngineManager::filterNetworkMessage(const messaging::MsgPtr& message) {
    if (message->type() != kNetworkChangeType) return message;
    ZK_LOG_INFO(jingle, "kNetworkChange received in MediaEngineManager !");
    UserInfo* info = UserInfo::getInstance();
    if (info != nullptr && info->getDeviceTokenType() == kOwnPushToken) {
        ZK_LOG_INFO(jingle, "VEMBA PUSH: network changed, restart vemba push service");
        if (auto push = vemba::vemba_push_service::getInstance()) push->restart();
    }
    return nullptr;
}

messaging::MsgPtr MediaEngineManager::filterBackgroundMessage(const messaging::MsgPtr& message) {
    if (message->type() != message::PUT_APP_IN_BACKGROUND_TYPE) return message;
    if (processor_ && processor_->sessionManager()) {
        processor_->sessionManager()->set_app_in_foreground(false);
    }
    setInBackground(true);
    if (getState() == kNormal && processor_) processor_->PostMsg(message);
    return nullptr;
}

messaging::MsgPtr MediaEngineManager::filterForegroundMessage(const messaging::MsgPtr& message) {
    if (message->type() != message::PUT_APP_IN_FOREGROUND_TYPE) return message;
    if (processor_ && processor_->sessionManager()) {
        processor_->sessionManager()->set_app_in_foreground(true);
    }
    setInBackground(false);
    const auto* payload = payloadFor<message::PUT_APP_IN_FOREGROUND_TYPE>(*message);
    const bool foreground = payload == nullptr || payload->foreground_flag();
    if (getState() == kSuspended && foreground) {
        resume();
        if (engine_) engine_->PostMsg(message);
        postLogin(false);
        startActivityCheck();
    } else {
        if (processor_) processor_->PostMsg(message);
        if (engine_) engine_->PostMsg(message);
    }
    return nullptr;
}

bool MediaEngineManager::resetActivityFlag(const messaging::MsgPtr& message) {
    if (activityCheckOn_ || !message) return false;
    const int32_t deviceClass = processor::devInfo().get_platform_kind();
    if (message->type() == message::UPDATE_DEVICE_TOKEN_TYPE ||
        (deviceClass != init::DevInfo::kAndroid && deviceClass != init::DevInfo::kPc)) {
        ZK_LOG_DEBUG(jingle, "In Push Mode, start IDLE ActivityCheck");
        activityCheckOn_ = true;
        return true;
    }
    return false;
}

void MediaEngineManager::startActivityCheck() {
    VEMBA_DCHECK_THREAD(!processor_ || processor_->isCurrentThread());
    if (!activityCheckOn_) return;
    activityCount_ = 0;
    ++idleGeneration_;
    if (!processor_) return;
    auto timeout = std::make_shared<CatalogueMessage<kIdleTimeoutType>>(0);
    timeout->mutable_payload()->set_text(std::to_string(idleGeneration_));
    processor_->PostDelayedMsg(kIdleTimeoutMs, timeout, true);
    ZK_LOG_TRACE(jingle, "Post delayed IDLE_TIMEOUT 111 ");
}

void MediaEngineManager::completeActivityCheck() {
    VEMBA_DCHECK_THREAD(!processor_ || processor_->isCurrentThread());
    ZK_LOG_TRACE(jingle, "start CompleteActivitycheck()");
    if (activityCount_ != 0) {
        startActivityCheck();
        return;
    }
    // A device that has not signed up has no account a push could wake: the
    // background would only cut its sign-up off from the server, whose
    // return the back-off would no longer notice.
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr || !info->isRegistered()) {
        ZK_LOG_DEBUG(jingle, "Idle, but not signed up: staying in the foreground");
        startActivityCheck();
        return;
    }
    auto background = std::make_shared<CatalogueMessage<message::PUT_APP_IN_BACKGROUND_TYPE>>(0);
    background->mutable_payload()->set_background_state(
        BackgroundPayload::BACKGROUND_CALL_UNTOUCHED);
    messaging::postMessage("jingle", background);
    ZK_LOG_TRACE(jingle, "IDLE_TIMEOUT disconnecting from ejabberd");
}

}  // namespace zindrok::xmpp
