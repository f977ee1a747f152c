#include "client_core/session/media_engine/ui_call_receivable_state.h"

#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/login_notification_states.h"
#include "client_core/session/media_engine/registration_states.h"
#include "client_core/session/media_engine/ui_call_state.h"
#include "client_core/session/media_engine/ui_update_required_state.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/catalogue/login_request.h"
#include "stack/xmpp/stream_engine.h"

namespace zindrok::xmpp {
namespace {
constexpr int32_t kIncomingCallType = 10014;
constexpr int32_t kSmsRateLimitedType = 10080;
constexpr int32_t kRegistrationRequiredType = 10083;
constexpr int32_t kCodeRequiredType = 10084;
constexpr int32_t kValidationFailedType = 10087;
constexpr int32_t kUpgradeRequiredType = 10091;
constexpr int32_t kConnectionStateType = 10100;

// The device class of the device-information driver; without one, this
// desktop's.
int32_t deviceClass() {
    if (auto* device = dynamic_cast<init::DevInfo*>(driver::getDriver(driver::kDevInfo))) {
        return device->get_platform_kind();
    }
    return init::DevInfo::kPc;
}

bool signedUp() {
    UserInfo* info = UserInfo::getInstance();
    return info != nullptr && info->isRegistered();
}
}  // namespace

bool isCredentialsRefusal(const messaging::MsgPtr& message) {
    if (!message || message->type() != kConnectionStateType) return false;
    const auto* state = payloadFor<kConnectionStateType>(*message);
    return state != nullptr && state->state() == "CLOSED" &&
           state->reason() == stack::xmpp::kRejectedCredentialsText;
}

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
        case kConnectionStateType:
            // Signed out: the sign-up again, told why.
            if (isCredentialsRefusal(message)) return withTrigger<UIRegisterUserState>(message);
            return nullptr;
        case kIncomingCallType:
            return generateCallReceivedState(message);
        case message::LOGIN_NOTIFICATION_USER_ACCEPTED_TYPE:
            return generateLoginNotificationUserAcceptedState(message, true);
        case message::LOGIN_NOTIFICATION_TYPE:
            return generateLoginNotificationState(message, true);
        case kRegistrationRequiredType: {
            if (registrationMode() == 1) return nullptr;
            auto required = std::make_shared<UIRegistrationRequiredState>(self());
            auto event = std::make_shared<CatalogueMessage<event::VALIDATION_REQUIRED_TYPE>>(0);
            UserInfo* info = UserInfo::getInstance();
            event->mutable_payload()->set_text(info != nullptr ? info->getFullPhoneNumber() : "");
            messaging::postMessage("ui", event);
            return required;
        }
        case kCodeRequiredType: {
            const auto* required = payloadFor<kCodeRequiredType>(*message);
            if (required == nullptr || deviceClass() != init::DevInfo::kPc) return nullptr;
            return std::make_shared<UIRegistrationCodeRequiredState>(self(),
                                                                     required->required_number());
        }
        case message::SEND_VALIDATION_CODE_TYPE:
            return withTrigger<UIRegisterUserLinkAccountsState>(message);
        case message::MAKE_PREMIUM_CALL_TYPE:
            if (!signedUp()) return std::make_shared<UIRegisterUserState>();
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
