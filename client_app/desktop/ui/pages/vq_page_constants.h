// Texts the pages share that are not translated.
#pragma once

namespace vemba_qt {

// The first line of the about text on the Settings tab.
inline constexpr char kMakerNotice[] = "Vemba, free video and voice calls. (c) The Vemba makers";

}  // namespace vemba_qt
