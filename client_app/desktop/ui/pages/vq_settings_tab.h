#pragma once

#include <QPointer>
#include <cstdint>
#include <string>

#include "client_app/desktop/engine/engine_messages.h"
#include "client_app/desktop/ui/kit/vq_notification_delegate.h"
#include "client_app/desktop/ui/kit/vq_progress_dialog.h"
#include "client_app/desktop/ui/pages/update_downloader.h"
#include "client_app/desktop/ui/pages/version_checker.h"
#include "client_app/desktop/ui/pages/vq_installer.h"
#include "client_app/desktop/ui/tabs/vq_tab_page.h"
#include "client_core/session/xmpp/schema/session.pb.h"

class QLabel;
class QPushButton;

namespace vemba_qt {

class VQConfirmDialog;
class VQNavLink;
class VQProfLink;
class VQSwitchButton;
class VQTableGroup;
class VQTimer;

// Tab 103: the user's profile, the alerts row, the sound and run-on-startup
// switches, the links to the settings pages and clearing the account; and the
// update flow: checking the update server for a newer client, downloading,
// checking and starting its installer.
class VQSettingsTab : public VQTabPage {
    Q_OBJECT
  public:
    static constexpr int kUpdateCheckIntervalMs = 600000;
    static constexpr int64_t kNextCheckDelaySeconds = 86400;
    static constexpr int64_t kRejectedOfferDelaySeconds = 604800;

    VQSettingsTab(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget);

    VQNotificationDelegate* notification_delegate() { return &badge_; }
    // Asked by name by the incoming-call page: an update download shows it.
    Q_INVOKABLE bool is_progress_dialog_visible() const { return progress_dialog_.isVisible(); }

    int handle_update_vemba_alerts(
        const zindrok::vemba_pc::Repeated<zindrok::xmpp::OperationalAlert>& alerts, int key);
    int handle_display_settings(const zindrok::xmpp::Contact& contact);
    void set_profile(const zindrok::xmpp::Contact& contact);
    // Removes the update-offer alert (key 1).
    void clear_update_alert();
    int handle_update_required(const std::string& first_text, const std::string& second_text);
    // The version document's address on the configured update server.
    static QString make_updater_version_url();
    void do_check_update(bool user);
    // Lists the update offer among the alerts (the call to action).
    void show_update_cta();

    VersionChecker* version_checker() { return &version_checker_; }
    VQProgressDialog* progress_dialog() { return &progress_dialog_; }
    UpdateDownloader* downloader() { return &downloader_; }
    VQInstaller* installer() { return &installer_; }
    VQTimer* update_timer() const { return update_timer_; }
    QPushButton* check_update_button() const { return check_update_button_; }
    bool offer_pending() const { return offer_pending_; }
    bool required_upgrade_mode() const { return required_upgrade_mode_; }

    VQProfLink* profile_link() const { return profile_link_; }
    VQSwitchButton* sound_switch() const { return sound_switch_; }
    VQSwitchButton* startup_switch() const { return startup_switch_; }
    VQTableGroup* alerts_group() const { return alerts_group_; }
    VQNavLink* alerts_link() const { return alerts_link_; }
    VQNavLink* tips_link() const { return tips_link_; }
    QPushButton* clear_account_button() const { return clear_account_button_; }
    QLabel* about_label() const { return about_label_; }

  signals:
    void clear_account_information();

  public slots:
    void check_update_now();
    void check_update_by_timer();
    void handle_prof_link_clicked();
    void handle_click_clear_account();
    void handle_clear_confirmed();
    void handle_run_on_startup(bool on);
    void change_sound_state(bool on);
    void update_confirmed();
    void update_rejected();
    void handle_tips_clicked();
    void handle_check_update_success(std::string body);
    void handle_check_update_failed(int code);
    void handle_check_update_canceled();
    void handle_update_download_error(int code);
    void handle_download_path_error(int code);
    void handle_update_download_finished(QString path);
    void handle_installer_launch_result();
    void check_update_for_required_upgrade();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void show_error(const QString& text);
    void store_next_check_time(int64_t delay_seconds, const char* function);
    // Ends the progress dialog without counting it as a Cancel.
    void end_progress_dialog();
    VQNavLink* add_link_group(const QString& caption, int target_page, VQTableGroup** group);

    VersionChecker version_checker_;
    VQProgressDialog progress_dialog_{nullptr};
    UpdateDownloader downloader_;
    VQInstaller installer_;
    std::string download_url_;
    QPointer<VQConfirmDialog> checking_dialog_;
    VQTimer* update_timer_ = nullptr;
    QPushButton* check_update_button_ = nullptr;
    bool required_upgrade_mode_ = false;
    bool offer_pending_ = false;
    bool silent_check_ = false;
    VQProfLink* profile_link_ = nullptr;
    VQSwitchButton* sound_switch_ = nullptr;
    VQSwitchButton* startup_switch_ = nullptr;
    VQTableGroup* alerts_group_ = nullptr;
    VQNavLink* alerts_link_ = nullptr;
    VQNavLink* tips_link_ = nullptr;
    VQNavLink* skins_link_ = nullptr;
    QPushButton* clear_account_button_ = nullptr;
    QLabel* about_label_ = nullptr;
    VQNotificationDelegate badge_{nullptr};
};

}  // namespace vemba_qt
