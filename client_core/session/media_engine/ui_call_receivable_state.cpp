#include "client_core/session/media_engine/ui_call_receivable_state.h"

#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/login_notification_states.h"
#include "client_core/session/media_engine/ui_call_state.h"
#include "client_core/session/media_engine/ui_update_required_state.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::xmpp {
namespace {
constexpr int32_t kIncomingCallType = 10014;
constexpr int32_t kSmsRateLimitedType = 10080;
constexpr int32_t kValidationFailedType = 10087;
constexpr int32_t kUpgradeRequiredType = 10091;

bool signedUp() {
    UserInfo* info = UserInfo::getInstance();
    return info != nullptr && info->isRegistered();
}
}  // namespace

UIStatePtr UICallReceivableState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return nullptr;
    switch (type) {
        case kSmsRateLimitedType:
            messaging::postMessage(
                "ui", std::make_shared<CatalogueMessage<event::SMS_RATE_LIMITED_TYPE>>(0));
            return nullptr;
        case kValidationFailedType: {
            const auto* payload = payloadFor<kValidationFailedType>(*message);
            if (payload == nullptr) return nullptr;
            auto failed = std::make_shared<CatalogueMessage<event::VALIDATION_FAILED_TYPE>>(0);
            // Always present, empty when the service gave no reason.
            failed->mutable_payload()->set_text(payload->text());
            messaging::postMessage("ui", failed);
            return nullptr;
        }
        case kUpgradeRequiredType:
            return std::make_shared<UIUpdateRequiredState>();
        case kIncomingCallType:
            return generateCallReceivedState(message);
        case message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE:
            return generateLoginNotificationUserAcceptedState(message, true);
        case message::LOGIN_NOTIFICATION_TYPE:
            return generateLoginNotificationState(message, true);
        case message::MAKE_PREMIUM_CALL_TYPE:
            if (!signedUp()) return nullptr;
            return withTrigger<UIMakePremiumCallState>(message);
        case message::MAKE_CALL_TYPE:
            // Not signed up: the derived state's own table decides.
            if (!signedUp()) return nullptr;
            return generateSendCallInvitationState(message, true);
        default:
            return nullptr;
    }
}

}  // namespace zindrok::xmpp
