#include "platform/desktop/sleep_notices.h"

#include <QDBusConnection>

#include "client_base/log/vemba_log.h"

namespace vemba::desktop {

sleep_notices::sleep_notices(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        ZK_LOG_WARN(win_ui, "No system bus: suspend and resume are not noticed");
        return;
    }
    // Naming the service makes QtDBus deliver only what its current owner sends.
    listening_ = bus.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                             SLOT(on_prepare_for_sleep(bool)));
    if (!listening_) ZK_LOG_WARN(win_ui, "Cannot listen to the system's sleep notices");
}

void sleep_notices::on_prepare_for_sleep(bool start) {
    ZK_LOG_INFO(win_ui, "System %s", start ? "goes to sleep" : "has resumed");
    if (start) {
        emit about_to_sleep();
    } else {
        emit resumed();
    }
}

}  // namespace vemba::desktop
