#include "client_core/session/media_engine/contact_search_states.h"

#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/invitation_states.h"
#include "client_core/session/media_engine/registration_states.h"
#include "client_core/session/media_engine/screen_states.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "client_core/session/media_engine/ui_call_state.h"
#include "client_core/session/media_engine/ui_login_completed_state.h"
#include "client_core/session/media_engine/video_mail_states.h"

namespace zindrok::xmpp {
namespace {

constexpr int32_t kFoundType = 10119;
constexpr int32_t kFoundSelfType = 10120;
constexpr int32_t kNobodyFoundType = 10121;
constexpr const char* kNobodyFoundNote = "Unable to find Vemba user.";
constexpr int32_t kSearchByEmail = 1;
constexpr int32_t kSearchByPhoneNumber = 0;

std::string nameOf(int32_t id) { return std::string(stateName(id)); }

// The rows the five search states share.
UIStatePtr navigation(int32_t type, const messaging::MsgPtr& message) {
    switch (type) {
        case message::CONTACTS_DISPLAY_MAIN_TYPE:
            return withTrigger<UILoginCompletedState>(message);
        case message::DISPLAY_SETTINGS_TYPE:
            return withTrigger<UISettingsState>(message);
        case message::REQUEST_CALL_LOG_TYPE:
            return withTrigger<UICallLogState>(message);
        case message::REQUEST_VIDEO_MAIL_TYPE:
            return withTrigger<UIVideoMailState>(message);
        default:
            return nullptr;
    }
}

// 10120: the service's text about the user's own account (35115).
void postFoundSelf(const messaging::MsgPtr& message) {
    const auto* notice = payloadFor<kFoundSelfType>(*message);
    if (notice == nullptr) return;
    auto event =
        std::make_shared<CatalogueMessage<event::CONTACT_SEARCH_RESULT_FOUND_SELF_TYPE>>(0);
    event->mutable_payload()->set_text(notice->text());
    messaging::postMessage("ui", event);
}

// 10121 in the e-mail form: a composer with the searched address.
UIStatePtr preparedEmailInvitation(const messaging::MsgPtr& message) {
    const auto* nobody = payloadFor<kNobodyFoundType>(*message);
    if (nobody == nullptr) return nullptr;
    auto prepared = std::make_shared<CatalogueMessage<message::INVITE_EMAIL_COMPOSER_TYPE>>(0);
    prepared->mutable_payload()->set_text_4(kNobodyFoundNote);
    Invitee* invitee = prepared->mutable_payload()->add_invitees();
    invitee->set_text_1("");
    invitee->set_text_2("");
    invitee->set_text_3(nobody->contact().email());
    auto composer =
        std::make_shared<UIInviteEmailComposerState>(nullptr, invite_origin::kSearchByEmail);
    composer->setMessage(prepared);
    return composer;
}

// 10121 in the phone-number form: an SMS instruction with the searched
// number and its country.
UIStatePtr preparedSmsInvitation(const messaging::MsgPtr& message) {
    const auto* nobody = payloadFor<kNobodyFoundType>(*message);
    if (nobody == nullptr) return nullptr;
    const PhoneNumber& searched = nobody->contact().phone_number();
    auto prepared = std::make_shared<CatalogueMessage<message::INVITE_SMS_SELECTED_TYPE>>(0);
    prepared->mutable_payload()->set_text_4(kNobodyFoundNote);
    PhoneNumber* number = prepared->mutable_payload()->add_contacts()->mutable_phone_number();
    number->set_subscriber_number(searched.subscriber_number());
    CountryCode* country = number->mutable_country_code();
    country->set_country_id(searched.country_code().country_id());
    country->set_country_code(searched.country_code().country_code());
    auto instruction =
        std::make_shared<UIInviteSMSInstructionState>(invite_origin::kSearchByPhoneNumber);
    instruction->setMessage(prepared);
    return instruction;
}

// The rows the two result states share: add the found account, or go back
// to the search choice.
UIStatePtr resultRows(int32_t type, const messaging::MsgPtr& message) {
    if (type == message::CONTACT_SEARCH_CANCEL_TYPE) {
        return withTrigger<UIContactSearchMainState>(message);
    }
    if (type != message::ADD_CONTACT_REQUEST_TYPE) return nullptr;
    const auto* request = payloadFor<message::ADD_CONTACT_REQUEST_TYPE>(*message);
    if (request == nullptr) return nullptr;
    contacts::Contact found;
    found.setFirstName(request->contact().first_name());
    found.setLastName(request->contact().last_name());
    found.setAccountId(request->contact().account_id());
    // The session processor sends the same request on to the service.
    if (contacts::ContactManager* manager = contacts::ContactManager::getInstance()) {
        manager->addContactFromSearch(found);
    }
    return withTrigger<UILoginCompletedState>(message);
}

// The contact of the trigger message (10119); the empty record without one.
const Contact& foundContact(const messaging::MsgPtr& trigger) {
    const auto* found = trigger ? payloadFor<kFoundType>(*trigger) : nullptr;
    return found != nullptr ? found->contact() : Contact::default_instance();
}

}  // namespace

// --- UIContactSearchMainState

UIContactSearchMainState::UIContactSearchMainState()
    : UICallReceivableState(nameOf(state_id::kContactSearchMain), state_id::kContactSearchMain) {}

UIStatePtr UIContactSearchMainState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (type == message::EMAIL_CONTACT_SEARCH_TYPE) {
        return withTrigger<UIContactSearchByEmailState>(message);
    }
    if (type == message::PHONENUMBER_CONTACT_SEARCH_TYPE) {
        return withTrigger<UIContactSearchByPhoneNumberState>(message);
    }
    if (UIStatePtr next = navigation(type, message)) return next;
    return self();
}

void UIContactSearchMainState::broadcast() {
    messaging::postMessage("ui",
                           std::make_shared<CatalogueMessage<event::SEARCH_AND_ADD_MAIN_TYPE>>(0));
}

// --- UIContactSearchByEmailState

UIContactSearchByEmailState::UIContactSearchByEmailState()
    : UICallReceivableState(nameOf(state_id::kContactSearchByEmail),
                            state_id::kContactSearchByEmail) {}

UIStatePtr UIContactSearchByEmailState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    switch (type) {
        case message::INVITE_DISPLAY_MAIN_TYPE:
            return withTrigger<UIContactSearchMainState>(message);
        case message::CONTACT_SEARCH_TYPE_SWITCH_TYPE: {
            const auto* change = payloadFor<message::CONTACT_SEARCH_TYPE_SWITCH_TYPE>(*message);
            if (change != nullptr && change->search_type() == kSearchByPhoneNumber) {
                return withTrigger<UIContactSearchByPhoneNumberState>(message);
            }
            return self();
        }
        case kFoundType:
            return withTrigger<UIContactSearchEmailResultState>(message);
        case kFoundSelfType:
            postFoundSelf(message);
            return self();
        case kNobodyFoundType:
            if (UIStatePtr composer = preparedEmailInvitation(message)) return composer;
            return self();
        default:
            break;
    }
    if (UIStatePtr next = navigation(type, message)) return next;
    return self();
}

void UIContactSearchByEmailState::broadcast() {
    messaging::postMessage("ui",
                           std::make_shared<CatalogueMessage<event::EMAIL_CONTACT_SEARCH_TYPE>>(0));
}

// --- UIContactSearchByPhoneNumberState

UIContactSearchByPhoneNumberState::UIContactSearchByPhoneNumberState()
    : UICallReceivableState(nameOf(state_id::kContactSearchByPhoneNumber),
                            state_id::kContactSearchByPhoneNumber) {}

UIStatePtr UIContactSearchByPhoneNumberState::handle(int32_t type,
                                                     const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    switch (type) {
        case message::INVITE_DISPLAY_MAIN_TYPE:
            return withTrigger<UIContactSearchMainState>(message);
        case message::REQUEST_PHONE_FORMATTING:
            postFormattedPhone(message);
            return self();
        case message::CONTACT_SEARCH_TYPE_SWITCH_TYPE: {
            const auto* change = payloadFor<message::CONTACT_SEARCH_TYPE_SWITCH_TYPE>(*message);
            if (change != nullptr && change->search_type() == kSearchByEmail) {
                return withTrigger<UIContactSearchByEmailState>(message);
            }
            return self();
        }
        case kFoundType:
            return withTrigger<UIContactSearchPhoneNumberResultState>(message);
        case kFoundSelfType:
            postFoundSelf(message);
            return self();
        case kNobodyFoundType:
            if (UIStatePtr instruction = preparedSmsInvitation(message)) return instruction;
            return self();
        default:
            break;
    }
    if (UIStatePtr next = navigation(type, message)) return next;
    return self();
}

void UIContactSearchByPhoneNumberState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::PHONENUMBER_CONTACT_SEARCH_TYPE>>(0);
    ContactSearchPayload* payload = event->mutable_payload();
    addCountryRows(payload->mutable_country_codes());
    UserInfo* info = UserInfo::getInstance();
    const std::string dialCode = info != nullptr ? info->getCountryCode() : std::string();
    if (!dialCode.empty()) {
        CountryCode* own = payload->mutable_selected_country_code();
        own->set_country_code(dialCode);
        own->set_country_name(info->getCountryCodeName());
        own->set_country_id(info->getCountryId());
    }
    messaging::postMessage("ui", event);
}

// --- UIContactSearchEmailResultState

UIContactSearchEmailResultState::UIContactSearchEmailResultState()
    : UICallReceivableState(nameOf(state_id::kContactSearchEmailResult),
                            state_id::kContactSearchEmailResult) {}

UIStatePtr UIContactSearchEmailResultState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (UIStatePtr next = resultRows(type, message)) return next;
    if (UIStatePtr next = navigation(type, message)) return next;
    return self();
}

void UIContactSearchEmailResultState::broadcast() {
    const Contact& found = foundContact(message());
    auto event = std::make_shared<CatalogueMessage<event::EMAIL_CONTACT_SEARCH_RESULT_TYPE>>(0);
    Contact* contact = event->mutable_payload()->mutable_contact();
    contact->set_first_name(found.first_name());
    contact->set_last_name(found.last_name());
    contact->set_email(found.email());
    contact->set_account_id(found.account_id());
    messaging::postMessage("ui", event);
}

// --- UIContactSearchPhoneNumberResultState

UIContactSearchPhoneNumberResultState::UIContactSearchPhoneNumberResultState()
    : UICallReceivableState(nameOf(state_id::kContactSearchPhoneNumberResult),
                            state_id::kContactSearchPhoneNumberResult) {}

UIStatePtr UIContactSearchPhoneNumberResultState::handle(int32_t type,
                                                         const messaging::MsgPtr& message) {
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (UIStatePtr next = resultRows(type, message)) return next;
    if (UIStatePtr next = navigation(type, message)) return next;
    return self();
}

void UIContactSearchPhoneNumberResultState::broadcast() {
    const Contact& found = foundContact(message());
    auto event =
        std::make_shared<CatalogueMessage<event::PHONENUMBER_CONTACT_SEARCH_RESULT_TYPE>>(0);
    Contact* contact = event->mutable_payload()->mutable_contact();
    contact->set_first_name(found.first_name());
    contact->set_last_name(found.last_name());
    contact->set_account_id(found.account_id());
    PhoneNumber* number = contact->mutable_phone_number();
    number->set_subscriber_number(found.phone_number().subscriber_number());
    CountryCode* country = number->mutable_country_code();
    country->set_country_id(found.phone_number().country_code().country_id());
    country->set_country_code(found.phone_number().country_code().country_code());
    country->set_country_name("");
    messaging::postMessage("ui", event);
}

}  // namespace zindrok::xmpp
