// The account part of the engine bridge: login, registration, validation,
// settings and help requests of the pages, the login and validation-path
// flags, and the account events handed to page callbacks. GUI thread only.
#pragma once

#include <QString>
#include <string>

#include "client_app/desktop/engine/engine_messages.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace zindrok::vemba_pc {

class VembaEngineUser {
  public:
    VembaEngineUser() = default;
    virtual ~VembaEngineUser() = default;

    VembaEngineUser(const VembaEngineUser&) = delete;
    VembaEngineUser& operator=(const VembaEngineUser&) = delete;

    // Requests, each posted to "jingle".
    void login();
    void put_app_in_background();
    void put_app_in_foreground();
    void allow_access_address_book();
    // Clears the account's data in the core, then asks for the address book
    // again (two requests, in that order).
    void clear_local_data();
    void end_state_no_change();
    void display_contacts_main();
    void display_settings();
    void display_personal_info();
    void display_register_user();
    void request_faq();
    // Both carry the contact and the user's locale name.
    void register_user(const xmpp::Contact& contact);
    void save_personal_info(const xmpp::Contact& contact);
    // The answer comes back to on_phone_formatted.
    void request_phone_formatting(std::string country_code, std::string phone_number);
    // The user's choice of validation path, kept in send_code_mode.
    void validation_send_code();
    void validation_verify_phone_number();
    void submit_validation_code(std::string code);
    // Any delivery after validation_send_code (or before a choice), SMS
    // after validation_verify_phone_number.
    void resend_validation_code();
    void resend_validation_code_by_sms();

    // The callback's result for the account events below, 0 for any other.
    int handle_message(MsgPtr event);
    // Back to logged out and send-code mode; the callbacks stay.
    void reset();

    EngineCallback<int> on_login_completed;
    EngineCallback<> on_login_error;
    EngineCallback<const xmpp::Contact&, const Repeated<xmpp::CountryCode>&>
        on_display_register_user;
    // After on_display_register_user, when the form came back with a notice
    // (the core's key, e.g. "signed_out": the server refused the account).
    EngineCallback<const std::string& /*notice*/> on_register_user_notice;
    EngineCallback<const xmpp::Contact&, const Repeated<xmpp::CountryCode>&> on_send_personal_info;
    EngineCallback<const xmpp::Contact&> on_display_settings;
    EngineCallback<const Repeated<xmpp::OperationalAlert>&, int> on_update_vemba_alerts;
    EngineCallback<> on_display_faq;
    EngineCallback<const std::string& /*text*/> on_register_user_no_network;
    EngineCallback<const std::string& /*formatted_number*/> on_phone_formatted;
    EngineCallback<int /*required_number*/> on_validation_code_required;
    EngineCallback<const std::string& /*text*/> on_validation_required;
    EngineCallback<bool /*send_code_mode*/> on_validation_code_input;
    EngineCallback<> on_validation_code_wait_result;
    EngineCallback<bool /*send_code_mode*/> on_validation_code_reinput;
    EngineCallback<> on_sms_rate_limited;
    EngineCallback<const std::string& /*first_text*/, const std::string& /*second_text*/>
        on_update_required;
    EngineCallback<const std::string& /*error_message*/, int /*error_code*/>
        on_validation_send_code_result;
    EngineCallback<> on_validation_failed;

    bool logged_in = false;
    bool send_code_mode = true;
};

// The e-mail address check of the registration and search pages.
bool is_valid_email(const QString& text);

}  // namespace zindrok::vemba_pc
