#include "client_app/desktop/ui/pages/vq_installer.h"

#include <QFile>

#include "client_base/log/vemba_log.h"
#include "platform/codesign/codesign.h"

namespace vemba_qt {

VQInstaller::VQInstaller(QObject* parent) : QThread(parent), root_pem_(vemba::codesign::pinned_release_root()) {}

VQInstaller::~VQInstaller() { wait(); }

void VQInstaller::start_install(const QString& path, bool skip_check) {
    if (isRunning()) {
        ZK_LOG_WARN(win_ui, "%s: an installer is being started already", "vemba_qt::VQInstaller::start_install");
        return;
    }
    path_ = path;
    skip_check_ = skip_check;
    start(QThread::InheritPriority);
}

void VQInstaller::run() { install(path_); }

void VQInstaller::install(const QString& path) {
    const std::string local = QFile::encodeName(path).toStdString();
    ZK_LOG_DEBUG(win_ui, "%s: path=%s", "vemba_qt::VQInstaller::install", local.c_str());
    const bool ok = vemba::codesign::verify_installer_signature(local, root_pem_);
    ZK_LOG_DEBUG(win_ui, "%s: signiture verification result = %d", "vemba_qt::VQInstaller::install", ok ? 1 : 0);
    launch_result_ = kNotVerified;
    if (ok || skip_check_) {
        ZK_LOG_DEBUG(win_ui, "%s: calling launch_detached ...", "vemba_qt::VQInstaller::install");
        launch_result_ = vemba::codesign::launch_detached(local, "update");
        ZK_LOG_DEBUG(win_ui, "%s: launch_detached() finished, result=%d", "vemba_qt::VQInstaller::install",
                     launch_result_);
    }
}

}  // namespace vemba_qt
