#pragma once

#include <map>
#include <string>

#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_app/desktop/ui/pages/vq_country_selector_page.h"
#include "client_core/session/xmpp/schema/session.pb.h"

class QPushButton;

namespace vemba_qt {

class VQLineEdit;
class VQNavLink;
class VQWaitIndicatorWidget;

// The dial-code table the form picks its default country from: a later
// country replaces an earlier one with the same code, but the codes several
// countries share keep their main country.
std::map<std::string, CountryItem> dial_code_map(
    const google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode>& countries);

// The country of the user's regional dial code ("1" when the region has
// none); a code missing from the table gives an empty name and id.
CountryItem regional_country(
    const google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode>& countries);

// Where the cursor goes in a reformatted number: right after the digit that
// uses up `digits` digits, 0 when `digits` is 0.
int position_after_digits(const QString& text, int digits);
// A formatted number answers a request made earlier: it belongs in the
// field only while the field still holds the same digits in the same order
// (a field emptied since asks for nothing), or the typing since is lost.
bool formatted_number_is_current(const QString& formatted, const QString& field_text);

// Page 4: the registration form of a new user and, in its second mode, the
// account's personal data. The core decides when it shows.
class VQRegisterPage : public VQPage {
    Q_OBJECT
  public:
    VQRegisterPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    VQLineEdit* mobile_field() const { return mobile_; }
    VQLineEdit* first_name_field() const { return first_name_; }
    VQLineEdit* last_name_field() const { return last_name_; }
    VQLineEdit* email_field() const { return email_; }
    VQNavLink* country_link() const { return country_link_; }
    QPushButton* submit_button() const { return submit_; }
    bool registration_mode() const { return registration_mode_; }
    const std::string& country_code() const { return country_code_; }
    const std::string& country_id() const { return country_id_; }
    const std::string& country_name() const { return country_name_; }

  public slots:
    void mobile_text_changed();
    void do_submit();
    void country_selected(std::string code, std::string name, std::string id);
    void handle_click_country_link();
    void handle_cancel_clicked();
    void format_phone_number();
    void mobile_edit_finished();
    void first_name_edit_finished();
    void last_name_edit_finished();
    void email_edit_finished();

  public:
    void on_leave() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    using Countries = google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode>;
    int handle_display_register_user(const zindrok::xmpp::Contact& contact,
                                     const Countries& countries);
    int handle_send_personal_info(const zindrok::xmpp::Contact& contact,
                                  const Countries& countries);
    int handle_register_no_network();
    // A notice the form came back with: "signed_out" when the server
    // refused the account.
    int handle_register_notice(const std::string& notice);
    int handle_sms_rate_limited();
    int handle_register_failed();
    int handle_formatted_number(const std::string& formatted);
    void fill_from_contact(const zindrok::xmpp::Contact& contact);
    void set_country(const std::string& code, const std::string& name, const std::string& id);
    void hand_countries_to_selector(const Countries& countries);
    void bind_sms_rate_limited();
    void stop_wait_indicator();

    VQLineEdit* mobile_;
    VQLineEdit* first_name_;
    VQLineEdit* last_name_;
    VQLineEdit* email_;
    VQNavLink* country_link_;
    QPushButton* submit_;
    bool registration_mode_ = true;
    bool tips_pending_ = true;
    std::string country_code_;
    std::string country_id_;
    std::string country_name_;
    VQWaitIndicatorWidget* wait_indicator_ = nullptr;
    int digits_before_cursor_ = 0;
};

// Shows a one-button dialog on the main window's overlay; the button is the
// default key.
void show_notice_dialog(const QString& title, const QString& text, const QString& button);
// The service refused to send another SMS for now.
void show_sms_limit_dialog();

}  // namespace vemba_qt
