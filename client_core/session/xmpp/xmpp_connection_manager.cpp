#include "client_core/session/xmpp/xmpp_connection_manager.h"

#include "client_base/log/vemba_log.h"
#include "client_base/util/singleton.h"
#include "client_core/common/driver/connectivity.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/connection_message_queue.h"
#include "client_core/session/xmpp/processor_impl.h"
#include "stack/loop/thread_checker.h"
#include "stack/xmpp/stream_engine.h"

namespace zindrok::xmpp {
namespace {

messaging::MsgPtr stateMessage(const char* state, const std::string* reason) {
    auto message = std::make_shared<CatalogueMessage<XmppConnectionManager::kStateChangedType>>(0);
    message->mutable_payload()->set_state(state);
    if (reason != nullptr) message->mutable_payload()->set_reason(*reason);
    return message;
}

// The account's credentials did not get it in: a wrong password, a refused
// registration, or a registration whose user name is taken.
bool isCredentialError(int engineError) {
    return engineError == stack::xmpp::kErrorUnauthorized ||
           engineError == stack::xmpp::kErrorRegistrationConflict;
}

// The handlers' thread is the attached processor's; with none attached there
// is nothing to check against.
bool onThreadOf(const std::shared_ptr<ProcessorImpl>& processor) {
    return !processor || processor->isCurrentThread();
}

}  // namespace

XmppConnectionManager* XmppConnectionManager::getInstance() {
    return Singleton<XmppConnectionManager>::getInstance();
}

XmppConnectionManager::XmppConnectionManager() {
    auto* driver = dynamic_cast<network::Connectivity*>(driver::getDriver(driver::kConnectivity));
    if (driver != nullptr) {
        network::NetworkStatus state = driver->getNetworkStatus();
        ZK_LOG_INFO(jingle, "Net is reachable %d with %s", state.reachable ? 1 : 0,
                    networkTypeName(state.connection_type).c_str());
    }
}

XmppConnectionManager::~XmppConnectionManager() = default;

void XmppConnectionManager::attachProcessor(const std::shared_ptr<ProcessorImpl>& processor) {
    pr::scoped_lock guard(lock_);
    processor_ = processor;
}

void XmppConnectionManager::detachProcessor(const ProcessorImpl* processor) {
    pr::scoped_lock guard(lock_);
    std::shared_ptr<ProcessorImpl> held = processor_.lock();
    if (!held || held.get() == processor) processor_.reset();
}

std::shared_ptr<ProcessorImpl> XmppConnectionManager::processor() {
    pr::scoped_lock guard(lock_);
    return processor_.lock();
}

int XmppConnectionManager::getState() {
    pr::scoped_lock guard(lock_);
    return state_;
}

void XmppConnectionManager::setState(int state) {
    pr::scoped_lock guard(lock_);
    state_ = state;
}

bool XmppConnectionManager::isValidated() { return getState() == kValidated; }

int XmppConnectionManager::getServerTime() {
    pr::scoped_lock guard(lock_);
    return serverTime_;
}

int XmppConnectionManager::getLastEngineError() {
    pr::scoped_lock guard(lock_);
    return lastEngineError_;
}

void XmppConnectionManager::set_connected_callback(Callback callback) {
    pr::scoped_lock guard(lock_);
    connected_ = std::move(callback);
}

void XmppConnectionManager::set_disconnected_callback(Callback callback) {
    pr::scoped_lock guard(lock_);
    disconnected_ = std::move(callback);
}

void XmppConnectionManager::connect() {
    pr::scoped_lock guard(lock_);
    if (state_ != kValidated) {
        messaging::postMessage("jingle", makeLoginMessage());
    } else if (connected_) {
        connected_();
    }
    streamReached_ = false;
}

void XmppConnectionManager::disconnect() {
    pr::scoped_lock guard(lock_);
    if (state_ != kIdle) {
        if (std::shared_ptr<ProcessorImpl> held = processor_.lock()) held->logout();
    } else if (disconnected_) {
        disconnected_();
    }
}

void XmppConnectionManager::onStateChange(int engineState) {
    VEMBA_DCHECK_THREAD(onThreadOf(processor()));
    switch (engineState) {
        case 0:
        case stack::xmpp::kStateStart:
            ZK_LOG_DEBUG(jingle, "XmppEngine state is changed to: STATE_START");
            break;
        case stack::xmpp::kStateOpening:
            ZK_LOG_DEBUG(jingle, "XmppEngine state is changed to: STATE_OPENING");
            break;
        case stack::xmpp::kStateOpen:
            onConnected();
            break;
        case stack::xmpp::kStateClosed:
            onClosed();
            break;
        default:
            break;
    }
}

void XmppConnectionManager::onConnected() {
    ZK_LOG_DEBUG(jingle, "XmppConnectionManager state is changed to: STATE_OPEN");
    pr::scoped_lock guard(lock_);
    streamReached_ = true;
    messaging::MsgPtr open = stateMessage("OPEN", nullptr);
    if (UserInfo* info = UserInfo::getInstance()) {
        info->noteStreamOpened();
        info->setProvisioned(true);
        info->save();
    }
    state_ = kValidating;
    std::shared_ptr<ProcessorImpl> held = processor_.lock();
    if (held && held->mediaEngine()) held->mediaEngine()->PostMsg(open);
    holdPendingRegistration();
    if (held) held->PostMsg(std::make_shared<CatalogueMessage<kStartValidationType>>(0));
    if (auto stats = stats_collector::get_instance()) {
        stats->log_time("time_login_validating", "");
    }
    ZK_LOG_INFO(jingle, "User validating");
}

void XmppConnectionManager::holdPendingRegistration() {
    UserInfo* info = UserInfo::getInstance();
    if (info == nullptr || info->isRegistrationSent()) return;
    ZK_LOG_INFO(jingle, "caching pending register user request");
    // A registration request held since before the stream opened carries the
    // user's data; this empty one must not take its place.
    ConnectionMessageQueue::getInstance()->enqueueIfAbsent(
        std::make_shared<CatalogueMessage<message::REGISTER_USER_TYPE>>(0));
}

void XmppConnectionManager::onValidated(int serverTime) {
    VEMBA_DCHECK_THREAD(onThreadOf(processor()));
    pr::scoped_lock guard(lock_);
    state_ = kValidated;
    serverTime_ = serverTime;
    std::shared_ptr<ProcessorImpl> held = processor_.lock();
    messaging::MsgPtr message;
    while (ConnectionMessageQueue::getInstance()->pop(message)) {
        if (held) held->PostMsg(message);
    }
    if (connected_) connected_();
    ZK_LOG_DEBUG(jingle, "XmppConnectionManager - vemba validated OK.");
    if (held) {
        held->reconnectStop();
        held->onPresenceTimer();
    }
}

void XmppConnectionManager::onValidationFailed() {
    VEMBA_DCHECK_THREAD(onThreadOf(processor()));
    pr::scoped_lock guard(lock_);
    state_ = kValidationFailed;
    if (std::shared_ptr<ProcessorImpl> held = processor_.lock()) {
        held->reconnectStop();
        held->clearPendingMessages();
        held->logout();
    }
    if (disconnected_) disconnected_();
    ZK_LOG_INFO(jingle, "XmppConnectionManger vemba validation error");
}

void XmppConnectionManager::onClosed() {
    ZK_LOG_DEBUG(jingle, "XmppConnectionManager state is changed to: STATE_CLOSED");
    pr::scoped_lock guard(lock_);
    std::shared_ptr<ProcessorImpl> held = processor_.lock();
    buzz::XmppClient* client = held ? held->currentClient() : nullptr;
    int code = 0;
    int subcode = 0;
    std::string reason;
    if (client != nullptr) {
        code = client->GetError(&subcode);
        reason = buzz::EngineErrorText(
            code, client->engine() != nullptr ? client->engine()->GetStreamError() : nullptr);
    } else {
        reason = buzz::EngineErrorText(0);
    }
    lastEngineError_ = code;
    ZK_LOG_INFO(jingle, "Closed out from server due to \"%s\", subcode=%d", reason.c_str(),
                subcode);
    // The server refused the credentials of an account this device had (a
    // plain login, never a registering one): the account is gone or not
    // ours. Left alone, the window would stay signed in while nothing
    // signs in; the device is signed out and the user signs up again.
    UserInfo* info = UserInfo::getInstance();
    const bool refused =
        code == stack::xmpp::kErrorUnauthorized && info != nullptr && info->isProvisioned();
    if (refused) {
        ZK_LOG_WARN(jingle, "The server refused the stored credentials: signed out");
        info->signOut();
    }
    if ((state_ == kValidating || state_ == kValidated || refused) && held && held->mediaEngine()) {
        held->mediaEngine()->PostMsg(stateMessage("CLOSED", &reason));
    }
    // A logout sets idle before it closes; any other close was not asked
    // for. Refused credentials would be refused again.
    const bool lost = state_ != kIdle && !isCredentialError(code);
    state_ = kIdle;
    if (disconnected_) disconnected_();
    if (held) {
        held->iqHandlerManager().destroyHandlers();
        held->clearPendingMessages();
        held->releaseClient();
        if (lost) {
            held->reconnectLater();
        } else if (isCredentialError(code)) {
            held->reconnectStop();
            // Signed out: the next login registers the credentials anew, as
            // a first start's does, so that the sign-up form reaches the
            // server.
            if (refused) held->reconnectLater();
        }
    }
}

bool XmppConnectionManager::networkReachable() {
    auto* driver = dynamic_cast<network::Connectivity*>(driver::getDriver(driver::kConnectivity));
    return driver != nullptr && driver->isReachable();
}

std::string XmppConnectionManager::get_call_error_reason() {
    if (!networkReachable()) return "NO_NETWORK_ACCESS?!";
    pr::scoped_lock guard(lock_);
    if (isCredentialError(lastEngineError_)) return "INCORRECT_CREDENTIAL";
    return streamReached_ ? "CONTACT_JABBER_TIMEOUT" : "CONTACT_JABBER_TCP_TIMEOUT";
}

messaging::MsgPtr XmppConnectionManager::get_call_error_event() {
    auto message = std::make_shared<CatalogueMessage<event::CALL_ERROR_TYPE>>(0);
    if (!networkReachable()) {
        ZK_LOG_WARN(jingle, "call can't be made, no network access");
        message->mutable_payload()->set_text("call_str_network_error");
    } else if (isCredentialError(getLastEngineError())) {
        ZK_LOG_WARN(jingle, "call can't be made, credential error");
        message->mutable_payload()->set_text("call_str_incorrect_credential");
    } else {
        ZK_LOG_WARN(jingle, "call can't be made, user not logged in");
        message->mutable_payload()->set_text("call_str_vemba_server_error");
    }
    return message;
}

}  // namespace zindrok::xmpp
