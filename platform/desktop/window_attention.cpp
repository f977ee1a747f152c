#include "platform/desktop/window_attention.h"

#include <X11/Xlib.h>

#include <memory>

#include "client_base/log/vemba_log.h"

namespace vemba::desktop {

namespace {

constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kSourceApplication = 1;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A connection of its own: the flash runs once a second at most, and so
// never shares the toolkit's connection across threads.
DisplayPtr open_display(const char* caller) {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) ZK_LOG_ERROR(win_ui, "%s: no X display", caller);
    return display;
}

}  // namespace

bool set_window_attention(unsigned long window, bool on) {
    if (window == 0) {
        ZK_LOG_ERROR(win_ui, "%s: no window", "vemba::desktop::set_window_attention");
        return false;
    }
    DisplayPtr display = open_display("vemba::desktop::set_window_attention");
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? kNetWmStateAdd : kNetWmStateRemove;
    event.xclient.data.l[1] =
        static_cast<long>(XInternAtom(display.get(), "_NET_WM_STATE_DEMANDS_ATTENTION", False));
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = kSourceApplication;
    const Window root = DefaultRootWindow(display.get());
    XSendEvent(display.get(), root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(display.get(), False);
    return true;
}

}  // namespace vemba::desktop
