#include "client_app/desktop/ui/pages/vq_settings_tab.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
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
#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_app/desktop/ui/pages/vq_alerts_page.h"
#include "client_app/desktop/ui/pages/vq_page_constants.h"
#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/session/account/config/environment_config.h"
#include "client_core/session/account/config/version.h"

namespace vemba_qt {

using zindrok::vemba_pc::DesktopConfig;

namespace {

constexpr int kAlertsPage = 9;
constexpr int kUpdateOfferAlertKey = 1;

int64_t now_seconds() { return zindrok::pr::wall_ms() / 1000; }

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
    connect(sound_switch_, &VQSwitchButton::value_changed, this,
            &VQSettingsTab::change_sound_state);

    auto* startup_group = new VQTableGroup(QString(), panel);
    startup_switch_ = startup_group->add_switch_button(
        tr("Run on startup"), DesktopConfig::instance().is_run_on_startup());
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

    check_update_button_ = create_long_button(panel);
    check_update_button_->setText(tr("Check for Update"));
    connect(check_update_button_, &QPushButton::clicked, this, &VQSettingsTab::check_update_now);
    clear_account_button_ = create_long_button(panel);
    clear_account_button_->setText(tr("Clear Account Information"));
    connect(clear_account_button_, &QPushButton::clicked, this,
            &VQSettingsTab::handle_click_clear_account);

    const std::string version = zindrok::util::getClientVersionString();
    ZK_LOG_DEBUG(win_ui, "%s : current version %s", "vemba_qt::VQSettingsTab::VQSettingsTab",
                 version.c_str());
    QString about =
        QString(kMakerNotice) + "\r\n" + tr("Version ") + QString::fromStdString(version);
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
    for (QWidget* widget : std::initializer_list<QWidget*>{
             profile_group, alerts_group_, sound_group, startup_group, devices_group, sort_group,
             tips_group, skins_group, check_update_button_, clear_account_button_})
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
        engine->user.on_update_required = [this](const std::string& first,
                                                 const std::string& second) {
            return handle_update_required(first, second);
        };
    }

    update_timer_ = new VQTimer(this);
    connect(update_timer_, &VQTimer::timeout, this, &VQSettingsTab::check_update_by_timer);
    update_timer_->start(kUpdateCheckIntervalMs);

    connect(&version_checker_, &VersionChecker::download_finished, this,
            &VQSettingsTab::handle_check_update_success);
    connect(&version_checker_, &VersionChecker::download_error, this,
            &VQSettingsTab::handle_check_update_failed);
    progress_dialog_.set_text(tr("Downloading updates for Vemba..."));
    connect(&progress_dialog_, &VQProgressDialog::canceled, &downloader_,
            &UpdateDownloader::cancel_download);
    connect(&downloader_, &UpdateDownloader::update_progress, &progress_dialog_,
            &VQProgressDialog::set_value);
    connect(&downloader_, &UpdateDownloader::update_range, &progress_dialog_,
            &VQProgressDialog::set_range);
    connect(&downloader_, &UpdateDownloader::download_error, this,
            &VQSettingsTab::handle_update_download_error);
    connect(&downloader_, &UpdateDownloader::download_path_error, this,
            &VQSettingsTab::handle_download_path_error);
    connect(&downloader_, &UpdateDownloader::download_finished, this,
            &VQSettingsTab::handle_update_download_finished);
    connect(&installer_, &QThread::finished, this, &VQSettingsTab::handle_installer_launch_result,
            Qt::QueuedConnection);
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
        ZK_LOG_WARN(win_ui, "%s: no alerts page",
                    "vemba_qt::VQSettingsTab::handle_update_vemba_alerts");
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
    handle_update_vemba_alerts(zindrok::vemba_pc::Repeated<zindrok::xmpp::OperationalAlert>(),
                               kUpdateOfferAlertKey);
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

void VQSettingsTab::handle_run_on_startup(bool on) {
    DesktopConfig::instance().set_run_on_startup(on);
}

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

// --- Checking for a newer client ---------------------------------------------

QString VQSettingsTab::make_updater_version_url() {
    const QString base =
        QString::fromStdString(zindrok::util::EnvironmentConfig::getClientUpdateUrl()) + "/windows";
    const std::string name = zindrok::util::EnvironmentConfig::getServerConfigName();
    const QString url = name.empty()
                            ? QString("%1/version.xml").arg(base)
                            : QString("%1/version_%2.xml").arg(base, QString::fromStdString(name));
    ZK_LOG_DEBUG(win_ui, "%s(): check %s", "vemba_qt::VQSettingsTab::make_updater_version_url",
                 url.toUtf8().constData());
    return url;
}

void VQSettingsTab::store_next_check_time(int64_t delay_seconds, const char* function) {
    const int64_t next = now_seconds() + delay_seconds;
    DesktopConfig::instance().set_next_check_update_time(next);
    ZK_LOG_DEBUG(win_ui, "%s: Next check time: %lld", function, static_cast<long long>(next));
}

void VQSettingsTab::check_update_now() {
    store_next_check_time(kNextCheckDelaySeconds, "vemba_qt::VQSettingsTab::check_update_now");
    auto* dialog = new VQConfirmDialog(tr("Check for updates"),
                                       tr("Checking, please wait for a few seconds ..."),
                                       tr("Cancel"), QString(), true);
    connect(dialog, &VQConfirmDialog::left_button_clicked, this,
            &VQSettingsTab::handle_check_update_canceled);
    checking_dialog_ = dialog;
    dialog->show(true);
    do_check_update(true);
}

void VQSettingsTab::check_update_by_timer() {
    if (engine() == nullptr || !engine()->user.logged_in) return;
    if (now_seconds() < DesktopConfig::instance().get_next_check_update_time(0)) return;
    store_next_check_time(kNextCheckDelaySeconds, "vemba_qt::VQSettingsTab::check_update_by_timer");
    do_check_update(false);
}

int VQSettingsTab::handle_update_required(const std::string&, const std::string&) {
    auto* dialog = new VQConfirmDialog(tr("Upgrade Required"),
                                       tr("The version you are using is too old to make call. "
                                          "Please upgrade to the latest version."),
                                       tr("Upgrade Now"), QString(), true);
    connect(dialog, &VQConfirmDialog::left_button_clicked, this,
            &VQSettingsTab::check_update_for_required_upgrade);
    dialog->show(false);
    return 0;
}

void VQSettingsTab::check_update_for_required_upgrade() {
    required_upgrade_mode_ = true;
    do_check_update(false);
}

void VQSettingsTab::showEvent(QShowEvent* event) {
    VQTabPage::showEvent(event);
    ZK_LOG_DEBUG(win_ui, "settings page showed");
    if (offer_pending_) {
        ZK_LOG_DEBUG(win_ui, "settings page restore download dialog");
        do_check_update(true);
    }
}

void VQSettingsTab::do_check_update(bool user) {
    silent_check_ = !user;
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQSettingsTab::do_check_update");
    version_checker_.download(QUrl(make_updater_version_url()));
}

void VQSettingsTab::handle_check_update_canceled() { version_checker_.abort(); }

void VQSettingsTab::show_error(const QString& text) {
    auto* dialog = new VQConfirmDialog(tr("Error"), text, tr("OK"), QString(), true);
    dialog->show(false);
}

void VQSettingsTab::handle_check_update_failed(int code) {
    clear_update_alert();
    if (silent_check_) return;
    show_error(
        tr("Can't check for updates(Error Code:%1). Please check your network and try it again.")
            .arg(code));
}

void VQSettingsTab::handle_check_update_success(std::string body) {
    const zindrok::util::Version client = zindrok::util::getClientVersion();
    const VersionDocument document = read_version_document(body);
    const zindrok::util::Version offered(document.version);
    // A document that says nothing readable is no answer at all.
    if (!document.parsed || !offered.isValid()) {
        ZK_LOG_WARN(win_ui, "%s: no valid version in the version document",
                    "vemba_qt::VQSettingsTab::handle_check_update_success");
        handle_check_update_failed(-1);
        return;
    }
    download_url_ = document.url;
    if (client.compare(offered) != zindrok::util::Version::kLess) {
        if (!silent_check_) {
            auto* dialog = new VQConfirmDialog(
                tr("Vemba Updater"), tr("You are already running the latest version of Vemba."),
                tr("OK"), QString(), true);
            dialog->show(false);
        }
        clear_update_alert();
        return;
    }
    if (required_upgrade_mode_) {
        required_upgrade_mode_ = false;
        ZK_LOG_DEBUG(win_ui, "%s : update in upgrade_mode",
                     "vemba_qt::VQSettingsTab::handle_check_update_success");
        update_confirmed();
        return;
    }
    QWidget* window = main_dialog_instance();
    bool in_tray = false;
    if (window != nullptr)
        QMetaObject::invokeMethod(window, "is_in_tray", Q_RETURN_ARG(bool, in_tray));
    const bool in_call = engine() != nullptr && engine()->call.in_call;
    if (in_call || (window != nullptr && window->isMinimized()) || in_tray) {
        // The checking dialog of a user check has nothing left to wait for.
        if (checking_dialog_) checking_dialog_->hide();
        show_update_cta();
        return;
    }
    auto* dialog = new VQConfirmDialog(
        tr("Check for Update"),
        tr("A  new version is available. Do you want to download and install it?"), tr("Yes"),
        tr("No"), true);
    connect(dialog, &VQConfirmDialog::left_button_clicked, this, &VQSettingsTab::update_confirmed,
            Qt::QueuedConnection);
    connect(dialog, &VQConfirmDialog::right_button_clicked, this, &VQSettingsTab::update_rejected);
    dialog->show(false);
    ZK_LOG_DEBUG(win_ui, "%s : show update dialog",
                 "vemba_qt::VQSettingsTab::handle_check_update_success");
    offer_pending_ = true;
}

void VQSettingsTab::update_rejected() {
    offer_pending_ = false;
    store_next_check_time(kRejectedOfferDelaySeconds, "vemba_qt::VQSettingsTab::update_rejected");
    show_update_cta();
}

void VQSettingsTab::show_update_cta() {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQSettingsTab::show_update_cta");
    zindrok::vemba_pc::Repeated<zindrok::xmpp::OperationalAlert> alerts;
    alerts.Add()->set_text_2(
        tr("A new version is available. Download it by clicking 'Check for Update' from Settings.")
            .toStdString());
    handle_update_vemba_alerts(alerts, kUpdateOfferAlertKey);
}

// --- Downloading and starting the installer ----------------------------------

void VQSettingsTab::update_confirmed() {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQSettingsTab::update_confirmed");
    clear_update_alert();
    offer_pending_ = false;
    // A new download would replace the file the installer thread is checking.
    if (installer_.isRunning()) {
        ZK_LOG_WARN(win_ui, "%s: the installer is being checked and started, ignored",
                    "vemba_qt::VQSettingsTab::update_confirmed");
        return;
    }
    // A second yes (a queued offer, a required upgrade) joins the running download.
    if (downloader_.is_running()) {
        ZK_LOG_DEBUG(win_ui, "%s: a download is running already",
                     "vemba_qt::VQSettingsTab::update_confirmed");
        return;
    }
    const QUrl url(QString::fromStdString(download_url_));
    ZK_LOG_DEBUG(win_ui, "%s: start download new version : %s",
                 "vemba_qt::VQSettingsTab::update_confirmed", download_url_.c_str());
    // A download that cannot start has shown its error: no progress to wait for.
    if (!downloader_.start_download(url)) return;
    ZK_LOG_DEBUG(win_ui, "%s: downloader started", "vemba_qt::VQSettingsTab::update_confirmed");
    progress_dialog_.set_range(0, 100);
    progress_dialog_.set_value(0);
    progress_dialog_.open();
}

void VQSettingsTab::end_progress_dialog() {
    if (progress_dialog_.isVisible()) progress_dialog_.done(QDialog::Accepted);
}

void VQSettingsTab::handle_update_download_error(int code) {
    end_progress_dialog();
    show_error(tr("Can't download new version from server(Error Code:%1). Please check your "
                  "network and try it "
                  "again.")
                   .arg(code));
}

void VQSettingsTab::handle_download_path_error(int code) {
    end_progress_dialog();
    show_error(tr("Can't download new version to TEMP directory(Error Code:%1).").arg(code));
}

void VQSettingsTab::handle_update_download_finished(QString path) {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQSettingsTab::handle_update_download_finished");
    end_progress_dialog();
    auto* dialog = new VQConfirmDialog(tr("Notice"), tr("The update will start in a few seconds."),
                                       QString(), QString(), true);
    dialog->show(true);
    installer_.start_install(path,
                             zindrok::util::EnvironmentConfig::getServerConfigName() == "dev");
    ZK_LOG_DEBUG(win_ui, "%s: installer launcher thread started.",
                 "vemba_qt::VQSettingsTab::handle_update_download_finished");
}

void VQSettingsTab::handle_installer_launch_result() {
    const int result = installer_.launch_result();
    if (result > 32) {
        ZK_LOG_DEBUG(win_ui, "%s : ready to call quit()",
                     "vemba_qt::VQSettingsTab::handle_installer_launch_result");
        if (QWidget* window = main_dialog_instance()) QMetaObject::invokeMethod(window, "quit");
        return;
    }
    if (result == VQInstaller::kNotVerified) {
        ZK_LOG_DEBUG(win_ui, "%s : signature verification failed",
                     "vemba_qt::VQSettingsTab::handle_installer_launch_result");
        show_error(tr("Can't verify the updates, abort installation."));
        return;
    }
    if (result == VQInstaller::kNotNewer) {
        show_error(tr("The update is signed as version %1, which is not newer than this version "
                      "(%2). Installation aborted.")
                       .arg(QString::fromStdString(installer_.signed_version()),
                            QString::fromStdString(zindrok::util::getClientVersionString())));
        return;
    }
    ZK_LOG_DEBUG(win_ui, "%s : launch installer failed, error_code=%d",
                 "vemba_qt::VQSettingsTab::handle_installer_launch_result", result);
    show_error(
        tr("Failed to launch installer(Error code: %1). Please click 'Check for Update' later.")
            .arg(result));
}

}  // namespace vemba_qt
