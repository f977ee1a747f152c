#include "client_core/session/media_engine/push_notification_states.h"

#include "client_core/common/messaging/message_router.h"
#include "client_core/session/media_engine/call_ending_states.h"
#include "client_core/session/media_engine/call_setup_states.h"
#include "client_core/session/media_engine/state_catalogue.h"

namespace zindrok::xmpp {
namespace {
constexpr int32_t kIncomingCallType = 10014;
}  // namespace

UIPushNotificationCallState::UIPushNotificationCallState(int32_t id, AnnouncedCall call)
    : UICallState(id), call_(std::move(call)) {}

void UIPushNotificationCallState::broadcast() {
    messaging::postMessage("ui",
                           std::make_shared<CatalogueMessage<event::PROCESS_NOTIFICATION_TYPE>>(0));
}

UIStatePtr UIPushNotificationCallState::sharedRow(int32_t type, const messaging::MsgPtr& message) {
    if (type == event::IGNORED_CALL_TYPE) {
        UIStatePtr missed =
            generateMissedCallState(call_.peerId, call_.userName, "", call_.pushNumber);
        missed->setMessage(message);
        return missed;
    }
    if (type == event::CALL_ERROR_TYPE) {
        const auto* error = payloadFor<event::CALL_ERROR_TYPE>(*message);
        return error != nullptr ? makeCallErrorState(error->text(), nullptr) : nullptr;
    }
    return nullptr;
}

UIStatePtr UIPushNotificationCallState::acceptedCall(const std::string& accountId) {
    auto accept = std::make_shared<CatalogueMessage<message::ACCEPT_CALL_TYPE>>(0);
    accept->mutable_payload()->set_account_id(accountId);
    return withTrigger<UISendCallAcceptedState>(accept);
}

UIProcessPushNotificationState::UIProcessPushNotificationState(AnnouncedCall call)
    : UIPushNotificationCallState(state_id::kProcessPushNotification, std::move(call)) {}

UIStatePtr UIProcessPushNotificationState::handle(int32_t type, const messaging::MsgPtr& message) {
    UIStatePtr common = UICallState::handle(type, message);
    if (common.get() != this) return common;
    if (!message) return self();
    if (type == message::ACCEPT_CALL_TYPE) {
        const auto* accept = payloadFor<message::ACCEPT_CALL_TYPE>(*message);
        return accept != nullptr ? acceptedCall(accept->account_id()) : self();
    }
    UIStatePtr next = sharedRow(type, message);
    return next ? next : self();
}

UIProcessPushNotificationUserAcceptedState::UIProcessPushNotificationUserAcceptedState(
    AnnouncedCall call)
    : UIPushNotificationCallState(state_id::kProcessPushNotificationUserAccepted, std::move(call)) {
}

UIStatePtr UIProcessPushNotificationUserAcceptedState::handle(int32_t type,
                                                              const messaging::MsgPtr& message) {
    UIStatePtr common = UICallState::handle(type, message);
    if (common.get() != this) return common;
    if (!message) return self();
    if (type == kIncomingCallType) {
        const auto* call = payloadFor<kIncomingCallType>(*message);
        return call != nullptr ? acceptedCall(call->account_id()) : self();
    }
    UIStatePtr next = sharedRow(type, message);
    return next ? next : self();
}

}  // namespace zindrok::xmpp
