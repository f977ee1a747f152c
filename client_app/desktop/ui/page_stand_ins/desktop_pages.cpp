#include "client_app/desktop/ui/page_stand_ins/desktop_pages.h"

namespace vemba_qt {

using zindrok::vemba_pc::VembaEngine;

#define VEMBA_STAND_IN_PAGE(Name, id) \
    Name::Name(VembaEngine* engine, QWidget* parent) : VQPage(engine, id, parent) {}
VEMBA_STAND_IN_PAGE(VQRegisterPage, 4)
VEMBA_STAND_IN_PAGE(VQInvitePage, 10)
VEMBA_STAND_IN_PAGE(VQInvitePreviewPage, 11)
VEMBA_STAND_IN_PAGE(VQVerifyLandingPage, 13)
VEMBA_STAND_IN_PAGE(VQVerifyEnterCodePage, 14)
#undef VEMBA_STAND_IN_PAGE

VQAddSearchPage::VQAddSearchPage(VembaEngine* engine, VQTabWidget* tab_widget)
    : VQTabPage(engine, 102, tab_widget) {}

VQInviteLandingPage::VQInviteLandingPage(VembaEngine* engine, VQTabWidget* tab_widget)
    : VQTabPage(engine, 104, tab_widget) {}

}  // namespace vemba_qt
