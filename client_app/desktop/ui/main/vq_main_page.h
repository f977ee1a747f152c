#pragma once

#include "client_app/desktop/ui/framework/vq_page.h"

namespace vemba_qt {

class VQAddSearchPage;
class VQContactsTab;
class VQInviteLandingPage;
class VQRecentTab;
class VQSettingsTab;
class VQTabButton;
class VQTabWidget;

// Page 0, the signed-in user's home: the tab widget with the contacts,
// recents, invite and settings tabs. A tab click asks the core; its answer
// brings the tab page to the front.
class VQMainPage : public VQPage {
    Q_OBJECT
  public:
    VQMainPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    void on_leave() override;
    void on_switched_to() override;
    int current_tab_page_id() const;
    // The login-error callback of the engine's user part.
    int handle_login_error();

    VQTabWidget* tab_widget() const { return tab_widget_; }
    VQContactsTab* contacts_tab() const { return contacts_tab_; }
    VQRecentTab* recents_tab() const { return recents_tab_; }
    VQAddSearchPage* add_search_page() const { return add_search_page_; }
    VQInviteLandingPage* invite_landing_page() const { return invite_landing_page_; }
    VQSettingsTab* settings_tab() const { return settings_tab_; }

  public slots:
    void handle_tab_changed(int index);

  private:
    VQPage* current_tab_page() const;

    VQTabWidget* tab_widget_ = nullptr;
    VQContactsTab* contacts_tab_ = nullptr;
    VQRecentTab* recents_tab_ = nullptr;
    VQAddSearchPage* add_search_page_ = nullptr;
    VQInviteLandingPage* invite_landing_page_ = nullptr;
    VQSettingsTab* settings_tab_ = nullptr;
    VQTabButton* contacts_button_ = nullptr;
    VQTabButton* recents_button_ = nullptr;
    VQTabButton* invite_button_ = nullptr;
    VQTabButton* settings_button_ = nullptr;
};

}  // namespace vemba_qt
