// The desktop pages that the main window and the main page build, under the
// names and with the members they use. Tests only, until the pages are built.
#pragma once

#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_app/desktop/ui/kit/vq_notification_delegate.h"
#include "client_app/desktop/ui/tabs/vq_tab_page.h"

namespace vemba_qt {

#define VEMBA_STAND_IN_PAGE(Name)                                                \
    class Name : public VQPage {                                                 \
      public:                                                                    \
        Name(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);           \
    };
VEMBA_STAND_IN_PAGE(VQAudioSettingsPage)
VEMBA_STAND_IN_PAGE(VQCameraSettingsPage)
VEMBA_STAND_IN_PAGE(VQAlertsPage)
VEMBA_STAND_IN_PAGE(VQSkinPage)
VEMBA_STAND_IN_PAGE(VQSortDisplayPage)
#undef VEMBA_STAND_IN_PAGE

class VQSettingsTab : public VQTabPage {
    Q_OBJECT
  public:
    VQSettingsTab(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget);
    VQNotificationDelegate* notification_delegate() { return &notification_delegate_; }
    // Asked by name by the incoming-call page.
    Q_INVOKABLE bool is_progress_dialog_visible() const { return progress_dialog_visible; }
    bool progress_dialog_visible = false;
  signals:
    void clear_account_information();

  private:
    VQNotificationDelegate notification_delegate_{nullptr};
};

}  // namespace vemba_qt
