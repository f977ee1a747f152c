// Window attention on an X11 desktop: the window manager's "demands
// attention" mark (_NET_WM_STATE_DEMANDS_ATTENTION), which taskbars show by
// flashing the window's button. The mark lives in the window's _NET_WM_STATE
// property and changes through requests to the window manager.
#pragma once

namespace vemba::desktop {

// Asks the window manager to set or clear the mark. False, logged, without an
// X display or for window 0.
bool set_window_attention(unsigned long window, bool on);

}  // namespace vemba::desktop
