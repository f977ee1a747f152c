#include "client_app/desktop/ui/pages/vq_register_page.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/label_factory.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_line_edit.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_nav_link.h"
#include "client_app/desktop/ui/kit/vq_table_group.h"
#include "client_app/desktop/ui/kit/vq_wait_indicator_widget.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

using zindrok::vemba_pc::DesktopConfig;
using zindrok::xmpp::Contact;

namespace {

constexpr int kPageId = 4;
constexpr int kCountrySelectorPage = 8;

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }
QString from_utf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

void set_or_clear(VQLineEdit* field, const std::string& value) {
    if (value.empty())
        field->clear();
    else
        field->setText(from_utf8(value));
}

VQCountrySelectorPage* country_selector() {
    return qobject_cast<VQCountrySelectorPage*>(VQPage::page(kCountrySelectorPage));
}

}  // namespace

std::map<std::string, CountryItem> dial_code_map(
    const google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode>& countries) {
    // Dial codes several countries share, with the country they stand for.
    static const std::map<std::string, std::string> kSharedCodeOwners = {
        {"1", "United States"}, {"7", "Russia"}, {"972", "Israel"}};
    std::map<std::string, CountryItem> map;
    for (const zindrok::xmpp::CountryCode& country : countries) {
        auto owner = kSharedCodeOwners.find(country.country_code());
        if (owner != kSharedCodeOwners.end() && owner->second != country.country_name()) continue;
        map[country.country_code()] =
            CountryItem{country.country_code(), country.country_name(), country.country_id()};
    }
    return map;
}

CountryItem regional_country(
    const google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode>& countries) {
    const std::string dial_code = utf8(DesktopConfig::instance().get_country_code());
    const std::map<std::string, CountryItem> map = dial_code_map(countries);
    auto found = map.find(dial_code);
    if (found != map.end()) return found->second;
    return CountryItem{dial_code, "", ""};
}

int position_after_digits(const QString& text, int digits) {
    int position = 0;
    while (position < text.size() && digits > 0) {
        if (text[position] >= '0' && text[position] <= '9') --digits;
        ++position;
    }
    return position;
}

bool formatted_number_is_current(const QString& formatted, const QString& field_text) {
    if (field_text.isEmpty()) return false;
    auto next_digit = [](const QString& text, int& i) {
        while (i < text.size() && !(text[i] >= '0' && text[i] <= '9')) ++i;
        return i < text.size() ? text[i++] : QChar();
    };
    int i = 0, j = 0;
    for (;;) {
        const QChar x = next_digit(formatted, i), y = next_digit(field_text, j);
        if (x != y) return false;
        if (x.isNull()) return true;
    }
}

void show_notice_dialog(const QString& title, const QString& text, const QString& button) {
    auto* dialog = new VQConfirmDialog(title, text, button, QString(), true);
    dialog->show(false);
}

void show_sms_limit_dialog() {
    show_notice_dialog(QObject::tr("Verification"),
                       QObject::tr("You have sent too many SMS messages. Please wait at least 5 "
                                   "minutes, and try again."),
                       QObject::tr("OK"));
}

VQRegisterPage::VQRegisterPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent)
    : VQPage(engine, kPageId, parent) {
    set_nav_bar(tr("Account"), tr("Cancel"), QString(), true);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this, &VQRegisterPage::handle_cancel_clicked);
    use_settings_background();

    auto* mobile_group = new VQTableGroup(tr("Mobile Number"), content_panel());
    country_link_ =
        mobile_group->add_nav_link(tr("Country Code"), QString(), kCountrySelectorPage, 2);
    country_link_->setObjectName("country_link");
    country_link_->set_label_width(80);
    connect(country_link_, &VQNavLink::clicked, this, &VQRegisterPage::handle_click_country_link);
    mobile_ = mobile_group->add_line_edit(tr("Mobile"), tr("Enter Your Mobile Number"));
    connect(mobile_, &VQLineEdit::textEdited, this, &VQRegisterPage::format_phone_number);
    connect(mobile_, &VQLineEdit::textChanged, this, &VQRegisterPage::mobile_text_changed);
    connect(mobile_, &VQLineEdit::returnPressed, this, &VQRegisterPage::mobile_edit_finished);
    add_shadowed_label(mobile_group, tr("Mobile number required to receive Vemba calls."));

    auto* profile_group = new VQTableGroup(tr("Profile"), content_panel());
    first_name_ = profile_group->add_line_edit(tr("First Name"), tr("Enter Your First Name"));
    connect(first_name_, &VQLineEdit::returnPressed, this,
            &VQRegisterPage::first_name_edit_finished);
    last_name_ = profile_group->add_line_edit(tr("Last Name"), tr("Enter Your Last Name"));
    connect(last_name_, &VQLineEdit::returnPressed, this, &VQRegisterPage::last_name_edit_finished);
    email_ = profile_group->add_line_edit(tr("Email"), tr("Enter Your Email"));
    connect(email_, &VQLineEdit::returnPressed, this, &VQRegisterPage::email_edit_finished);
    add_shadowed_label(profile_group, tr("Friends will see your name when you call."));

    submit_ = create_long_button(content_panel());
    submit_->setObjectName("register_submit");
    submit_->setText(tr("Submit"));
    submit_->setEnabled(false);
    connect(submit_, &QPushButton::clicked, this, &VQRegisterPage::do_submit);

    auto* layout = new QVBoxLayout(content_panel());
    layout->setSpacing(20);
    layout->addWidget(mobile_group);
    layout->addWidget(profile_group);
    layout->addStretch(1);
    layout->addWidget(submit_);
    layout->addStretch(1);

    if (engine != nullptr) {
        engine->user.on_display_register_user = [this](const Contact& contact,
                                                       const Countries& countries) {
            return handle_display_register_user(contact, countries);
        };
        engine->user.on_send_personal_info = [this](const Contact& contact,
                                                    const Countries& countries) {
            return handle_send_personal_info(contact, countries);
        };
        engine->user.on_register_user_no_network = [this](const std::string&) {
            return handle_register_no_network();
        };
        engine->user.on_validation_failed = [this] { return handle_register_failed(); };
        engine->user.on_register_user_notice = [this](const std::string& notice) {
            return handle_register_notice(notice);
        };
        bind_sms_rate_limited();
    }
}

void VQRegisterPage::bind_sms_rate_limited() {
    if (engine() != nullptr)
        engine()->user.on_sms_rate_limited = [this] { return handle_sms_rate_limited(); };
}

void VQRegisterPage::mobile_text_changed() { submit_->setEnabled(!mobile_->text().isEmpty()); }

void VQRegisterPage::do_submit() {
    const QString email = email_->text();
    if (!email.isEmpty() && !zindrok::vemba_pc::is_valid_email(email)) {
        show_notice_dialog(tr("Save Failed"), tr("The email address\r\nis invalid"), tr("OK"));
        email_->set_focus();
        return;
    }
    Contact contact;
    contact.set_last_name(utf8(last_name_->text()));
    contact.set_first_name(utf8(first_name_->text()));
    contact.set_email(utf8(email));
    auto* phone = contact.mutable_phone_number();
    phone->set_subscriber_number(utf8(mobile_->text()));
    auto* country = phone->mutable_country_code();
    country->set_country_id(country_id_);
    country->set_country_code(country_code_);
    country->set_country_name(country_name_);
    if (engine() == nullptr) return;
    if (registration_mode_) {
        engine()->user.register_user(contact);
        wait_indicator_ = new VQWaitIndicatorWidget(this);
        wait_indicator_->start();
    } else {
        engine()->user.save_personal_info(contact);
    }
}

void VQRegisterPage::country_selected(std::string code, std::string name, std::string id) {
    set_country(code, name, id);
    if (VQCountrySelectorPage* selector = country_selector())
        disconnect(selector, &VQCountrySelectorPage::country_selected, this,
                   &VQRegisterPage::country_selected);
    format_phone_number();
}

void VQRegisterPage::handle_click_country_link() {
    VQCountrySelectorPage* selector = country_selector();
    if (selector == nullptr) return;
    selector->set_selected(country_code_, country_name_);
    connect(selector, &VQCountrySelectorPage::country_selected, this,
            &VQRegisterPage::country_selected, Qt::UniqueConnection);
    set_front_page(kCountrySelectorPage, VQSlidingStackedWidget::right_to_left);
}

void VQRegisterPage::handle_cancel_clicked() {
    if (engine() != nullptr) engine()->user.end_state_no_change();
}

void VQRegisterPage::format_phone_number() {
    if (engine() != nullptr)
        engine()->user.on_phone_formatted = [this](const std::string& formatted) {
            return handle_formatted_number(formatted);
        };
    const QString text = mobile_->text();
    if (text.isEmpty()) return;
    const int cursor = mobile_->cursor_position();
    if (cursor == text.size()) {
        digits_before_cursor_ = -1;
    } else {
        digits_before_cursor_ = 0;
        for (int i = 0; i < cursor; ++i)
            if (text[i] >= '0' && text[i] <= '9') ++digits_before_cursor_;
    }
    ZK_LOG_DEBUG(win_ui, "%s(): cursor before format %d numbers %d",
                 "vemba_qt::VQRegisterPage::format_phone_number", cursor, digits_before_cursor_);
    if (engine() != nullptr) engine()->user.request_phone_formatting(country_code_, utf8(text));
}

int VQRegisterPage::handle_formatted_number(const std::string& formatted) {
    const QString text = from_utf8(formatted);
    if (!formatted_number_is_current(text, mobile_->text())) {
        ZK_LOG_DEBUG(win_ui, "%s(): formatted number is out of date, dropped",
                     "vemba_qt::VQRegisterPage::handle_formatted_number");
        return 0;
    }
    mobile_->setText(text);
    if (digits_before_cursor_ == -1) return 0;
    const int position = position_after_digits(text, digits_before_cursor_);
    mobile_->set_cursor_position(position);
    ZK_LOG_DEBUG(win_ui, "%s(): cursor after format set position %d",
                 "vemba_qt::VQRegisterPage::handle_formatted_number", position);
    return 0;
}

void VQRegisterPage::mobile_edit_finished() {
    ZK_LOG_DEBUG(win_ui, "%s(): mobile_edit_finished",
                 "vemba_qt::VQRegisterPage::mobile_edit_finished");
    first_name_->set_focus();
}

void VQRegisterPage::first_name_edit_finished() {
    ZK_LOG_DEBUG(win_ui, "%s(): first_name_edit_finished",
                 "vemba_qt::VQRegisterPage::first_name_edit_finished");
    last_name_->set_focus();
}

void VQRegisterPage::last_name_edit_finished() {
    ZK_LOG_DEBUG(win_ui, "%s(): last_name_edit_finished",
                 "vemba_qt::VQRegisterPage::last_name_edit_finished");
    email_->set_focus();
}

void VQRegisterPage::email_edit_finished() {
    ZK_LOG_DEBUG(win_ui, "%s(): email_edit_finished",
                 "vemba_qt::VQRegisterPage::email_edit_finished");
    do_submit();
}

void VQRegisterPage::on_leave() { stop_wait_indicator(); }

void VQRegisterPage::showEvent(QShowEvent* event) {
    bind_sms_rate_limited();
    format_phone_number();
    VQPage::showEvent(event);
}

void VQRegisterPage::stop_wait_indicator() {
    if (wait_indicator_ == nullptr) return;
    VQWaitIndicatorWidget::stop();
    wait_indicator_ = nullptr;
}

void VQRegisterPage::set_country(const std::string& code, const std::string& name,
                                 const std::string& id) {
    country_code_ = code;
    country_name_ = name;
    country_id_ = id;
    country_link_->value()->setText("+" + from_utf8(code));
}

void VQRegisterPage::fill_from_contact(const Contact& contact) {
    set_or_clear(mobile_, contact.phone_number().subscriber_number());
    set_or_clear(first_name_, contact.first_name());
    set_or_clear(last_name_, contact.last_name());
    set_or_clear(email_, contact.email());
    if (contact.phone_number().has_country_code()) {
        const zindrok::xmpp::CountryCode& country = contact.phone_number().country_code();
        set_country(country.country_code(), country.country_name(), country.country_id());
    }
}

void VQRegisterPage::hand_countries_to_selector(const Countries& countries) {
    if (VQCountrySelectorPage* selector = country_selector()) selector->set_countries(countries);
}

int VQRegisterPage::handle_display_register_user(const Contact& contact,
                                                 const Countries& countries) {
    set_nav_bar(tr("Account"), QString(), QString(), true);
    registration_mode_ = true;
    fill_from_contact(contact);
    if (mobile_->text().isEmpty()) {
        const CountryItem item = regional_country(countries);
        set_country(item.code, item.name, item.id);
    }
    set_front_page(kPageId, VQSlidingStackedWidget::immediate);
    hand_countries_to_selector(countries);
    DesktopConfig::instance().reset_first_run_flags();
    // The form is typed into from the start: the number field has the keys,
    // and again once the tips are read.
    mobile_->set_focus();
    if (tips_pending_) {
        auto* tips = new VQConfirmDialog(
            tr("Tips"),
            tr("New Member? Use your mobile number and email address when registering with Vemba, "
               "so your friends can find you!\r\n\r\nAlready using Vemba? Use the same mobile "
               "number and email address you have already registered to find your contacts."),
            tr("OK"), QString(), true);
        connect(tips, &QObject::destroyed, mobile_, [this] { mobile_->set_focus(); });
        tips->show(false);
        tips_pending_ = false;
    }
    return 0;
}

int VQRegisterPage::handle_send_personal_info(const Contact& contact, const Countries& countries) {
    set_nav_bar(tr("Account"), tr("Cancel"), QString(), true);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this, &VQRegisterPage::handle_cancel_clicked);
    if (nav_bar()->nav_button() != nullptr) nav_bar()->nav_button()->show();
    registration_mode_ = false;
    fill_from_contact(contact);
    set_front_page(kPageId, VQSlidingStackedWidget::right_to_left);
    hand_countries_to_selector(countries);
    return 0;
}

int VQRegisterPage::handle_register_no_network() {
    show_notice_dialog(tr("Vemba"),
                       tr("There was a problem registering your device at this time. Please check "
                          "your network connection and try registering again."),
                       tr("Dismiss"));
    return 0;
}

int VQRegisterPage::handle_register_notice(const std::string& notice) {
    if (notice != "signed_out") return 0;
    show_notice_dialog(tr("Signed Out"),
                       tr("Vemba could not sign you in: the service no longer accepts this "
                          "account. Please sign up again."),
                       tr("OK"));
    return 0;
}

int VQRegisterPage::handle_sms_rate_limited() {
    show_sms_limit_dialog();
    return 0;
}

int VQRegisterPage::handle_register_failed() {
    stop_wait_indicator();
    show_notice_dialog(tr("Register Failed"), tr("Can't register on Vemba, please try again later"),
                       tr("OK"));
    return 0;
}

}  // namespace vemba_qt
