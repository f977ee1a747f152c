#include "client_core/session/media_engine/login_notification_states.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/media_engine/call_ending_states.h"
#include "client_core/session/media_engine/push_notification_states.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "client_core/session/media_engine/ui_call_state.h"
#include "client_core/session/media_engine/ui_login_completed_state.h"

namespace zindrok::xmpp {
namespace {

constexpr int32_t kCallEndedType = 10020;
constexpr int32_t kTimeoutType = 10086;
constexpr int32_t kValidationFailedType = 10087;
constexpr int32_t kPremiumEndedType = 10088;
constexpr int32_t kConnectionStateType = 10100;
constexpr int32_t kPremiumContactKnownType = 10112;

// The state word of a 10100, or null (a payload of another class is logged).
const StateChangedPayload* connectionState(const messaging::MsgPtr& message) {
    return payloadFor<kConnectionStateType>(*message);
}

// The announced call of a login-notification request; fields not marked
// present read as empty texts and 0.
AnnouncedCall announcedCallOf(const messaging::MsgPtr& request) {
    AnnouncedCall call;
    if (!request) return call;
    if (const auto* login = messaging::payloadOf<LoginCallPayload>(*request)) {
        call.userName = login->user_name();
        call.peerId = login->peer_id();
        call.pushNumber = login->push_number();
    }
    return call;
}

// The rows both notification states share: the call timed out (30031) or
// ended (10020). Null for any other type.
UIStatePtr notificationEndRow(int32_t type, const messaging::MsgPtr& message) {
    if (type == message::CALL_TIMEOUT_TYPE) return withTrigger<UILoginCompletedState>(message);
    if (type == kCallEndedType) {
        const auto* ended = payloadFor<kCallEndedType>(*message);
        if (ended == nullptr) return nullptr;
        auto disconnecting = std::make_shared<UICallDisconnectingState>();
        disconnecting->setMessage(message);
        disconnecting->setPeerAccountId(ended->account_id());
        return disconnecting;
    }
    return nullptr;
}

template <class State>
UIStatePtr generateNotification(const messaging::MsgPtr& message, bool push) {
    auto state = std::make_shared<State>();
    state->setMessage(message);
    if (push) UIState::pushOnStack(state);
    return state;
}

}  // namespace

UIStatePtr generateLoginNotificationState(const messaging::MsgPtr& message, bool push) {
    return generateNotification<UILoginNotificationState>(message, push);
}

UIStatePtr generateLoginNotificationUserAcceptedState(const messaging::MsgPtr& message, bool push) {
    return generateNotification<UILoginNotificationUserAcceptedState>(message, push);
}

UILoginNotificationState::UILoginNotificationState()
    : UIState(std::string(stateName(state_id::kLoginNotification)), state_id::kLoginNotification) {}

UIStatePtr UILoginNotificationState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (type == kConnectionStateType) {
        const auto* state = connectionState(message);
        if (state == nullptr || state->state() != "OPEN") return self();
        auto next =
            std::make_shared<UIProcessPushNotificationState>(announcedCallOf(this->message()));
        next->setMessage(message);
        return next;
    }
    if (type == message::ACCEPT_CALL_TYPE) {
        // The accept request has no announced call: the new state keeps the
        // notification request that has it.
        return withTrigger<UILoginNotificationUserAcceptedState>(this->message());
    }
    UIStatePtr next = notificationEndRow(type, message);
    return next ? next : self();
}

void UILoginNotificationState::broadcast() {
    messaging::postMessage("ui",
                           std::make_shared<CatalogueMessage<event::LOGIN_NOTIFICATION_TYPE>>(0));
}

UILoginNotificationUserAcceptedState::UILoginNotificationUserAcceptedState()
    : UIState(std::string(stateName(state_id::kLoginNotificationUserAccepted)),
              state_id::kLoginNotificationUserAccepted) {}

UIStatePtr UILoginNotificationUserAcceptedState::handle(int32_t type,
                                                        const messaging::MsgPtr& message) {
    if (!message) return self();
    if (type == kConnectionStateType) {
        const auto* state = connectionState(message);
        if (state == nullptr || state->state() != "OPEN") return self();
        auto next = std::make_shared<UIProcessPushNotificationUserAcceptedState>(
            announcedCallOf(this->message()));
        next->setMessage(message);
        return next;
    }
    if (type == event::CALL_ERROR_TYPE) {
        const auto* error = payloadFor<event::CALL_ERROR_TYPE>(*message);
        return error != nullptr ? makeCallErrorState(error->text(), nullptr) : self();
    }
    UIStatePtr next = notificationEndRow(type, message);
    return next ? next : self();
}

void UILoginNotificationUserAcceptedState::broadcast() {
    messaging::postMessage(
        "ui", std::make_shared<CatalogueMessage<event::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE>>(0));
}

UIMakePremiumCallState::UIMakePremiumCallState()
    : UITransientState(std::string(stateName(state_id::kMakePremiumCall)),
                       state_id::kMakePremiumCall, kTimeoutMs) {
    auto timeout = std::make_shared<CatalogueMessage<kTimeoutType>>(0);
    timeout->mutable_payload()->set_delay_ms(timeoutMs());
    messaging::postMessage("jingle", timeout);
}

UIMakePremiumCallState::~UIMakePremiumCallState() {
    messaging::postMessage("ui", std::make_shared<CatalogueMessage<kPremiumEndedType>>(0));
}

UIStatePtr UIMakePremiumCallState::onTimeout() {
    return makeCallErrorState("call_str_vemba_server_error", nullptr);
}

UIStatePtr UIMakePremiumCallState::handle(int32_t type, const messaging::MsgPtr& message) {
    UIStatePtr transient = UITransientState::handle(type, message);
    if (transient.get() != this) return transient;
    if (!message) return self();
    switch (type) {
        case kValidationFailedType: {
            const auto* failed = payloadFor<kValidationFailedType>(*message);
            return failed != nullptr ? makeCallErrorState(failed->text(), nullptr) : self();
        }
        case kConnectionStateType: {
            const auto* state = connectionState(message);
            if (state == nullptr || state->state() != "CLOSED") return self();
            return makeCallErrorState(state->has_reason() ? state->reason() : "", nullptr);
        }
        case kPremiumContactKnownType: {
            contacts::Contact premium;
            contacts::ContactManager* manager = contacts::ContactManager::getInstance();
            if (manager == nullptr || !manager->getPremiumContact(premium) ||
                premium.getAccountId().empty()) {
                return makeCallErrorState("call_str_no_premium_contact", nullptr);
            }
            ZK_LOG_TRACE(jingle, "Make premium call %s", premium.getAccountId().c_str());
            auto call = std::make_shared<CatalogueMessage<message::MAKE_CALL_TYPE>>(0);
            call->mutable_payload()->set_account_id(premium.getAccountId());
            call->mutable_payload()->set_display_name(premium.getDisplayName());
            messaging::postMessage("jingle", call);
            return self();
        }
        case message::MAKE_CALL_TYPE:
            // The call asked for above comes back: it replaces this state.
            return generateSendCallInvitationState(message, false);
        default:
            return self();
    }
}

void UIMakePremiumCallState::broadcast() {
    messaging::postMessage("ui",
                           std::make_shared<CatalogueMessage<event::MAKE_PREMIUM_CALL_TYPE>>(0));
}

}  // namespace zindrok::xmpp
