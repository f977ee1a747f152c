// The desktop pages that the main window and the main page build, under the
// names and with the members they use. Tests only, until the pages are built.
#pragma once

#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_app/desktop/ui/tabs/vq_tab_page.h"

namespace vemba_qt {

#define VEMBA_STAND_IN_PAGE(Name)                                                \
    class Name : public VQPage {                                                 \
      public:                                                                    \
        Name(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);           \
    };
VEMBA_STAND_IN_PAGE(VQRegisterPage)
VEMBA_STAND_IN_PAGE(VQInvitePage)
VEMBA_STAND_IN_PAGE(VQInvitePreviewPage)
VEMBA_STAND_IN_PAGE(VQVerifyLandingPage)
VEMBA_STAND_IN_PAGE(VQVerifyEnterCodePage)
#undef VEMBA_STAND_IN_PAGE

class VQAddSearchPage : public VQTabPage {
    Q_OBJECT
  public:
    VQAddSearchPage(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget);
};

class VQInviteLandingPage : public VQTabPage {
    Q_OBJECT
  public:
    VQInviteLandingPage(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget);
};

}  // namespace vemba_qt
