#include "client_core/session/media_engine/registration_states.h"

#include <algorithm>
#include <cctype>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/phone_formatter/phone_formatter.h"
#include "client_core/session/account/country/country_codes.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/media_engine/media_engine.h"
#include "client_core/session/media_engine/screen_states.h"
#include "client_core/session/media_engine/state_catalogue.h"
#include "client_core/session/media_engine/ui_call_state.h"
#include "client_core/session/media_engine/ui_login_completed_state.h"
#include "client_core/session/media_engine/ui_login_state.h"
#include "client_core/session/xmpp/catalogue/login_request.h"

namespace zindrok::xmpp {
namespace {

constexpr int32_t kCodeAcceptedType = 10082;
constexpr int32_t kCodeRequiredType = 10084;
constexpr int32_t kRegisteredType = 10085;
constexpr int32_t kFailedType = 10087;
constexpr int32_t kSendCodeResultType = 10101;
constexpr int32_t kNoNetworkType = 10111;
constexpr int32_t kRegisteredCompleteType = 10114;
constexpr int32_t kRegisterTimeoutType = 10115;
constexpr int32_t kLinkingStatusRequestType = 10122;
constexpr int32_t kLinkingStatusType = 10123;

std::string stored(std::string (UserInfo::*getter)() const) {
    UserInfo* info = UserInfo::getInstance();
    return info != nullptr ? (info->*getter)() : std::string();
}

bool storedFlag(bool (UserInfo::*getter)() const) {
    UserInfo* info = UserInfo::getInstance();
    return info != nullptr && (info->*getter)();
}

void storeValidationCode(const std::string& code) {
    if (UserInfo* info = UserInfo::getInstance()) info->setValidationCode(code);
}

template <int32_t Event>
void post(const char* where = "ui") {
    messaging::postMessage(where, std::make_shared<CatalogueMessage<Event>>(0));
}

// 35090; its text only when the notice had one.
void postNoNetwork(const std::string* text) {
    auto event = std::make_shared<CatalogueMessage<event::REGISTER_USER_NO_NETWORK_TYPE>>(0);
    if (text != nullptr) event->mutable_payload()->set_text(*text);
    messaging::postMessage("ui", event);
}

// The text of a no-network notice (10111, which the catalogue has no row
// for); null when it carries another record (logged).
const OptionalPayload* noNetworkOf(const messaging::MsgPtr& message) {
    return messaging::payloadOf<OptionalPayload>(*message);
}

}  // namespace

void fillAccountForm(RegisterUserPayload* payload, bool namesAlways, bool cloudStorage) {
    Contact* contact = payload->mutable_contact();
    const std::string first = stored(&UserInfo::getFirstName);
    const std::string last = stored(&UserInfo::getLastName);
    const std::string email = stored(&UserInfo::getEmail);
    if (namesAlways || !first.empty()) contact->set_first_name(first);
    if (namesAlways || !last.empty()) contact->set_last_name(last);
    if (namesAlways || !email.empty()) contact->set_email(email);
    PhoneNumber* phone = contact->mutable_phone_number();
    phone->set_subscriber_number(stored(&UserInfo::getPhoneNumber));
    CountryCode* country = phone->mutable_country_code();
    country->set_country_name(stored(&UserInfo::getCountryCodeName));
    country->set_country_code(stored(&UserInfo::getCountryCode));
    country->set_country_id(stored(&UserInfo::getCountryId));
    payload->set_address_book_access_allowed(storedFlag(&UserInfo::allowLocalAddressBookAccess));
    if (cloudStorage) {
        payload->set_address_book_cloud_storage_allowed(
            storedFlag(&UserInfo::isAddressBookCloudStorageAllowed));
    }
    payload->set_number_9(registrationMode());
    addCountryRows(payload->mutable_country_codes());
}

void addCountryRows(google::protobuf::RepeatedPtrField<CountryCode>* rows) {
    for (size_t i = 0; i < countrycodes::getCountryCount(); ++i) {
        const countrycodes::Country* row = countrycodes::getCountry(i);
        CountryCode* entry = rows->Add();
        entry->set_country_name(row->name);
        entry->set_country_code(row->dial_code);
        entry->set_country_id(row->id);
    }
}

void postFormattedPhone(const messaging::MsgPtr& message) {
    const auto* request = payloadFor<message::REQUEST_PHONE_FORMATTING>(*message);
    if (request == nullptr) return;
    auto event = std::make_shared<CatalogueMessage<event::PHONE_FORMATTED_TYPE>>(0);
    event->mutable_payload()->set_formatted_number(
        phone_formatter::formatPhoneNumber(request->phone_number(), request->country_code()));
    messaging::postMessage("ui", event);
}

namespace {

// 30102: the request's text goes to the user interface (35103).
void postCustomerSupport(const messaging::MsgPtr& message) {
    const auto* request = payloadFor<message::CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE>(*message);
    if (request == nullptr) return;
    auto event = std::make_shared<CatalogueMessage<event::CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE>>(0);
    event->mutable_payload()->set_text(request->text());
    messaging::postMessage("ui", event);
}

// 35111 with the send-code outcome copied.
void postSendCodeResult(const ErrorPayload& result) {
    auto event = std::make_shared<CatalogueMessage<event::VALIDATION_SEND_CODE_RESULT_TYPE>>(0);
    event->mutable_payload()->set_error_code(result.error_code());
    event->mutable_payload()->set_error_message(result.error_message());
    messaging::postMessage("ui", event);
}

// A registration carrying the code, as the code entry and the linking of
// accounts send it.
void postRegistration(const std::string& code, bool linkAccounts) {
    auto request = UILoginState::buildMessageForValidation(code);
    request->mutable_payload()->set_address_book_access_allowed(
        storedFlag(&UserInfo::allowLocalAddressBookAccess));
    request->mutable_payload()->set_flag_12(linkAccounts);
    messaging::postMessage("jingle", request);
}

messaging::MsgPtr sendCodeTimeout() {
    auto message = std::make_shared<CatalogueMessage<kSendCodeResultType>>(0);
    message->mutable_payload()->set_error_code(-2);
    message->mutable_payload()->set_error_message("");
    return message;
}

messaging::MsgPtr registerTimeout() {
    return std::make_shared<CatalogueMessage<kRegisterTimeoutType>>(0);
}

std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string nameOf(int32_t id) { return std::string(stateName(id)); }

}  // namespace

// --- UIRegisterUserState

UIRegisterUserState::UIRegisterUserState()
    : UICallReceivableState(nameOf(state_id::kRegisterUser), state_id::kRegisterUser) {}

UIStatePtr UIRegisterUserState::handle(int32_t type, const messaging::MsgPtr& message) {
    ZK_LOG_TRACE(jingle, "UIRegisterUserState::handle(msg %d)", type);
    if (!message) return self();
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    switch (type) {
        case message::END_STATE_NO_CHANGE_TYPE:
        case kRegisteredCompleteType:
        case message::ACKNOWLEDGE_REGISTRATION_ERROR_TYPE:
            return withTrigger<UILoginCompletedState>(message);
        case message::REGISTER_USER_TYPE:
            ZK_LOG_TRACE(jingle, "User finishes inputing registration info");
            // Into the engine's own queue, where the registration reply
            // removes it by type.
            if (MediaEngine* engine = MediaEngine::dispatching()) {
                engine->PostDelayedMsg(kRegisterTimeoutMs, registerTimeout(), false);
            }
            return self();
        case kRegisterTimeoutType:
            ZK_LOG_WARN(jingle, "UIRegisterUserState::%s: Register timeout.",
                        "zindrok::xmpp::UIRegisterUserState::handle");
            postNoNetwork(nullptr);
            return self();
        case kNoNetworkType:
            if (const auto* notice = noNetworkOf(message)) postNoNetwork(&notice->text());
            return self();
        case message::REQUEST_PHONE_FORMATTING:
            postFormattedPhone(message);
            return self();
        default:
            return self();
    }
}

void UIRegisterUserState::broadcast() {
    ZK_LOG_TRACE(jingle, "UIRegisterUserState::broadcast()");
    auto event = std::make_shared<CatalogueMessage<event::DISPLAY_REGISTER_USER_TYPE>>(0);
    fillAccountForm(event->mutable_payload(), false, true);
    // The form comes back because the server refused the account: the page
    // says so.
    if (isCredentialsRefusal(message())) event->mutable_payload()->set_text_7(kSignedOutNotice);
    messaging::postMessage("ui", event);
}

// --- UISetPersonalInfoState

UISetPersonalInfoState::UISetPersonalInfoState()
    : UICallReceivableState(nameOf(state_id::kSetPersonalInfo), state_id::kSetPersonalInfo) {}

UIStatePtr UISetPersonalInfoState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (UIStatePtr next = UICallReceivableState::handle(type, message)) return next;
    if (!message) return self();
    if (type == message::SAVE_PERSONALINFO_TYPE || type == message::END_STATE_NO_CHANGE_TYPE) {
        return withTrigger<UISettingsState>(message);
    }
    if (type == message::REQUEST_PHONE_FORMATTING) postFormattedPhone(message);
    return self();
}

void UISetPersonalInfoState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::SEND_PERSONAL_INFO_TYPE>>(0);
    fillAccountForm(event->mutable_payload(), true, true);
    messaging::postMessage("ui", event);
}

// --- UIRegistrationRequiredState

UIRegistrationRequiredState::UIRegistrationRequiredState(UIStatePtr previous)
    : UIState(nameOf(state_id::kRegistrationRequired), state_id::kRegistrationRequired),
      previous_(std::move(previous)) {}

UIStatePtr UIRegistrationRequiredState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    ZK_LOG_TRACE(jingle, "UIRegistrationRequiredState::handle()");
    if ((type == message::VALIDATION_REQUEST_TYPE || type == message::END_STATE_NO_CHANGE_TYPE) &&
        previous_) {
        previous_->setMessage(message);
        return previous_;
    }
    setMessage(message);
    return self();
}

// --- UIRegistrationCodeRequiredState

UIRegistrationCodeRequiredState::UIRegistrationCodeRequiredState(UIStatePtr previous,
                                                                 int32_t requiredNumber)
    : UIState(nameOf(state_id::kRegistrationCodeRequired), state_id::kRegistrationCodeRequired),
      previous_(std::move(previous)),
      requiredNumber_(requiredNumber) {}

UIStatePtr UIRegistrationCodeRequiredState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    ZK_LOG_TRACE(jingle, "UIRegistrationCodeRequiredState::handle()");
    switch (type) {
        case message::VALIDATION_SEND_CODE_TYPE:
            return std::make_shared<UIRegistrationCodeRequiredAccountVerificationState>(self(),
                                                                                        true);
        case message::VALIDATION_VERIFY_PHONE_NUMBER_TYPE:
            return std::make_shared<UIRegistrationCodeRequiredAccountVerificationState>(self(),
                                                                                        false);
        case message::DISPLAY_REGISTER_USER_TYPE:
            return std::make_shared<UIRegisterUserState>();
        case message::CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE:
            postCustomerSupport(message);
            return self();
        default:
            return self();
    }
}

void UIRegistrationCodeRequiredState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::VALIDATION_CODE_REQUIRED_TYPE>>(0);
    event->mutable_payload()->set_required_number(requiredNumber_);
    messaging::postMessage("ui", event);
}

// --- UIRegistrationCodeRequiredAccountVerificationState

UIRegistrationCodeRequiredAccountVerificationState::
    UIRegistrationCodeRequiredAccountVerificationState(UIStatePtr previous, bool linkAccounts)
    : UIState(nameOf(state_id::kRegistrationCodeRequiredAccountVerification),
              state_id::kRegistrationCodeRequiredAccountVerification),
      previous_(std::move(previous)),
      linkAccounts_(linkAccounts),
      timer_(nameOf(state_id::kRegistrationCodeRequiredAccountVerification), kWaitMs,
             sendCodeTimeout) {}

UIStatePtr UIRegistrationCodeRequiredAccountVerificationState::leave(UIStatePtr next) {
    timer_.stop();
    return next ? next : self();
}

UIStatePtr UIRegistrationCodeRequiredAccountVerificationState::handle(
    int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    ZK_LOG_TRACE(jingle, "UIRegistrationCodeRequiredAccountVerificationState::handle()");
    switch (type) {
        case message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE:
            timer_.run(true, weak_from_this());
            setMessage(message);
            return self();
        case message::END_STATE_NO_CHANGE_TYPE:
            return leave(previous_);
        case kSendCodeResultType: {
            const auto* result = payloadFor<kSendCodeResultType>(*message);
            if (result == nullptr) return self();
            timer_.stop();
            switch (result->error_code()) {
                case 0: {
                    auto input = std::make_shared<UIRegistrationCodeInputState>(linkAccounts_);
                    input->setMessage(message);
                    return input;
                }
                case -1:
                case -2:
                    postSendCodeResult(*result);
                    return leave(previous_);
                case -3:
                    post<event::SMS_RATE_LIMITED_TYPE>();
                    return leave(previous_);
                default:
                    setMessage(message);
                    return self();
            }
        }
        case kNoNetworkType: {
            const auto* notice = noNetworkOf(message);
            if (notice == nullptr) return self();
            timer_.stop();
            postNoNetwork(&notice->text());
            return leave(previous_);
        }
        default:
            setMessage(message);
            return self();
    }
}

void UIRegistrationCodeRequiredAccountVerificationState::broadcast() {
    auto event = std::make_shared<CatalogueMessage<event::VALIDATION_REQUIRED_TYPE>>(0);
    event->mutable_payload()->set_text(stored(&UserInfo::getFullPhoneNumber));
    messaging::postMessage("ui", event);
}

// --- UIRegistrationCodeEntryState

UIRegistrationCodeEntryState::UIRegistrationCodeEntryState(int32_t id, bool linkAccounts)
    : UIState(nameOf(id), id),
      linkAccounts_(linkAccounts),
      timer_(nameOf(id), kWaitMs, registerTimeout) {}

UIRegistrationCodeInputState::UIRegistrationCodeInputState(bool linkAccounts)
    : UIRegistrationCodeEntryState(state_id::kRegistrationCodeInput, linkAccounts) {}

UIRegistrationCodeReinputState::UIRegistrationCodeReinputState(bool linkAccounts)
    : UIRegistrationCodeEntryState(state_id::kRegistrationCodeReinput, linkAccounts) {}

bool UIRegistrationCodeEntryState::reinput() const {
    return id() == state_id::kRegistrationCodeReinput;
}

UIStatePtr UIRegistrationCodeEntryState::leave(UIStatePtr next) {
    timer_.stop();
    return next;
}

void UIRegistrationCodeEntryState::backToEntry() {
    waitingForResult_ = 0;
    broadcast();
}

UIStatePtr UIRegistrationCodeEntryState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    ZK_LOG_TRACE(jingle, "%s::handle()",
                 reinput() ? "UIRegistrationCodeReinputState" : "UIRegistrationCodeInputState");
    switch (type) {
        case kCodeAcceptedType:
        case kRegisteredType:
            return leave(withTrigger<UILoginCompletedState>(message));
        case kCodeRequiredType:
        case kFailedType:
            if (!reinput()) {
                auto again = std::make_shared<UIRegistrationCodeReinputState>(linkAccounts_);
                again->setMessage(message);
                return leave(again);
            }
            timer_.stop();
            backToEntry();
            return self();
        case kSendCodeResultType: {
            const auto* result = payloadFor<kSendCodeResultType>(*message);
            if (result == nullptr) return self();
            timer_.stop();
            const int32_t code = result->error_code();
            if (code == 0 || code == -1 || code == -2) {
                postSendCodeResult(*result);
            } else if (code == -3) {
                post<event::SMS_RATE_LIMITED_TYPE>();
            }
            return self();
        }
        case kNoNetworkType: {
            const auto* notice = noNetworkOf(message);
            if (notice == nullptr) return self();
            timer_.stop();
            backToEntry();
            postNoNetwork(&notice->text());
            return self();
        }
        case kRegisterTimeoutType:
            timer_.stop();
            if (reinput()) {
                ZK_LOG_WARN(jingle, "UIRegistrationCodeReinputState::%s: Register timeout.",
                            "zindrok::xmpp::UIRegistrationCodeReinputState::handle");
            } else {
                ZK_LOG_WARN(jingle, "UIRegistrationCodeInputState::%s: Register timeout.",
                            "zindrok::xmpp::UIRegistrationCodeInputState::handle");
            }
            backToEntry();
            postNoNetwork(nullptr);
            return self();
        case message::REGISTER_USER_TYPE:
            timer_.run(true, weak_from_this());
            waitingForResult_ = 1;
            broadcast();
            return self();
        case message::DISPLAY_REGISTER_USER_TYPE:
            storeValidationCode("");
            return leave(std::make_shared<UIRegisterUserState>());
        case message::VALIDATION_CODE_REQUIRED_SUBMIT_TYPE: {
            const auto* submitted =
                payloadFor<message::VALIDATION_CODE_REQUIRED_SUBMIT_TYPE>(*message);
            if (submitted == nullptr) return self();
            timer_.stop();
            storeValidationCode(submitted->validation_code());
            postRegistration(submitted->validation_code(), linkAccounts_);
            return self();
        }
        case message::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE:
            if (reinput()) timer_.stop();
            return self();
        case message::CONTACT_VEMBA_CUSTOMER_SUPPORT_TYPE:
            postCustomerSupport(message);
            return self();
        default:
            return self();
    }
}

void UIRegistrationCodeEntryState::broadcast() {
    const std::string code = stored(&UserInfo::getValidationCode);
    if (waitingForResult_ == 0) {
        if (reinput()) {
            auto event = std::make_shared<CatalogueMessage<event::VALIDATION_CODE_REINPUT_TYPE>>(0);
            event->mutable_payload()->set_validation_code(code);
            messaging::postMessage("ui", event);
        } else {
            auto event = std::make_shared<CatalogueMessage<event::VALIDATION_CODE_INPUT_TYPE>>(0);
            event->mutable_payload()->set_validation_code(code);
            messaging::postMessage("ui", event);
        }
        return;
    }
    if (reinput()) {
        auto event =
            std::make_shared<CatalogueMessage<event::VALIDATION_CODE_REINPUT_WAIT_RESULT_TYPE>>(0);
        event->mutable_payload()->set_validation_code(code);
        messaging::postMessage("ui", event);
    } else {
        auto event =
            std::make_shared<CatalogueMessage<event::VALIDATION_CODE_INPUT_WAIT_RESULT_TYPE>>(0);
        event->mutable_payload()->set_validation_code(code);
        messaging::postMessage("ui", event);
    }
}

// --- UIRegisterUserLinkAccountsState

UIRegisterUserLinkAccountsState::UIRegisterUserLinkAccountsState()
    : UIState(nameOf(state_id::kRegisterUserLinkAccounts), state_id::kRegisterUserLinkAccounts),
      timer_(nameOf(state_id::kRegisterUserLinkAccounts), kWaitMs, registerTimeout) {
    ZK_LOG_TRACE(jingle, "%s: %s",
                 "zindrok::xmpp::UIRegisterUserLinkAccountsState::UIRegisterUserLinkAccountsState",
                 "UIRegisterUserLinkAccountsState");
}

UIStatePtr UIRegisterUserLinkAccountsState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    ZK_LOG_TRACE(jingle, "UIRegisterUserLinkAccountsState::handle()");
    UIStatePtr next = decide(type, message);
    next->setMessage(message);
    return next;
}

UIStatePtr UIRegisterUserLinkAccountsState::decide(int32_t type, const messaging::MsgPtr& message) {
    switch (type) {
        case kLinkingStatusType: {
            const auto* reply = payloadFor<kLinkingStatusType>(*message);
            if (reply == nullptr) return self();
            timer_.stop();
            // The whole text, case folded: "pc" is "PC", "PCX" is nothing.
            const std::string status = upperCase(reply->status());
            if (status == "PC") {
                phase_ = kAskOtherDevice;
                broadcast();
            } else if (status == "MOBILE") {
                otherDevice_ = false;
                postRegistration(stored(&UserInfo::getValidationCode), false);
            } else if (status == "SELF") {
                return std::make_shared<UILoginCompletedState>();
            }
            return self();
        }
        case message::VALIDATION_OTHER_REGISTERED_DEVICE_TYPE: {
            const auto* answer =
                payloadFor<message::VALIDATION_OTHER_REGISTERED_DEVICE_TYPE>(*message);
            if (answer == nullptr) return self();
            timer_.stop();
            otherDevice_ = answer->other_device_flag();
            postRegistration(stored(&UserInfo::getValidationCode), otherDevice_);
            return self();
        }
        case message::REGISTER_USER_TYPE:
            timer_.run(true, weak_from_this());
            phase_ = kRegistering;
            broadcast();
            return self();
        case kCodeAcceptedType:
        case kRegisteredType:
            timer_.stop();
            if (otherDevice_) return std::make_shared<UILoginCompletedState>();
            post<event::VALIDATION_VERIFICATION_WITH_OTHER_DEVICE_TYPE>();
            phase_ = kVerifyWithOtherDevice;
            return self();
        case message::VALIDATION_DISMISS_VERIFICATION_WITH_OTHER_DEVICE_TYPE:
            timer_.stop();
            return std::make_shared<UILoginCompletedState>();
        case kFailedType: {
            const auto* failed = payloadFor<kFailedType>(*message);
            if (failed == nullptr) return self();
            timer_.stop();
            auto event = std::make_shared<CatalogueMessage<event::VALIDATION_FAILED_TYPE>>(0);
            event->mutable_payload()->set_text(failed->text());
            messaging::postMessage("ui", event);
            return std::make_shared<UILoginCompletedState>();
        }
        case kRegisterTimeoutType:
            timer_.stop();
            postNoNetwork(nullptr);
            return std::make_shared<UILoginCompletedState>();
        case kNoNetworkType: {
            const auto* notice = noNetworkOf(message);
            if (notice == nullptr) return self();
            timer_.stop();
            postNoNetwork(&notice->text());
            return std::make_shared<UILoginCompletedState>();
        }
        default:
            return self();
    }
}

void UIRegisterUserLinkAccountsState::broadcast() {
    switch (phase_) {
        case kAskService: {
            if (!message() || message()->type() != message::SEND_VALIDATION_CODE_TYPE) {
                ZK_LOG_TRACE(jingle,
                             "UIRegisterUserLinkAccountsState: no need to send link_status msg");
                return;
            }
            timer_.run(true, weak_from_this());
            auto request = std::make_shared<CatalogueMessage<kLinkingStatusRequestType>>(0);
            request->mutable_payload()->set_country_id(stored(&UserInfo::getCountryId));
            request->mutable_payload()->set_subscriber_number(stored(&UserInfo::getPhoneNumber));
            messaging::postMessage("jingle", request);
            return;
        }
        case kAskOtherDevice:
            post<event::VALIDATION_QUERY_OTHER_REGISTERED_DEVICE_TYPE>();
            return;
        case kVerifyWithOtherDevice:
            post<event::VALIDATION_VERIFICATION_WITH_OTHER_DEVICE_TYPE>();
            return;
        default:
            return;
    }
}

}  // namespace zindrok::xmpp
