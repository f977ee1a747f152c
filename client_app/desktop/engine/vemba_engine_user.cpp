#include "client_app/desktop/engine/vemba_engine_user.h"

#include <cstring>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_core/common/util/mail_validator.h"

namespace zindrok::vemba_pc {

namespace msg = xmpp::message;
namespace ev = xmpp::event;
using xmpp::OptionalPayload;
using xmpp::RegisterUserPayload;

namespace {

// The text up to its first NUL character.
std::string up_to_nul(const std::string& text) { return std::string(text.c_str()); }

template <int32_t N>
void post_registration(const xmpp::Contact& contact) {
    std::string locale = DesktopConfig::instance().get_locale_name().toStdString();
    post_request<N>([&](RegisterUserPayload& p) {
        // address_book_access_allowed stays unset: the core fills in what it needs.
        p.set_address_book_cloud_storage_allowed(true);
        p.set_locale(locale);
        p.mutable_contact()->CopyFrom(contact);
    });
}

template <int32_t N>
void post_delivery(xmpp::ValidationCodeDeliveryPayload_Delivery delivery) {
    post_request<N>([&](xmpp::ValidationCodeDeliveryPayload& p) { p.set_delivery(delivery); });
}

}  // namespace

void VembaEngineUser::login() { post_request<msg::LOGIN_TYPE>(); }
void VembaEngineUser::put_app_in_background() { post_request<msg::PUT_APP_IN_BACKGROUND_TYPE>(); }
void VembaEngineUser::put_app_in_foreground() { post_request<msg::PUT_APP_IN_FOREGROUND_TYPE>(); }
void VembaEngineUser::allow_access_address_book() {
    post_request<msg::ALLOW_ACCESS_ADDRESSBOOK_TYPE>();
}

void VembaEngineUser::clear_local_data() {
    post_request<msg::CLEAR_LOCAL_DATA_TYPE>();
    allow_access_address_book();
}

void VembaEngineUser::end_state_no_change() { post_request<msg::END_STATE_NO_CHANGE_TYPE>(); }
void VembaEngineUser::display_contacts_main() { post_request<msg::CONTACTS_DISPLAY_MAIN_TYPE>(); }
void VembaEngineUser::display_settings() { post_request<msg::DISPLAY_SETTINGS_TYPE>(); }
void VembaEngineUser::display_personal_info() { post_request<msg::DISPLAY_PERSONALINFO_TYPE>(); }
void VembaEngineUser::display_register_user() { post_request<msg::DISPLAY_REGISTER_USER_TYPE>(); }
void VembaEngineUser::request_faq() { post_request<msg::REQUEST_FAQ_TYPE>(); }

void VembaEngineUser::register_user(const xmpp::Contact& contact) {
    post_registration<msg::REGISTER_USER_TYPE>(contact);
}

void VembaEngineUser::save_personal_info(const xmpp::Contact& contact) {
    post_registration<msg::SAVE_PERSONALINFO_TYPE>(contact);
}

void VembaEngineUser::request_phone_formatting(std::string country_code, std::string phone_number) {
    post_request<msg::REQUEST_PHONE_FORMATTING>([&](xmpp::RequestPhoneFormattingPayload& p) {
        p.set_country_code(up_to_nul(country_code));
        p.set_phone_number(up_to_nul(phone_number));
    });
}

void VembaEngineUser::validation_send_code() {
    send_code_mode = true;
    post_request<msg::VALIDATION_SEND_CODE_TYPE>();
}

void VembaEngineUser::validation_verify_phone_number() {
    send_code_mode = false;
    post_request<msg::VALIDATION_VERIFY_PHONE_NUMBER_TYPE>();
}

void VembaEngineUser::submit_validation_code(std::string code) {
    post_request<msg::VALIDATION_CODE_REQUIRED_SUBMIT_TYPE>(
        [&](xmpp::ValidationCodePayload& p) { p.set_validation_code(code); });
}

void VembaEngineUser::resend_validation_code() {
    post_delivery<msg::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>(
        send_code_mode ? xmpp::ValidationCodeDeliveryPayload::DELIVERY_ANY
                       : xmpp::ValidationCodeDeliveryPayload::DELIVERY_SMS);
}

void VembaEngineUser::resend_validation_code_by_sms() {
    post_delivery<msg::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>(
        xmpp::ValidationCodeDeliveryPayload::DELIVERY_SMS);
}

void VembaEngineUser::reset() {
    logged_in = false;
    send_code_mode = true;
}

int VembaEngineUser::handle_message(MsgPtr event) {
    if (!event) return 0;
    const messaging::Message& e = *event;
    auto call = [](const auto& callback) {
        return [&callback](const auto&) { return callback(); };
    };
    switch (e.type()) {
        case ev::LOGIN_ERROR_TYPE:
            return deliver_event<ev::LOGIN_ERROR_TYPE>(e, on_login_error, call(on_login_error));
        case ev::LOGIN_COMPLETED_TYPE:
            return deliver_event<ev::LOGIN_COMPLETED_TYPE>(
                e, on_login_completed,
                [this](const xmpp::LoginCompletedPayload& p) {
                    logged_in = true;
                    ZK_LOG_DEBUG(win_engine, "access_addr_book: %s",
                                 p.address_book_access_allowed() ? "true" : "false");
                },
                [&](const auto&) { return on_login_completed(0); });
        case ev::SEND_PERSONAL_INFO_TYPE:
            return deliver_event<ev::SEND_PERSONAL_INFO_TYPE>(
                e, on_send_personal_info, [&](const RegisterUserPayload& p) {
                    return on_send_personal_info(p.contact(), p.country_codes());
                });
        case ev::DISPLAY_REGISTER_USER_TYPE:
            return deliver_event<ev::DISPLAY_REGISTER_USER_TYPE>(
                e, on_display_register_user, [&](const RegisterUserPayload& p) {
                    const int result = on_display_register_user(p.contact(), p.country_codes());
                    if (p.has_text_7() && !p.text_7().empty()) {
                        // Told so by the server: nobody is signed in.
                        logged_in = false;
                        if (on_register_user_notice) on_register_user_notice(p.text_7());
                    }
                    return result;
                });
        case ev::UPDATE_VEMBA_ALERTS_TYPE:
            return deliver_event<ev::UPDATE_VEMBA_ALERTS_TYPE>(
                e, on_update_vemba_alerts, [&](const xmpp::UpdateAlertsPayload& p) {
                    return on_update_vemba_alerts(p.alerts(), 0);
                });
        case ev::DISPLAY_SETTINGS_TYPE:
            return deliver_event<ev::DISPLAY_SETTINGS_TYPE>(
                e, on_display_settings,
                [&](const RegisterUserPayload& p) { return on_display_settings(p.contact()); });
        case ev::VALIDATION_REQUIRED_TYPE:
            return deliver_event<ev::VALIDATION_REQUIRED_TYPE>(
                e, on_validation_required,
                [&](const OptionalPayload& p) { return on_validation_required(p.text()); });
        case ev::VALIDATION_FAILED_TYPE:
            return deliver_event<ev::VALIDATION_FAILED_TYPE>(e, on_validation_failed,
                                                             call(on_validation_failed));
        case ev::DISPLAY_FAQ_TYPE:
            return deliver_event<ev::DISPLAY_FAQ_TYPE>(e, on_display_faq, call(on_display_faq));
        case ev::UPDATE_REQUIRED_TYPE:
            return deliver_event<ev::UPDATE_REQUIRED_TYPE>(
                e, on_update_required, [&](const xmpp::UpdateRequiredPayload& p) {
                    return on_update_required(p.text_2(), p.text_3());
                });
        case ev::PHONE_FORMATTED_TYPE:
            return deliver_event<ev::PHONE_FORMATTED_TYPE>(
                e, on_phone_formatted, [&](const xmpp::PhoneFormattedPayload& p) {
                    return on_phone_formatted(p.formatted_number());
                });
        case ev::REGISTER_USER_NO_NETWORK_TYPE:
            return deliver_event<ev::REGISTER_USER_NO_NETWORK_TYPE>(
                e, on_register_user_no_network,
                [&](const OptionalPayload& p) { return on_register_user_no_network(p.text()); });
        case ev::VALIDATION_CODE_REQUIRED_TYPE:
            return deliver_event<ev::VALIDATION_CODE_REQUIRED_TYPE>(
                e, on_validation_code_required, [&](const xmpp::ValidationCodeRequiredPayload& p) {
                    return on_validation_code_required(p.required_number());
                });
        case ev::VALIDATION_CODE_INPUT_TYPE:
            return deliver_event<ev::VALIDATION_CODE_INPUT_TYPE>(
                e, on_validation_code_input,
                [&](const auto&) { return on_validation_code_input(send_code_mode); });
        case ev::VALIDATION_CODE_REINPUT_TYPE:
            return deliver_event<ev::VALIDATION_CODE_REINPUT_TYPE>(
                e, on_validation_code_reinput,
                [&](const auto&) { return on_validation_code_reinput(send_code_mode); });
        case ev::VALIDATION_CODE_INPUT_WAIT_RESULT_TYPE:
            return deliver_event<ev::VALIDATION_CODE_INPUT_WAIT_RESULT_TYPE>(
                e, on_validation_code_wait_result, call(on_validation_code_wait_result));
        case ev::VALIDATION_CODE_REINPUT_WAIT_RESULT_TYPE:
            return deliver_event<ev::VALIDATION_CODE_REINPUT_WAIT_RESULT_TYPE>(
                e, on_validation_code_wait_result, call(on_validation_code_wait_result));
        case ev::VALIDATION_SEND_CODE_RESULT_TYPE:
            return deliver_event<ev::VALIDATION_SEND_CODE_RESULT_TYPE>(
                e, on_validation_send_code_result, [&](const xmpp::ErrorPayload& p) {
                    return on_validation_send_code_result(p.error_message(), p.error_code());
                });
        case ev::SMS_RATE_LIMITED_TYPE:
            return deliver_event<ev::SMS_RATE_LIMITED_TYPE>(e, on_sms_rate_limited,
                                                            call(on_sms_rate_limited));
        default:
            return 0;
    }
}

bool is_valid_email(const QString& text) {
    std::string address = text.toStdString();
    mail_validator::init();
    return mail_validator::is_valid_email(address.c_str());
}

}  // namespace zindrok::vemba_pc
