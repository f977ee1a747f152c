#include "client_app/desktop/ui/kit/kit_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function at global scope.
static void init_kit_qrc() { Q_INIT_RESOURCE(kit); }

namespace vemba_qt {

void init_kit_resources() { init_kit_qrc(); }

}  // namespace vemba_qt
