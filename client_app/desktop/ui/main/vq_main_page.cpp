#include "client_app/desktop/ui/main/vq_main_page.h"

#include <QVBoxLayout>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/pages/vq_add_search_page.h"
#include "client_app/desktop/ui/pages/vq_contacts_tab.h"
#include "client_app/desktop/ui/pages/vq_invite_landing_page.h"
#include "client_app/desktop/ui/pages/vq_recent_tab.h"
#include "client_app/desktop/ui/pages/vq_settings_tab.h"
#include "client_app/desktop/ui/tabs/vq_tab_widget.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

using zindrok::vemba_pc::DesktopConfig;

VQMainPage::VQMainPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent)
    : VQPage(engine, 0, parent) {
    tab_widget_ = new VQTabWidget(this);

    contacts_tab_ = new VQContactsTab(engine, tab_widget_);
    tab_widget_->add_page(contacts_tab_);
    contacts_button_ = tab_widget_->add_tab(tr("Contacts"), ":/images/contacts.png", nullptr);
    contacts_tab_->set_tab_button(contacts_button_);

    recents_tab_ = new VQRecentTab(engine, tab_widget_);
    tab_widget_->add_page(recents_tab_);
    recents_button_ = tab_widget_->add_tab(tr("Recents"), ":/images/recents.png",
                                           recents_tab_->notification_delegate());
    recents_tab_->set_tab_button(recents_button_);

    add_search_page_ = new VQAddSearchPage(engine, tab_widget_);
    invite_landing_page_ = new VQInviteLandingPage(engine, tab_widget_);
    tab_widget_->add_page(add_search_page_);
    tab_widget_->add_page(invite_landing_page_);
    invite_button_ = tab_widget_->add_tab(tr("Invite"), ":/images/invite.png", nullptr);
    add_search_page_->set_tab_button(invite_button_);
    invite_landing_page_->set_tab_button(invite_button_);

    settings_tab_ = new VQSettingsTab(engine, tab_widget_);
    tab_widget_->add_page(settings_tab_);
    settings_button_ = tab_widget_->add_tab(tr("Settings"), ":/images/settings.png",
                                            settings_tab_->notification_delegate());
    settings_tab_->set_tab_button(settings_button_);

    connect(tab_widget_, &VQTabWidget::currentChanged, this, &VQMainPage::handle_tab_changed);
    connect(settings_tab_, SIGNAL(clear_account_information()), recents_tab_,
            SLOT(handle_clear_account()));
    connect(settings_tab_, SIGNAL(clear_account_information()), contacts_tab_,
            SLOT(handle_clear_account()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tab_widget_);

    recents_tab_->set_unread_badge(DesktopConfig::instance().get_unread_missed_call(0));

    if (engine != nullptr) engine->user.on_login_error = [this] { return handle_login_error(); };
}

VQPage* VQMainPage::current_tab_page() const {
    return qobject_cast<VQPage*>(tab_widget_->current_widget());
}

void VQMainPage::on_leave() {
    VQPage::on_leave();
    if (VQPage* tab = current_tab_page()) tab->on_leave();
}

void VQMainPage::on_switched_to() {
    VQPage::on_switched_to();
    if (VQPage* tab = current_tab_page()) tab->on_switched_to();
}

int VQMainPage::current_tab_page_id() const {
    VQPage* tab = current_tab_page();
    return tab != nullptr ? tab->page_id() : -1;
}

void VQMainPage::handle_tab_changed(int index) {
    if (engine() == nullptr) {
        ZK_LOG_WARN(win_ui, "%s: no engine; tab %d not asked for",
                    "vemba_qt::VQMainPage::handle_tab_changed", index);
        return;
    }
    switch (index) {
        case 0:
            engine()->user.display_contacts_main();
            break;
        case 1:
            engine()->contacts.request_call_log();
            break;
        case 2:
            engine()->contacts.invite_display_main();
            break;
        case 3:
            engine()->user.display_settings();
            break;
        default:
            break;
    }
}

int VQMainPage::handle_login_error() {
    auto* dialog = new VQConfirmDialog(tr("Error"), tr("An error prevented you from logging in"),
                                       tr("OK"), QString(), true);
    dialog->show(false);
    return 0;
}

}  // namespace vemba_qt
