#pragma once

#include "client_app/desktop/engine/engine_messages.h"
#include "client_app/desktop/ui/kit/vq_notification_delegate.h"
#include "client_app/desktop/ui/kit/vq_progress_dialog.h"
#include "client_app/desktop/ui/tabs/vq_tab_page.h"
#include "client_core/session/xmpp/schema/session.pb.h"

class QLabel;
class QPushButton;

namespace vemba_qt {

class VQNavLink;
class VQProfLink;
class VQSwitchButton;
class VQTableGroup;

// Tab 103: the user's profile, the alerts row, the sound and run-on-startup
// switches, the links to the settings pages and clearing the account.
class VQSettingsTab : public VQTabPage {
    Q_OBJECT
  public:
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
    void handle_prof_link_clicked();
    void handle_click_clear_account();
    void handle_clear_confirmed();
    void handle_run_on_startup(bool on);
    void change_sound_state(bool on);
    void handle_tips_clicked();

  private:
    VQNavLink* add_link_group(const QString& caption, int target_page, VQTableGroup** group);

    VQProgressDialog progress_dialog_{nullptr};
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
