#include "client_app/desktop/ui/page_stand_ins/desktop_pages.h"

namespace vemba_qt {

using zindrok::vemba_pc::VembaEngine;

#define VEMBA_STAND_IN_PAGE(Name, id) \
    Name::Name(VembaEngine* engine, QWidget* parent) : VQPage(engine, id, parent) {}
VEMBA_STAND_IN_PAGE(VQAudioSettingsPage, 5)
VEMBA_STAND_IN_PAGE(VQCameraSettingsPage, 6)
VEMBA_STAND_IN_PAGE(VQAlertsPage, 9)
VEMBA_STAND_IN_PAGE(VQSkinPage, 12)
VEMBA_STAND_IN_PAGE(VQSortDisplayPage, 15)
#undef VEMBA_STAND_IN_PAGE

VQSettingsTab::VQSettingsTab(VembaEngine* engine, VQTabWidget* tab_widget)
    : VQTabPage(engine, 103, tab_widget) {}

}  // namespace vemba_qt
