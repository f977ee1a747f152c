#include "client_core/session/media_engine/ui_login_state.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/contact_search_states.h"
#include "client_core/session/media_engine/invitation_states.h"
#include "client_core/session/media_engine/login_events.h"
#include "client_core/session/media_engine/registration_states.h"
#include "client_core/session/media_engine/screen_states.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "client_core/session/media_engine/ui_call_state.h"
#include "client_core/session/media_engine/ui_login_completed_state.h"
#include "client_core/session/media_engine/video_mail_states.h"

namespace zindrok::xmpp {
namespace {
constexpr int32_t kFilteredContactsUpdateType = 10079;
constexpr int32_t kConnectionStateType = 10100;
// Validation codes never reach a log.
constexpr const char* kCodeMask = "********";
}  // namespace

UILoginState::UILoginState()
    : UICallReceivableState(std::string(stateName(state_id::kLogin)), state_id::kLogin) {}

bool UILoginState::validationCode(std::string* code) const {
    if (!message()) return false;
    const auto* login = messaging::payloadOf<LoginPayload>(*message());
    if (login == nullptr || !login->has_validation_code()) return false;
    *code = login->validation_code();
    return true;
}

UIStatePtr UILoginState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (!message) return self();
    switch (type) {
        case message::MAKE_CALL_TYPE:
            return generateSendCallInvitationState(message, true);
        case message::DISPLAY_REGISTER_USER_TYPE:
            return withTrigger<UIRegisterUserState>(message);
        case message::DISPLAY_SETTINGS_TYPE:
            return withTrigger<UISettingsState>(message);
        case message::REQUEST_CALL_LOG_TYPE:
            return withTrigger<UICallLogState>(message);
        case message::INVITE_DISPLAY_MAIN_TYPE:
            return inviteOrSearchState(message);
        case message::INVITE_CONTACT_TYPE:
            if (UIStatePtr next = inviteContactState(message)) return next;
            return self();
        case message::SEARCH_AND_ADD_DISPLAY_MAIN_TYPE:
            return withTrigger<UIContactSearchMainState>(message);
        case message::REQUEST_VIDEO_MAIL_TYPE:
            return withTrigger<UIVideoMailState>(message);
        case message::UPLOAD_VIDEO_MAIL_TYPE:
            return withTrigger<UISendVideoMailState>(message);
        case kFilteredContactsUpdateType: {
            UserInfo* info = UserInfo::getInstance();
            if (info != nullptr && info->isRegistrationNotDeferred() &&
                !fromFilteredContacts(message)) {
                postFilteredContactsUpdate(message);
            }
            return self();
        }
        case kConnectionStateType: {
            const auto* state = payloadFor<kConnectionStateType>(*message);
            if (state == nullptr || state->state() != "OPEN") return self();
            return connectionOpened(message);
        }
        default:
            return self();
    }
}

UIStatePtr UILoginState::connectionOpened(const messaging::MsgPtr& message) {
    UserInfo* info = UserInfo::getInstance();
    const bool submit = info != nullptr && info->isSubmitRegistration();
    const bool registered = info != nullptr && info->wasRegisteredWhenStreamOpened();
    std::string code;
    const bool hasCode = validationCode(&code);
    if (hasCode && submit) messaging::postMessage("jingle", buildMessageForValidation(code));
    if (!(registered || submit || hasCode)) return withTrigger<UIRegisterUserState>(message);
    return withTrigger<UILoginCompletedState>(message);
}

std::shared_ptr<CatalogueMessage<message::REGISTER_USER_TYPE>>
UILoginState::buildMessageForValidation(const std::string& code) {
    ZK_LOG_DEBUG(jingle, "UILoginState::%s (%s)",
                 "zindrok::xmpp::UILoginState::buildMessageForValidation",
                 code.empty() ? "" : kCodeMask);
    auto request = std::make_shared<CatalogueMessage<message::REGISTER_USER_TYPE>>(0);
    RegisterUserPayload* payload = request->mutable_payload();
    UserInfo* info = UserInfo::getInstance();
    const auto value = [info](std::string (UserInfo::*getter)() const) {
        return info != nullptr ? (info->*getter)() : std::string();
    };
    Contact* contact = payload->mutable_contact();
    contact->set_first_name(value(&UserInfo::getFirstName));
    contact->set_last_name(value(&UserInfo::getLastName));
    contact->set_email(value(&UserInfo::getEmail));
    PhoneNumber* phone = contact->mutable_phone_number();
    phone->set_subscriber_number(value(&UserInfo::getPhoneNumber));
    CountryCode* country = phone->mutable_country_code();
    country->set_country_id(value(&UserInfo::getCountryId));
    country->set_country_code(value(&UserInfo::getCountryCode));
    country->set_country_name(value(&UserInfo::getCountryCodeName));
    payload->set_register_text_4(code);
    payload->set_locale(value(&UserInfo::getLocale));
    return request;
}

void UILoginState::broadcast() {
    UserInfo* info = UserInfo::getInstance();
    const bool registered = info != nullptr && info->isRegistered();
    const bool submit = info != nullptr && info->isSubmitRegistration();
    std::string code;
    if (!registered && !submit && !validationCode(&code)) {
        // Never registered: the request comes back here and opens the form.
        messaging::postMessage(
            "jingle", std::make_shared<CatalogueMessage<message::DISPLAY_REGISTER_USER_TYPE>>(0));
        return;
    }
    messaging::postMessage("ui", makeLoginCompletedEvent("logging"));
    if (info != nullptr && info->isRegistrationNotDeferred()) {
        if (contacts::ContactManager* manager = contacts::ContactManager::getInstance()) {
            manager->postInitialContactsToUI();
        }
    }
}

}  // namespace zindrok::xmpp
