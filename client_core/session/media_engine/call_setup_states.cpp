#include "client_core/session/media_engine/call_setup_states.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/media_engine/call_ending_states.h"
#include "client_core/session/media_engine/call_progress_states.h"
#include "client_core/session/media_engine/state_catalogue.h"

namespace zindrok::xmpp {
namespace {

constexpr int32_t kCalleeAcceptedType = 10016;
constexpr int32_t kCalleeRejectedType = 10018;
constexpr int32_t kAudioOnlyType = 10026;
constexpr int32_t kOneWayVideoType = 10027;
constexpr int32_t kChannelReadyType = 10067;
constexpr int32_t kChannelFailedType = 10069;
constexpr const char* kInsufficientNetwork = "call_str_insufficient_network_error";

// The rows that the invitation, accepted and channel states share: audio
// only, one-way video and the channel, failed or ready.
UIStatePtr mediaRow(int32_t type, const messaging::MsgPtr& message) {
    switch (type) {
        case kAudioOnlyType:
            return withTrigger<UIAudioInInitializationState>(message);
        case kOneWayVideoType:
            ZK_LOG_TRACE(jingle, "Established Video Msg %s",
                         mediaSessionOf(message).account_id().c_str());
            return withTrigger<UIVSessionEstablishedState>(message);
        case kChannelReadyType:
            return withTrigger<UIChannelReadyState>(message);
        case kChannelFailedType:
            return makeCallErrorState(kInsufficientNetwork, message);
        default:
            return nullptr;
    }
}

// 35019 from the call session layer: the error state with its key.
UIStatePtr callErrorRow(const messaging::MsgPtr& message) {
    const auto* error = payloadFor<event::CALL_ERROR_TYPE>(*message);
    if (error == nullptr) return nullptr;
    return makeCallErrorState(error->text(), nullptr);
}

// The caller's missed call (10018, 35081): fields from the message, time 0.
UIStatePtr unansweredRow(const messaging::MsgPtr& message) {
    const auto* call = messaging::payloadOf<MediaSessionPayload>(*message);
    if (call == nullptr) return nullptr;
    auto missed = std::make_shared<UIMissedCallState>();
    missed->setPeerAccountId(call->account_id());
    missed->setDisplayName(call->display_name());
    missed->setCallText(call->text_10());
    return missed;
}

template <int32_t Event>
std::shared_ptr<CatalogueMessage<Event>> makeEvent() {
    return std::make_shared<CatalogueMessage<Event>>(0);
}

}  // namespace

#define VEMBA_CALL_BASE_FIRST(type, message)                    \
    do {                                                        \
        UIStatePtr common = UICallState::handle(type, message); \
        if (common.get() != this) return common;                \
        if (!message) return self();                            \
    } while (0)

UISendCallInvitationState::UISendCallInvitationState()
    : UICallState(state_id::kSendCallInvitation) {}

UIStatePtr UISendCallInvitationState::handle(int32_t type, const messaging::MsgPtr& message) {
    VEMBA_CALL_BASE_FIRST(type, message);
    UIStatePtr next;
    switch (type) {
        case kCalleeAcceptedType:
            next = withTrigger<UICallAcceptedState>(message);
            break;
        case kCalleeRejectedType:
        case event::IGNORED_CALL_TYPE:
            next = unansweredRow(message);
            break;
        case event::CALL_ERROR_TYPE:
            next = callErrorRow(message);
            break;
        default:
            next = mediaRow(type, message);
            break;
    }
    return next ? next : self();
}

void UISendCallInvitationState::broadcast() {
    const MediaSessionPayload& call = callOf();
    auto event = makeEvent<event::SEND_CALL_INVITATION_TYPE>();
    MediaSessionPayload* payload = event->mutable_payload();
    setDeviceContactId(call.account_id(), payload);
    payload->set_account_id(call.account_id());
    payload->set_display_name(call.display_name());
    messaging::postMessage("ui", event);
}

UICallReceivedState::UICallReceivedState() : UICallState(state_id::kCallReceived) {}

UIStatePtr UICallReceivedState::handle(int32_t type, const messaging::MsgPtr& message) {
    VEMBA_CALL_BASE_FIRST(type, message);
    UIStatePtr next;
    switch (type) {
        case message::ACCEPT_CALL_TYPE:
            next = withTrigger<UISendCallAcceptedState>(message);
            break;
        case message::REJECT_CALL_TYPE:
            next = withTrigger<UICallDisconnectingState>(message);
            break;
        case event::IGNORED_CALL_TYPE: {
            const auto* call = payloadFor<event::IGNORED_CALL_TYPE>(*message);
            if (call != nullptr) {
                next = generateMissedCallState(call->account_id(), call->display_name(),
                                               call->text_10(), 0);
            }
            break;
        }
        case kChannelFailedType:
            next = makeCallErrorState(kInsufficientNetwork, message);
            break;
        case event::CALL_ERROR_TYPE:
            next = callErrorRow(message);
            break;
        default:
            break;
    }
    return next ? next : self();
}

void UICallReceivedState::broadcast() {
    const MediaSessionPayload& call = callOf();
    auto event = makeEvent<event::CALL_RECEIVED_TYPE>();
    MediaSessionPayload* payload = event->mutable_payload();
    setDeviceContactId(call.account_id(), payload);
    payload->set_account_id(call.account_id());
    payload->set_display_name(call.display_name());
    messaging::postMessage("ui", event);
}

UISendCallAcceptedState::UISendCallAcceptedState() : UICallState(state_id::kSendCallAccepted) {}

UIStatePtr UISendCallAcceptedState::handle(int32_t type, const messaging::MsgPtr& message) {
    VEMBA_CALL_BASE_FIRST(type, message);
    UIStatePtr next =
        type == event::CALL_ERROR_TYPE ? callErrorRow(message) : mediaRow(type, message);
    return next ? next : self();
}

void UISendCallAcceptedState::broadcast() {
    const MediaSessionPayload& call = callOf();
    auto event = makeEvent<event::SEND_CALL_ACCEPTED_TYPE>();
    MediaSessionPayload* payload = event->mutable_payload();
    payload->set_account_id(call.account_id());
    payload->set_text_10("Connecting");
    setDeviceContactId(call.account_id(), payload);
    messaging::postMessage("ui", event);
}

UICallAcceptedState::UICallAcceptedState() : UICallState(state_id::kCallAccepted) {}

UIStatePtr UICallAcceptedState::handle(int32_t type, const messaging::MsgPtr& message) {
    VEMBA_CALL_BASE_FIRST(type, message);
    UIStatePtr next;
    if (type == kCalleeRejectedType) {
        const auto* call = payloadFor<kCalleeRejectedType>(*message);
        if (call != nullptr) {
            auto disconnecting = std::make_shared<UICallDisconnectingState>();
            disconnecting->setMessage(message);
            disconnecting->setPeerAccountId(call->account_id());
            next = disconnecting;
        }
    } else if (type == event::CALL_ERROR_TYPE) {
        next = callErrorRow(message);
    } else {
        next = mediaRow(type, message);
    }
    return next ? next : self();
}

void UICallAcceptedState::broadcast() {
    auto event = makeEvent<event::SEND_CALL_ACCEPTED_TYPE>();
    event->mutable_payload()->set_account_id(callOf().account_id());
    event->mutable_payload()->set_text_10("Connecting");
    messaging::postMessage("ui", event);
}

UIAudioInInitializationState::UIAudioInInitializationState()
    : UICallState(state_id::kAudioInInitialization) {}

UIStatePtr UIAudioInInitializationState::handle(int32_t type, const messaging::MsgPtr& message) {
    VEMBA_CALL_BASE_FIRST(type, message);
    if (type == kChannelFailedType) return makeCallErrorState(kInsufficientNetwork, message);
    if (type != kChannelReadyType) return self();
    // The audio call keeps the message that led here, with the speaker and
    // mute state of this moment.
    auto trigger = std::make_shared<CatalogueMessage<kAudioOnlyType>>(0);
    if (this->message()) {
        if (const auto* call = messaging::payloadOf<MediaSessionPayload>(*this->message())) {
            *trigger->mutable_payload() = *call;
        }
        trigger->setType(this->message()->type());
    }
    setAudioMode("UIAudioInInitializationState", trigger->mutable_payload());
    auto next = std::make_shared<UIAudioInProgressState>();
    next->setMessage(trigger);
    return next;
}

void UIAudioInInitializationState::broadcast() {
    const MediaSessionPayload& call = callOf();
    auto event = makeEvent<event::AUDIO_IN_INITIALIZATION_TYPE>();
    MediaSessionPayload* payload = event->mutable_payload();
    payload->set_account_id(call.account_id());
    setDeviceContactId(call.account_id(), payload);
    payload->set_text_10("Starting Audio");
    payload->set_display_name(call.display_name());
    payload->set_muted(call.muted());
    messaging::postMessage("ui", event);
}

UIChannelReadyState::UIChannelReadyState() : UICallState(state_id::kChannelReady) {}

UIStatePtr UIChannelReadyState::handle(int32_t type, const messaging::MsgPtr& message) {
    VEMBA_CALL_BASE_FIRST(type, message);
    if (type == kAudioOnlyType) return withTrigger<UIAudioInInitializationState>(message);
    if (type == kOneWayVideoType) {
        ZK_LOG_TRACE(jingle, "Established Video Msg %s",
                     mediaSessionOf(message).account_id().c_str());
        return withTrigger<UIAudioVideoInProgressState>(message);
    }
    return self();
}

UIVSessionEstablishedState::UIVSessionEstablishedState()
    : UICallState(state_id::kVSessionEstablished) {}

UIStatePtr UIVSessionEstablishedState::handle(int32_t type, const messaging::MsgPtr& message) {
    VEMBA_CALL_BASE_FIRST(type, message);
    if (type != kChannelReadyType) return self();
    // The video call keeps the one-way-video message that led here.
    auto next = std::make_shared<UIAudioVideoInProgressState>();
    next->setMessage(this->message());
    return next;
}

#undef VEMBA_CALL_BASE_FIRST

}  // namespace zindrok::xmpp
