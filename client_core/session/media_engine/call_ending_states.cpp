#include "client_core/session/media_engine/call_ending_states.h"

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/media_engine/media_engine.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "stack/xmpp/jid.h"

namespace zindrok::xmpp {
namespace {

constexpr int32_t kCallFinishedType = 10029;
constexpr const char* kUnknownError = "call_str_unknown_error";

// Posts the event to "ui" from a closure on the engine's own thread, so that
// it follows the broadcast of the state the handle returns.
void postAfterBroadcast(messaging::MsgPtr event) {
    MediaEngine* engine = MediaEngine::dispatching();
    if (engine == nullptr) {
        messaging::postMessage("ui", event);
        return;
    }
    engine->post([event] { messaging::postMessage("ui", event); });
}

}  // namespace

int32_t nowSeconds() { return static_cast<int32_t>(static_cast<uint32_t>(pr::wall_ms() / 1000)); }

UICallDisconnectingState::UICallDisconnectingState() : UICallState(state_id::kCallDisconnecting) {}

UIStatePtr UICallDisconnectingState::handle(int32_t type, const messaging::MsgPtr& message) {
    // Unlike the other call states, nothing but the end of the call counts.
    if (!message || type != kCallFinishedType) return self();
    session::EngineHost* host = session::engineHost();
    if (host != nullptr && host->isInBackground()) {
        messaging::postMessage(
            "jingle", std::make_shared<CatalogueMessage<message::PUT_APP_IN_BACKGROUND_TYPE>>(0));
    }
    UIStatePtr previous = popPreviousState();
    if (missed_) {
        auto missed = std::make_shared<CatalogueMessage<event::CALLEE_MISSED_CALL_TYPE>>(0);
        missed->mutable_payload()->set_account_id(peerAccountId_);
        missed->mutable_payload()->set_display_name(displayName_);
        missed->mutable_payload()->set_timestamp(nowSeconds());
        postAfterBroadcast(missed);
    }
    if (background_) {
        postAfterBroadcast(std::make_shared<CatalogueMessage<event::ENTER_BACKGROUND_TYPE>>(0));
    }
    return previous;
}

void UICallDisconnectingState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::CALL_DISCONNECTING_TYPE>>(0);
    event->mutable_payload()->set_account_id(peerAccountId_);
    messaging::postMessage("ui", event);
}

UIMissedCallState::UIMissedCallState()
    : UICallReceivableState(std::string(stateName(state_id::kMissedCall)), state_id::kMissedCall) {}

UIStatePtr UIMissedCallState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (!message) return self();
    if (type == message::CLEAR_MISSED_CALL_TYPE) return popPreviousState();
    // Calling back works whether or not the base placed the call.
    if (type == message::MAKE_CALL_TYPE) return generateSendCallInvitationState(message, true);
    return self();
}

void UIMissedCallState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::MISSED_CALL_TYPE>>(0);
    MediaSessionPayload* payload = event->mutable_payload();
    // An id that is no address gives an empty bare form.
    payload->set_account_id(stack::xmpp::Jid(peerAccountId_).BareStr());
    payload->set_display_name(displayName_);
    payload->set_text_10(callText_);
    payload->set_timestamp(time_);
    ZK_LOG_DEBUG(jingle, "UIMissedCallState:%s: Missed call on %d from '%s' with name '%s' ",
                 "zindrok::xmpp::UIMissedCallState::broadcast", payload->timestamp(),
                 payload->account_id().c_str(), payload->display_name().c_str());
    messaging::postMessage("ui", event);
}

UICallErrorState::UICallErrorState()
    : UICallReceivableState(std::string(stateName(state_id::kCallError)), state_id::kCallError) {}

UIStatePtr UICallErrorState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) {
        // A call that starts while the error shows puts the error away: it
        // was the last call's, and the new call ends on the screen below it,
        // not on that error again.
        leaveFromUnder(next);
        return next;
    }
    if (message && type == message::ACKNOWLEDGE_CALLERROR_TYPE) return popPreviousState();
    return self();
}

void UICallErrorState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::CALL_ERROR_TYPE>>(0);
    event->mutable_payload()->set_text(errorText_.empty() ? kUnknownError : errorText_);
    messaging::postMessage("ui", event);
}

UIStatePtr generateMissedCallState(const std::string& peerAccountId, const std::string& displayName,
                                   const std::string& callText, int32_t time) {
    auto missed = std::make_shared<UIMissedCallState>();
    missed->setPeerAccountId(peerAccountId);
    missed->setDisplayName(displayName);
    missed->setCallText(callText);
    if (time == 0) time = nowSeconds();
    missed->setTime(time);
    ZK_LOG_DEBUG(jingle, "%s: Generated a missed call event from [%s] at time [%d].",
                 "zindrok::xmpp::generateMissedCallState", displayName.c_str(), time);
    return missed;
}

}  // namespace zindrok::xmpp
