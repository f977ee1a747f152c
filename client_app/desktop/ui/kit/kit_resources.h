#pragma once

namespace vemba_qt {

// Registers the kit's images (":/images/...") with Qt's resource system. A
// program or test that links the kit calls it once before building widgets.
void init_kit_resources();

}  // namespace vemba_qt
