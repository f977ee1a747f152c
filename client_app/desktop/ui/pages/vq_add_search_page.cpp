#include "client_app/desktop/ui/pages/vq_add_search_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/plain_text.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/kit/vq_line_edit.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_nav_link.h"
#include "client_app/desktop/ui/kit/vq_table_group.h"
#include "client_app/desktop/ui/kit/vq_wait_indicator_widget.h"
#include "client_app/desktop/ui/pages/pages_constants.h"
#include "client_app/desktop/ui/pages/vq_contacts_tab.h"
#include "client_app/desktop/ui/pages/vq_country_selector_page.h"
#include "client_app/desktop/ui/pages/vq_register_page.h"
#include "client_base/log/vemba_log.h"
#include "client_core/session/account/user_info.h"

namespace vemba_qt {

using zindrok::vemba_pc::DesktopConfig;
using zindrok::xmpp::Contact;

namespace {

constexpr int kPageId = 102;
constexpr int kCountrySelectorPage = 8;
constexpr int kSearchByPhone = 0;
constexpr int kSearchByEmail = 1;
const char kHeadingStyle[] = "font-size:13px;font-weight:bold;color:#4c566c";

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

VQCountrySelectorPage* country_selector() {
    return qobject_cast<VQCountrySelectorPage*>(VQPage::page(kCountrySelectorPage));
}

}  // namespace

VQAddSearchPage::VQAddSearchPage(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget)
    : VQTabPage(engine, kPageId, tab_widget) {
    set_nav_bar(tr("Invite"), QString(), QString(), false);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this,
            &VQAddSearchPage::handle_cancel_btn_clicked);
    QWidget* panel = content_panel();
    panel->setStyleSheet("background-color:white;");

    title_ = new QLabel(tr("Search for friends on Vemba"), panel);
    title_->setStyleSheet(kHeadingStyle);

    result_row_ = new QWidget(panel);
    result_row_->setObjectName("search_result_row");
    auto* row_layout = new QHBoxLayout(result_row_);
    row_layout->setContentsMargins(0, 0, 0, 0);
    result_label_ = new VQLabel(result_row_);
    result_label_->setStyleSheet(
        "font-weight:bold;font-size:14px;padding-top:7px;padding-right: 3px");
    auto* check = new QLabel(result_row_);
    check->setFixedSize(25, 21);
    check->setStyleSheet("border:0px;background-image:url(:/images/check_mark.png);");
    row_layout->addWidget(result_label_);
    row_layout->addWidget(check);
    row_layout->addStretch(1);

    mobile_group_ = new VQTableGroup(QString(), panel);
    mobile_group_->setObjectName("mobile_group_in_search");
    country_link_ = mobile_group_->add_nav_link(tr("Country Code"), "+1", kCountrySelectorPage, 2);
    country_link_->set_label_width(80);
    mobile_ = mobile_group_->add_line_edit(tr("Mobile:"), tr("eg. (222)222-2222"));

    or_label_ = new QLabel(tr("OR"), panel);
    or_label_->setStyleSheet(kHeadingStyle);
    or_label_->setAlignment(Qt::AlignCenter);

    email_group_ = new VQTableGroup(QString(), panel);
    email_ = email_group_->add_line_edit(tr("Email:"), tr(kEmailHint));

    search_ = create_long_button(panel);
    search_->setText(tr("Search"));
    search_->setEnabled(false);
    add_ = create_long_button(panel);
    add_->setText(tr("Add to Contacts"));
    add_->hide();

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    layout->addWidget(title_);
    layout->addWidget(result_row_);
    layout->addWidget(mobile_group_);
    layout->addWidget(or_label_);
    layout->addWidget(email_group_);
    layout->addStretch(1);
    layout->addWidget(search_);
    layout->addWidget(add_);
    layout->addStretch(10);

    connect(country_link_, &VQNavLink::clicked, this, &VQAddSearchPage::handle_click_country_link);
    connect(mobile_, &VQLineEdit::textEdited, this, &VQAddSearchPage::format_and_check_mobile);
    connect(mobile_, &VQLineEdit::returnPressed, this, &VQAddSearchPage::handle_search_btn_clicked);
    connect(mobile_, &VQLineEdit::focusIn, this, &VQAddSearchPage::handle_mobile_text_focused);
    connect(email_, &VQLineEdit::textEdited, this, &VQAddSearchPage::check_email_address);
    connect(email_, &VQLineEdit::returnPressed, this, &VQAddSearchPage::handle_search_btn_clicked);
    connect(email_, &VQLineEdit::focusIn, this, &VQAddSearchPage::handle_email_text_focused);
    connect(search_, &QPushButton::clicked, this, &VQAddSearchPage::handle_search_btn_clicked);
    connect(add_, &QPushButton::clicked, this, &VQAddSearchPage::handle_add_btn_clicked);

    if (engine != nullptr) {
        auto& contacts = engine->contacts;
        contacts.on_search_and_add_main = [this] { return reset_form(); };
        contacts.on_phonenumber_contact_search =
            [this](const Countries& countries, const zindrok::xmpp::CountryCode* selected) {
                return show_countries(countries, selected);
            };
        contacts.on_email_contact_search = [this] {
            switch_back_to_add_search_page();
            return 0;
        };
        contacts.on_email_contact_search_result = [this](const Contact& contact) {
            set_search_results(contact);
            return 0;
        };
        contacts.on_phonenumber_contact_search_result = [this](const Contact& contact) {
            set_search_results(contact);
            return 0;
        };
        contacts.on_contact_search_result_found_self = [this] { return show_found_self(); };
    }
}

void VQAddSearchPage::handle_search_btn_clicked() {
    if (!search_->isEnabled() || engine() == nullptr) return;
    if (phone_search_) {
        const std::string number = utf8(mobile_->text());
        if (number.empty()) return;
        engine()->contacts.search_contact_by_phone(number, country_id_, country_code_,
                                                   country_name_);
    } else {
        const std::string email = utf8(email_->text());
        if (email.empty()) return;
        engine()->contacts.search_contact_by_email(email);
    }
    wait_indicator_ = new VQWaitIndicatorWidget(this);
    wait_indicator_->start();
}

void VQAddSearchPage::handle_cancel_btn_clicked() {
    if (engine() != nullptr) engine()->contacts.cancel_contact_search();
}

void VQAddSearchPage::handle_add_btn_clicked() {
    // The contacts tab's reverse-lookup tip counts as acknowledged.
    DesktopConfig::instance().set_poped_reverse_loopup_dialog(2);
    if (engine() != nullptr) engine()->contacts.add_contact(found_contact_);
}

void VQAddSearchPage::handle_mobile_text_focused() {
    email_->use_default_style_sheet();
    mobile_->use_edit_style_sheet();
    country_link_->use_enabled_style();
    format_and_check_mobile();
    if (!phone_search_) {
        phone_search_ = true;
        if (engine() != nullptr) engine()->contacts.switch_contact_search_type(kSearchByPhone);
    }
}

void VQAddSearchPage::handle_email_text_focused() {
    if (phone_search_) {
        phone_search_ = false;
        if (engine() != nullptr) engine()->contacts.switch_contact_search_type(kSearchByEmail);
    }
    email_->use_edit_style_sheet();
    mobile_->use_default_style_sheet();
    country_link_->use_disabled_style();
    check_email_address();
}

void VQAddSearchPage::bind_phone_formatted() {
    if (engine() == nullptr) return;
    engine()->user.on_phone_formatted = [this](const std::string& formatted) {
        const QString text = QString::fromUtf8(formatted.c_str());
        // An answer to an earlier request would undo the typing since.
        if (formatted_number_is_current(text, mobile_->text())) mobile_->setText(text);
        return 0;
    };
}

void VQAddSearchPage::request_formatting() {
    const QString text = mobile_->text();
    if (!text.isEmpty() && engine() != nullptr)
        engine()->user.request_phone_formatting(country_code_, utf8(text));
}

void VQAddSearchPage::format_and_check_mobile() {
    bind_phone_formatted();
    request_formatting();
    search_->setEnabled(!mobile_->text().isEmpty());
}

void VQAddSearchPage::check_email_address() {
    const QString email = email_->text();
    search_->setEnabled(!email.isEmpty() && zindrok::vemba_pc::is_valid_email(email));
}

void VQAddSearchPage::handle_click_country_link() {
    email_->clear();
    VQCountrySelectorPage* selector = country_selector();
    if (selector == nullptr) return;
    selector->set_selected(country_code_, country_name_);
    connect(selector, &VQCountrySelectorPage::country_selected, this,
            &VQAddSearchPage::country_selected, Qt::UniqueConnection);
    VQPage::set_front_page(kCountrySelectorPage, VQSlidingStackedWidget::right_to_left);
}

void VQAddSearchPage::country_selected(std::string code, std::string name, std::string id) {
    set_country(code, name, id);
    if (VQCountrySelectorPage* selector = country_selector())
        disconnect(selector, &VQCountrySelectorPage::country_selected, this,
                   &VQAddSearchPage::country_selected);
    bind_phone_formatted();
    request_formatting();
}

void VQAddSearchPage::handle_confirm_dialog_ok_clicked() {
    if (engine() != nullptr) engine()->contacts.invite_display_main();
}

void VQAddSearchPage::switch_back_to_add_search_page() {
    const int current = current_page_id();
    ZK_LOG_DEBUG(win_ui, "%s(): current_page_id() %d",
                 "vemba_qt::VQAddSearchPage::switch_back_to_add_search_page", current);
    if (current == kPageId) return;
    ZK_LOG_DEBUG(win_ui, "%s(): switch back to add search page",
                 "vemba_qt::VQAddSearchPage::switch_back_to_add_search_page");
    set_front_page(VQSlidingStackedWidget::immediate);
}

void VQAddSearchPage::set_search_results(const Contact& contact) {
    if (wait_indicator_ != nullptr) {
        VQWaitIndicatorWidget::stop();
        wait_indicator_ = nullptr;
    }
    // A service may answer a search for one's own number or address with
    // one's own account: that is oneself, never a contact to add.
    const zindrok::xmpp::UserInfo* user = zindrok::xmpp::UserInfo::getInstance();
    const std::string own = user != nullptr ? user->getAccountId() : std::string();
    if (!own.empty() && contact.account_id() == own) {
        ZK_LOG_INFO(win_ui, "%s(): the search found the user's own account",
                    "vemba_qt::VQAddSearchPage::set_search_results");
        // The core went on to the result, which takes no further search:
        // back to the search choice, as leaving the result does.
        if (engine() != nullptr) engine()->contacts.cancel_contact_search();
        show_found_self();
        return;
    }
    found_contact_ = contact;
    title_->hide();
    const QString text =
        tr("%1 is on Vemba!")
            .arg(QString::fromUtf8(VQContactsTab::create_display_name(contact).c_str()));
    ZK_LOG_DEBUG(win_ui, "%s(): found %s", "vemba_qt::VQAddSearchPage::set_search_results",
                 text.toUtf8().constData());
    result_text_ = text;
    result_label_->setToolTip(plain_tool_tip(text));
    result_row_->show();
    email_group_->hide();
    mobile_group_->hide();
    or_label_->hide();
    add_->show();
    search_->hide();
    set_front_page(VQSlidingStackedWidget::immediate);
    fit_result_text();
}

void VQAddSearchPage::fit_result_text() {
    const QLayout* layout = content_panel()->layout();
    const QMargins margins = layout != nullptr ? layout->contentsMargins() : QMargins();
    const int check_mark = 25;
    const int room = width() - margins.left() - margins.right() - check_mark;
    result_label_->setText(
        result_label_->fontMetrics().elidedText(result_text_, Qt::ElideRight, room));
}

void VQAddSearchPage::resizeEvent(QResizeEvent* event) {
    VQTabPage::resizeEvent(event);
    fit_result_text();
}

int VQAddSearchPage::reset_form() {
    title_->show();
    result_row_->hide();
    mobile_group_->show();
    mobile_->clear();
    or_label_->show();
    email_group_->show();
    email_->clear();
    search_->show();
    search_->setEnabled(false);
    add_->hide();
    if (engine() != nullptr) engine()->contacts.phonenumber_contact_search();
    phone_search_ = true;
    return 0;
}

int VQAddSearchPage::show_countries(const Countries& countries,
                                    const zindrok::xmpp::CountryCode* selected) {
    switch_back_to_add_search_page();
    if (selected != nullptr) {
        set_country(selected->country_code(), selected->country_name(), selected->country_id());
    } else {
        const CountryItem item = regional_country(countries);
        set_country(item.code, item.name, item.id);
    }
    if (VQCountrySelectorPage* selector = country_selector()) selector->set_countries(countries);
    return 0;
}

int VQAddSearchPage::show_found_self() {
    title_->setFocus();
    auto* dialog = new VQConfirmDialog(
        tr("Error"), tr("You searched for yourself. You cannot add or invite yourself to Vemba."),
        tr("OK"), QString(), true);
    connect(dialog, &VQConfirmDialog::left_button_clicked, this,
            &VQAddSearchPage::handle_confirm_dialog_ok_clicked);
    dialog->show(false);
    return 0;
}

void VQAddSearchPage::set_country(const std::string& code, const std::string& name,
                                  const std::string& id) {
    country_code_ = code;
    country_name_ = name;
    country_id_ = id;
    country_link_->value()->setText("+" + QString::fromUtf8(code.c_str()));
}

void VQAddSearchPage::on_leave() {
    if (wait_indicator_ == nullptr) return;
    VQWaitIndicatorWidget::stop();
    wait_indicator_ = nullptr;
}

void VQAddSearchPage::showEvent(QShowEvent* event) {
    setFocus(Qt::OtherFocusReason);
    VQTabPage::showEvent(event);
}

}  // namespace vemba_qt
