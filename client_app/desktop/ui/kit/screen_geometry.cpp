#include "client_app/desktop/ui/kit/screen_geometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace vemba_qt {

namespace {

std::function<VQScreens()>& source() {
    static std::function<VQScreens()> installed;
    return installed;
}

}  // namespace

VQScreens current_screens() {
    if (source()) return source()();
    VQScreens screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.primary = primary->geometry();
        screens.desktop = primary->virtualGeometry();
    }
    return screens;
}

void set_screen_source(std::function<VQScreens()> installed) { source() = std::move(installed); }

QRect held_within_desktop(QRect geometry, const QSize& desktop) {
    const int desktop_width = desktop.width();
    const int desktop_height = desktop.height();
    if (geometry.width() > desktop_width) geometry.setWidth(desktop_width);
    if (geometry.height() > desktop_height) geometry.setHeight(desktop_height);
    if (geometry.x() < 0) geometry.moveLeft(0);
    if (geometry.y() < 0) geometry.moveTop(0);
    if (geometry.x() + geometry.width() > desktop_width)
        geometry.moveLeft(desktop_width - geometry.width());
    if (geometry.y() + geometry.height() > desktop_height)
        geometry.moveTop(desktop_height - geometry.height());
    return geometry;
}

}  // namespace vemba_qt
