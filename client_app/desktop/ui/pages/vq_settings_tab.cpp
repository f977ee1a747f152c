#include "client_app/desktop/ui/pages/vq_settings_tab.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_app/desktop/drivers/sounds/sound_eff_player_windows.h"
#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/main_dialog.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_nav_link.h"
#include "client_app/desktop/ui/kit/vq_prof_link.h"
#include "client_app/desktop/ui/kit/vq_skinned_dialog.h"
#include "client_app/desktop/ui/kit/vq_switch_button.h"
#include "client_app/desktop/ui/kit/vq_table_group.h"
#include "client_app/desktop/ui/pages/vq_alerts_page.h"
#include "client_app/desktop/ui/pages/vq_page_constants.h"
#include "client_base/log/vemba_log.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/config/version.h"

namespace vemba_qt {

using zindrok::vemba_pc::DesktopConfig;

namespace {

constexpr int kAlertsPage = 9;

}  // namespace

VQSettingsTab::VQSettingsTab(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget)
    : VQTabPage(engine, 103, tab_widget) {
    set_nav_bar(tr("Settings"), QString(), QString(), true);
    use_settings_background();
    QWidget* panel = content_panel();

    auto* profile_group = new VQTableGroup(QString(), panel);
    profile_link_ = profile_group->add_prof_link();
    connect(profile_link_, &VQProfLink::clicked, this, &VQSettingsTab::handle_prof_link_clicked);

    auto* sound_group = new VQTableGroup(QString(), panel);
    const bool sound_on = DesktopConfig::instance().get_sound_effect(true);
    sound_switch_ = sound_group->add_switch_button(tr("Sound"), sound_on);
    if (engine != nullptr && engine->sound_effect_player != nullptr)
        engine->sound_effect_player->setEnabled(sound_on);
    connect(sound_switch_, &VQSwitchButton::value_changed, this, &VQSettingsTab::change_sound_state);

    auto* startup_group = new VQTableGroup(QString(), panel);
    startup_switch_ = startup_group->add_switch_button(tr("Run on startup"),
                                                       DesktopConfig::instance().is_run_on_startup());
    connect(startup_switch_, &VQSwitchButton::value_changed, this,
            &VQSettingsTab::handle_run_on_startup);

    VQTableGroup* devices_group = nullptr;
    add_link_group(tr("Audio/Camera"), 5, &devices_group);
    VQTableGroup* sort_group = nullptr;
    add_link_group(tr("Sort & Display Order"), 15, &sort_group);
    alerts_link_ = add_link_group(tr("Alerts"), kAlertsPage, &alerts_group_);
    alerts_link_->caution_icon()->setVisible(true);
    alerts_group_->hide();
    auto* tips_group = new VQTableGroup(QString(), panel);
    // The tips page comes when the core answers the request.
    tips_link_ = tips_group->add_nav_link(tr("Tips"), QString(), 7, 0);
    connect(tips_link_, &VQNavLink::clicked, this, &VQSettingsTab::handle_tips_clicked);
    VQTableGroup* skins_group = nullptr;
    skins_link_ = add_link_group(tr("Skins"), 12, &skins_group);

    QPushButton* check_update_button = create_long_button(panel);
    check_update_button->setText(tr("Check for Update"));
    clear_account_button_ = create_long_button(panel);
    clear_account_button_->setText(tr("Clear Account Information"));
    connect(clear_account_button_, &QPushButton::clicked, this,
            &VQSettingsTab::handle_click_clear_account);

    const std::string version = zindrok::util::getClientVersionString();
    ZK_LOG_DEBUG(win_ui, "%s : current version %s", "vemba_qt::VQSettingsTab::VQSettingsTab",
                 version.c_str());
    QString about = QString(kMakerNotice) + "\r\n" + tr("Version ") + QString::fromStdString(version);
    const std::string config_name = zindrok::util::EnvironmentConfig::getServerConfigName();
    if (!config_name.empty()) about += " (" + QString::fromStdString(config_name) + ")";
    about_label_ = new QLabel(about, panel);
    about_label_->setWordWrap(true);
    about_label_->setAlignment(Qt::AlignCenter);
    about_label_->setStyleSheet("font-size:13px;color:rgb(76, 86, 108);");
    auto* shadow = new QGraphicsDropShadowEffect(about_label_);
    shadow->setBlurRadius(0);
    shadow->setColor(Qt::white);
    shadow->setOffset(0, 1);
    about_label_->setGraphicsEffect(shadow);

    auto* layout = new QVBoxLayout(panel);
    layout->setSpacing(10);
    for (QWidget* widget :
         std::initializer_list<QWidget*>{profile_group, alerts_group_, sound_group, startup_group,
                                         devices_group, sort_group, tips_group, skins_group,
                                         check_update_button, clear_account_button_})
        layout->addWidget(widget);
    layout->addStretch(1);
    layout->addWidget(about_label_);

    if (engine != nullptr) {
        engine->user.on_update_vemba_alerts = [this](const auto& alerts, int key) {
            return handle_update_vemba_alerts(alerts, key);
        };
        engine->user.on_display_settings = [this](const zindrok::xmpp::Contact& contact) {
            return handle_display_settings(contact);
        };
    }
}

VQNavLink* VQSettingsTab::add_link_group(const QString& caption, int target_page,
                                         VQTableGroup** group) {
    *group = new VQTableGroup(QString(), content_panel());
    VQNavLink* link = (*group)->add_nav_link(caption, QString(), target_page, 0);
    connect(link, &VQNavLink::switch_to, this, qOverload<int>(&VQSettingsTab::set_front_page));
    return link;
}

int VQSettingsTab::handle_update_vemba_alerts(
    const zindrok::vemba_pc::Repeated<zindrok::xmpp::OperationalAlert>& alerts, int key) {
    ZK_LOG_DEBUG(win_ui, "%s: Number of alerts = %d.",
                 "vemba_qt::VQSettingsTab::handle_update_vemba_alerts", alerts.size());
    auto* alerts_page = qobject_cast<VQAlertsPage*>(VQPage::page(kAlertsPage));
    if (alerts_page == nullptr) {
        ZK_LOG_WARN(win_ui, "%s: no alerts page", "vemba_qt::VQSettingsTab::handle_update_vemba_alerts");
        return 0;
    }
    alerts_page->set_alerts(alerts, key);
    badge_.set_count(alerts_page->alert_count());
    const QString text = alerts_page->last_alert_text();
    if (!text.isEmpty()) {
        alerts_group_->show();
        alerts_link_->set_caption(text);
    } else {
        alerts_group_->hide();
    }
    return 0;
}

void VQSettingsTab::clear_update_alert() {
    handle_update_vemba_alerts(zindrok::vemba_pc::Repeated<zindrok::xmpp::OperationalAlert>(), 1);
}

void VQSettingsTab::set_profile(const zindrok::xmpp::Contact& contact) {
    const zindrok::xmpp::PhoneNumber& phone = contact.phone_number();
    profile_link_->set_texts(
        QString::fromStdString(contact.first_name() + " " + contact.last_name()),
        QString::fromStdString("+" + phone.country_code().country_code() + " " +
                               phone.subscriber_number()),
        QString::fromStdString(contact.email()));
}

int VQSettingsTab::handle_display_settings(const zindrok::xmpp::Contact& contact) {
    set_profile(contact);
    set_front_page(VQSlidingStackedWidget::immediate);
    badge_.set_count(0);
    return 0;
}

void VQSettingsTab::handle_prof_link_clicked() {
    if (engine() != nullptr) engine()->user.display_personal_info();
}

void VQSettingsTab::handle_tips_clicked() {
    if (engine() != nullptr) engine()->user.request_faq();
}

void VQSettingsTab::change_sound_state(bool on) {
    if (engine() != nullptr && engine()->sound_effect_player != nullptr)
        engine()->sound_effect_player->setEnabled(on);
    DesktopConfig::instance().set_sound_effect(on);
}

void VQSettingsTab::handle_run_on_startup(bool on) { DesktopConfig::instance().set_run_on_startup(on); }

void VQSettingsTab::handle_click_clear_account() {
    auto* dialog = new VQConfirmDialog(
        tr("Confirm"), tr("Are you sure you want to clear account information on this computer?"),
        tr("Yes"), tr("No"), false);
    connect(dialog, &VQConfirmDialog::left_button_clicked, this,
            &VQSettingsTab::handle_clear_confirmed);
    dialog->show(false);
}

void VQSettingsTab::handle_clear_confirmed() {
    if (engine() != nullptr) engine()->reset();
    DesktopConfig& config = DesktopConfig::instance();
    // The skin and the window's place survive the reset.
    QWidget* window = main_dialog_instance();
    if (auto* skinned = dynamic_cast<VQSkinnedDialog*>(window))
        config.set_skin_id(skinned->skin_id());
    if (window != nullptr) {
        config.set_window_position(window->x(), window->y());
        config.set_window_size(window->width(), window->height());
    }
    if (engine() != nullptr) engine()->user.clear_local_data();
    emit clear_account_information();
}

}  // namespace vemba_qt
