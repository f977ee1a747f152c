#include "client_app/desktop/ui/pages/vq_contacts_tab.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cinttypes>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/vq_button_group.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_wait_indicator_widget.h"
#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_list_with_hint.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

using zindrok::vemba_pc::DesktopConfig;

namespace {

constexpr int kPageId = 100;
constexpr const char* kCreateDisplayName = "vemba_qt::VQContactsTab::create_display_name";
constexpr const char* kUpdateContacts = "vemba_qt::VQContactsTab::handle_update_contacts";

// A footer's map key: zero-padded, so that the total footer always comes
// before the users' footer, whatever the numbers of digits.
std::string footer_key(int64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "%020" PRId64, number);
    return text;
}

QString count_line(int count) {
    return count == 1 ? VQContactsTab::tr("%1 Contact").arg(count)
                      : VQContactsTab::tr("%1 Contacts").arg(count);
}

bool has_number(const zindrok::xmpp::Contact& contact) {
    return contact.has_phone_number() && contact.phone_number().has_subscriber_number() &&
           !contact.phone_number().subscriber_number().empty();
}

}  // namespace

VQContactsTab::VQContactsTab(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget)
    : VQTabPage(engine, kPageId, tab_widget) {
    set_nav_bar(tr("Contacts"), QString(), QString(), false);

    auto* empty_panel = new QFrame(this);
    empty_panel->setObjectName("contacts_empty_panel");
    empty_panel->setStyleSheet("background-color:white;");
    auto* empty_layout = new QVBoxLayout(empty_panel);
    empty_layout->addStretch(1);
    QPushButton* add_button = create_long_button(empty_panel);
    add_button->setText(tr("Add Contacts"));
    connect(add_button, &QPushButton::clicked, this,
            &VQContactsTab::handle_invite_or_add_btn_clicked);
    empty_layout->addWidget(add_button, 0, Qt::AlignHCenter);
    empty_layout->addStretch(1);
    auto* empty_label = new QLabel(
        tr("Friends who have downloaded Vemba will instantly appear here.<br>Check back often to "
           "see who you can Vemba with!"),
        empty_panel);
    empty_label->setStyleSheet("font-size:13px;color:rgb(76, 86, 108);");
    empty_label->setWordWrap(true);
    empty_label->setAlignment(Qt::AlignCenter);
    auto* shadow = new QGraphicsDropShadowEffect(empty_label);
    shadow->setBlurRadius(0);
    shadow->setColor(Qt::white);
    shadow->setOffset(0, 1);
    empty_label->setGraphicsEffect(shadow);
    empty_layout->addWidget(empty_label);
    empty_layout->addStretch(5);

    auto* no_result_panel = new QFrame(this);
    no_result_panel->setObjectName("contacts_empty_search_panel");
    no_result_panel->setStyleSheet("background-color:white;");
    auto* no_result_layout = new QVBoxLayout(no_result_panel);
    no_result_layout->addStretch(1);
    auto* no_result_label = new QLabel(tr("NO RESULT"), no_result_panel);
    no_result_label->setStyleSheet("font-size:13px;font-weight:bold;color:rgb(76, 86, 108);");
    no_result_label->setWordWrap(true);
    no_result_label->setAlignment(Qt::AlignCenter);
    no_result_layout->addWidget(no_result_label);
    no_result_layout->addStretch(1);

    list_ = new VQContactList(0, 1, 0, 0, 0, true, content_panel());
    list_->setObjectName("contacts_list");
    list_with_hint_ = new VQListWithHint(list_, empty_panel, true, this, no_result_panel);
    auto* layout = new QVBoxLayout(content_panel());
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_with_hint_);
    connect(list_, &VQContactList::clicked_row, this, &VQContactsTab::handle_click_row);

    if (engine != nullptr) {
        engine->contacts.on_update_vemba_users = [this](zindrok::xmpp::ContactsSource source,
                                                        const auto& contacts) {
            return handle_update_contacts(source, contacts);
        };
        engine->contacts.on_display_invite_contact = [this](const auto&) {
            return show_invite_prompt();
        };
        engine->user.on_login_completed = [this](int) { return handle_login_completed(); };
    }
}

std::string VQContactsTab::create_display_name(const zindrok::xmpp::Contact& contact) {
    return create_display_name(
        contact.first_name(), contact.last_name(),
        contact.has_phone_number() ? contact.phone_number().subscriber_number() : std::string(),
        contact.email());
}

std::string VQContactsTab::create_display_name(const std::string& first_name,
                                               const std::string& last_name,
                                               const std::string& subscriber_number,
                                               const std::string& email) {
    ZK_LOG_DEBUG(win_ui, "%s() : ", kCreateDisplayName);
    // Only 0 and 1 are orders; anything else reads as first name first.
    const int sort_order = DesktopConfig::instance().get_sort_order(0) == 1 ? 1 : 0;
    std::string name;
    if (!first_name.empty() && !last_name.empty()) {
        name = sort_order == 1 ? last_name + " " + first_name : first_name + " " + last_name;
        ZK_LOG_DEBUG(win_ui, "%s(): return full name: %s", kCreateDisplayName, name.c_str());
    } else if (!first_name.empty()) {
        name = first_name;
        ZK_LOG_DEBUG(win_ui, "%s(): return first name: %s", kCreateDisplayName, name.c_str());
    } else if (!last_name.empty()) {
        name = last_name;
        ZK_LOG_DEBUG(win_ui, "%s(): return last name: %s", kCreateDisplayName, name.c_str());
    } else if (!subscriber_number.empty()) {
        name = subscriber_number;
        ZK_LOG_DEBUG(win_ui, "%s(): return subscribernumber: %s", kCreateDisplayName, name.c_str());
    } else if (!email.empty()) {
        name = email;
        ZK_LOG_DEBUG(win_ui, "%s(): return email: %s", kCreateDisplayName, name.c_str());
    } else {
        name = tr("unknown").toUtf8().toStdString();
        ZK_LOG_DEBUG(win_ui, "%s(): return 'unknown'", kCreateDisplayName);
    }
    return name;
}

void VQContactsTab::set_toggle_bar() {
    ZK_LOG_DEBUG(win_ui, "%s(): create navbar with toggle button", kUpdateContacts);
    auto* toggle = new VQButtonGroup(2, this);
    toggle->setObjectName("contacts_toggle");
    toggle->add_button(tr("All"));
    toggle->add_button(tr("Vemba"));
    connect(toggle, &VQButtonGroup::selected, this, &VQContactsTab::handle_button_switched);
    toggle->select(DesktopConfig::instance().get_contacts_toggle(1));
    set_nav_bar_with_widget(toggle, " + ", false);
    connect(nav_bar(), &VQNavBar::func_btn_clicked, this, &VQContactsTab::handle_add_btn_clicked);
    toggle_bar_ = true;
}

void VQContactsTab::set_plain_bar_with_add_button() {
    set_nav_bar(tr("Contacts"), QString(), " + ", false);
    connect(nav_bar(), &VQNavBar::func_btn_clicked, this, &VQContactsTab::handle_add_btn_clicked);
    toggle_bar_ = false;
}

int VQContactsTab::handle_update_contacts(
    zindrok::xmpp::ContactsSource source,
    const google::protobuf::RepeatedPtrField<zindrok::xmpp::Contact>& contacts) {
    ZK_LOG_TRACE(win_ui, "%s(): contacts num=%d", kUpdateContacts, contacts.size());
    switch (source) {
        case zindrok::xmpp::CONTACTS_SOURCE_CACHE:
        case zindrok::xmpp::CONTACTS_SOURCE_LINKED:
            if (!toggle_bar_) set_toggle_bar();
            break;
        case zindrok::xmpp::CONTACTS_SOURCE_STANDALONE: {
            if (!toggle_bar_) break;
            set_plain_bar_with_add_button();
            const int popped = DesktopConfig::instance().get_poped_reverse_loopup_dialog(0);
            list_with_hint_->reverse_lookup_pending = popped == 1 && !contacts.empty();
            ZK_LOG_DEBUG(win_ui, "%s(): %d contacts.size()=%d show_dialog=%d", kUpdateContacts,
                         popped, contacts.size(), list_with_hint_->reverse_lookup_pending ? 1 : 0);
            break;
        }
        // A filtering pass's result and the local address book's list: the
        // list is replaced and the bar stays as it is.
        case zindrok::xmpp::CONTACTS_SOURCE_ADDRESS_BOOK:
        case zindrok::xmpp::CONTACTS_SOURCE_FILTERED:
            break;
        default:
            ZK_LOG_FATAL(win_ui, "%s(): invalid zindrok::xmpp::ContactSource value: %d",
                         kUpdateContacts, static_cast<int>(source));
            return -1;
    }
    address_book_.clear();
    list_->clear();
    int users = 0;
    for (int i = 0; i < contacts.size(); ++i) {
        const zindrok::xmpp::Contact& contact = contacts.Get(i);
        const std::string name = create_display_name(contact);
        if (!contact.account_id().empty()) {
            ++users;
            list_->add_item(contact.account_id(), contact.account_id(), name, std::string(),
                            std::string(), ITEM_WEIGHT_BY_PRIMARY | ITEM_PRIMARY);
        } else {
            const std::string position = std::to_string(i);
            list_->add_item(position, position, name, std::string(), std::string(),
                            ITEM_WEIGHT_BY_PRIMARY);
            address_book_[position] = contact;
        }
    }
    const std::string total_key = footer_key(contacts.size());
    const std::string users_key = footer_key(static_cast<int64_t>(contacts.size()) + 1);
    list_->add_item(total_key, total_key, count_line(contacts.size()).toUtf8().toStdString(),
                    std::string(), std::string(), ITEM_FOOTER | ITEM_WEIGHT_BY_PRIMARY);
    list_->add_item(users_key, users_key, count_line(users).toUtf8().toStdString(), std::string(),
                    std::string(), ITEM_FOOTER | ITEM_WEIGHT_BY_PRIMARY | ITEM_PRIMARY);
    list_->refresh();
    if (wait_indicator_ != nullptr) {
        ZK_LOG_TRACE(win_ui, "%s(): hide waiting indicator", kUpdateContacts);
        VQWaitIndicatorWidget::stop();
        wait_indicator_ = nullptr;
    }
    show_diaglog_if_needed();
    return 0;
}

void VQContactsTab::handle_button_switched(int index) {
    if (index != 0 && index != 1) return;
    list_->set_filter(index);
    DesktopConfig::instance().set_contacts_toggle(index);
}

void VQContactsTab::handle_click_row(const std::string& key, const std::string& name) {
    auto entry = address_book_.find(key);
    if (entry == address_book_.end()) {
        if (engine() != nullptr) engine()->call.make_call(key, name);
        return;
    }
    pending_contact_ = entry->second;
    if (has_number(pending_contact_) || !pending_contact_.email().empty()) {
        if (engine() != nullptr) engine()->contacts.invite_contact(pending_contact_);
        return;
    }
    auto* dialog = new VQConfirmDialog(
        tr("Hint"),
        tr("You have no contact information for this person. You must add a mobile number or "
           "email address to their address book entry on your phone."),
        tr("OK"), QString(), true);
    dialog->show(false);
}

int VQContactsTab::show_invite_prompt() {
    const QString name = QString::fromUtf8(create_display_name(pending_contact_).c_str());
    auto* dialog = new VQConfirmDialog(tr("Invitation"),
                                       tr("Do you want to invite %1 to join Vemba?").arg(name),
                                       tr("Yes"), tr("No"), true);
    connect(dialog, &VQConfirmDialog::left_button_clicked, this, &VQContactsTab::do_invite);
    connect(dialog, &VQConfirmDialog::right_button_clicked, this, &VQContactsTab::cancel_invite);
    dialog->show(false);
    return 0;
}

void VQContactsTab::do_invite() {
    if (engine() == nullptr) return;
    if (has_number(pending_contact_))
        engine()->contacts.select_sms_invitee(pending_contact_);
    else if (!pending_contact_.email().empty())
        engine()->contacts.compose_email_invite_to_contact(pending_contact_);
}

void VQContactsTab::cancel_invite() {
    if (engine() != nullptr) engine()->user.end_state_no_change();
}

int VQContactsTab::handle_login_completed() {
    set_front_page(VQSlidingStackedWidget::immediate);
    if (engine() != nullptr) engine()->contacts.request_contacts();
    if (DesktopConfig::instance().get_spinner_on_contacts(0) == 1) {
        DesktopConfig::instance().set_spinner_on_contacts(2);
        ZK_LOG_TRACE(win_ui, "%s(): show waiting indicator...",
                     "vemba_qt::VQContactsTab::handle_login_completed");
        wait_indicator_ = new VQWaitIndicatorWidget(this);
        wait_indicator_->start();
    }
    return 0;
}

void VQContactsTab::show_diaglog_if_needed() {
    if (tip_dialog_ != nullptr || !list_with_hint_->reverse_lookup_pending ||
        current_page_id() != kPageId)
        return;
    tip_dialog_ = new VQConfirmDialog(
        tr("Tips"), tr("You've already got friends on Vemba! See them on your contact list."),
        tr("OK"), QString(), true);
    connect(tip_dialog_, &VQConfirmDialog::left_button_clicked, this,
            &VQContactsTab::close_diaglog);
    ZK_LOG_DEBUG(win_ui, "%s():", "vemba_qt::VQContactsTab::show_diaglog_if_needed");
    tip_dialog_->show(false);
}

void VQContactsTab::close_diaglog() {
    list_with_hint_->reverse_lookup_pending = false;
    DesktopConfig::instance().set_poped_reverse_loopup_dialog(2);
    list_with_hint_->show_sub_widgets();
    ZK_LOG_DEBUG(win_ui, "close dialog");
    tip_dialog_ = nullptr;
}

void VQContactsTab::showEvent(QShowEvent* event) {
    VQTabPage::showEvent(event);
    ZK_LOG_DEBUG(win_ui, "%s()", "vemba_qt::VQContactsTab::showEvent");
    setFocus(Qt::OtherFocusReason);
    show_diaglog_if_needed();
}

void VQContactsTab::on_switched_to() {
    ZK_LOG_DEBUG(win_ui, "%s()", "vemba_qt::VQContactsTab::on_switched_to");
    VQTabPage::on_switched_to();
    show_diaglog_if_needed();
}

void VQContactsTab::handle_clear_account() {
    list_->clear();
    list_->viewport()->update();
}

void VQContactsTab::handle_add_btn_clicked() {
    if (engine() != nullptr) engine()->contacts.search_and_add_display_main();
}

void VQContactsTab::handle_invite_or_add_btn_clicked() {
    if (engine() != nullptr) engine()->contacts.invite_display_main();
}

}  // namespace vemba_qt
