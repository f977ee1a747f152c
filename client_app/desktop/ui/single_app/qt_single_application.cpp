#include "client_app/desktop/ui/single_app/qt_single_application.h"

#include "client_app/desktop/engine/vemba_engine_log_reporter.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/single_app/qt_local_peer.h"
#include "client_base/log/vemba_log.h"
#include "platform/desktop/sleep_notices.h"

namespace vemba_qt {

QtSingleApplication::QtSingleApplication(int& argc, char** argv, bool /*gui_enabled*/)
    : QApplication(argc, argv) {
    sysInit(kAppId);
}

QtSingleApplication::~QtSingleApplication() = default;

void QtSingleApplication::sysInit(const QString& app_id) {
    peer_ = new QtLocalPeer(this, app_id);
    connect(peer_, &QtLocalPeer::messageReceived, this, &QtSingleApplication::receive_message);

    sleep_notices_ = new vemba::desktop::sleep_notices(this);
    connect(sleep_notices_, &vemba::desktop::sleep_notices::about_to_sleep, this, [] {
        if (VQMainDialog* dialog = VQMainDialog::instance()) dialog->sleep();
    });
    connect(sleep_notices_, &vemba::desktop::sleep_notices::resumed, this, [] {
        if (VQMainDialog* dialog = VQMainDialog::instance()) dialog->wakeup();
    });
    // The desktop session ends: leave the loop so that main shuts down in order.
    // The end of the session is never cancelled.
    connect(
        this, &QGuiApplication::commitDataRequest, this, [] { QCoreApplication::quit(); },
        Qt::DirectConnection);
}

bool QtSingleApplication::isRunning() { return peer_->isClient(); }

bool QtSingleApplication::sendMessage(const QString& message, int timeout) {
    return peer_->sendMessage(message, timeout);
}

void QtSingleApplication::receive_message(const QString& text) {
    ZK_LOG_DEBUG(win_ui, "%s(): receive %s", "QtSingleApplication::receive_message",
                 text.toLocal8Bit().constData());
    const HandOff hand_off = hand_off_of(text);
    if (hand_off.show_window) show_main_dialog();
    if (hand_off.has_address) zindrok::vemba_pc::enable_log_uri(hand_off.address);
}

HandOff hand_off_of(const QString& text) {
    HandOff result;
    if (text == QtSingleApplication::kRunMessage) {
        result.show_window = true;
    } else if (text.contains(QtSingleApplication::kUrlMessagePrefix)) {
        // The address is what follows the first ":", which in a well-formed
        // text is the one that ends the prefix.
        result.show_window = true;
        result.has_address = true;
        result.address = text.mid(text.indexOf(':') + 1).toLatin1().toStdString();
    }
    return result;
}

void show_main_dialog() {
    VQMainDialog* dialog = VQMainDialog::instance();
    if (dialog == nullptr) return;
    dialog->showNormal();
    dialog->setFocus(Qt::OtherFocusReason);
    dialog->raise();
    dialog->activateWindow();
    dialog->set_not_in_tray();
}

}  // namespace vemba_qt
