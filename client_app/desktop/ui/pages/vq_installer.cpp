#include "client_app/desktop/ui/pages/vq_installer.h"

#include <QFile>

#include "client_base/log/vemba_log.h"
#include "client_core/session/account/config/version.h"
#include "platform/codesign/codesign.h"

// ThreadSanitizer cannot see the locks inside Debian's Qt that order the
// queued finished() before the GUI thread reads the result: the thread marks
// its hand-over and the reader its take-over.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace vemba_qt {

namespace {

#if defined(__SANITIZE_THREAD__)
void mark_result_handed_over(const int* result) { __tsan_release(const_cast<int*>(result)); }
void mark_result_taken_over(const int* result) { __tsan_acquire(const_cast<int*>(result)); }
#else
void mark_result_handed_over(const int*) {}
void mark_result_taken_over(const int*) {}
#endif

}  // namespace

VQInstaller::VQInstaller(QObject* parent)
    : QThread(parent), root_pem_(vemba::codesign::pinned_release_root()) {}

VQInstaller::~VQInstaller() {
    wait();
    mark_result_taken_over(&launch_result_);
}

void VQInstaller::start_install(const QString& path, bool skip_check) {
    if (isRunning()) {
        ZK_LOG_WARN(win_ui, "%s: an installer is being started already",
                    "vemba_qt::VQInstaller::start_install");
        return;
    }
    path_ = path;
    skip_check_ = skip_check;
    client_version_ = zindrok::util::getClientVersionString();
    // The last receiver of finished(), so it runs on the thread after Qt has
    // read this object for every other receiver: from there on the
    // destructor may go ahead.
    disconnect(last_mark_);
    last_mark_ = connect(
        this, &QThread::finished, this, [this] { mark_result_handed_over(&launch_result_); },
        Qt::DirectConnection);
    start(QThread::InheritPriority);
}

void VQInstaller::run() {
    install(path_);
    mark_result_handed_over(&launch_result_);
}

int VQInstaller::launch_result() const {
    mark_result_taken_over(&launch_result_);
    return launch_result_;
}

void VQInstaller::install(const QString& path) {
    const std::string local = QFile::encodeName(path).toStdString();
    ZK_LOG_DEBUG(win_ui, "%s: path=%s", "vemba_qt::VQInstaller::install", local.c_str());
    signed_version_.clear();
    const bool verified =
        vemba::codesign::verify_installer_signature(local, root_pem_, &signed_version_);
    ZK_LOG_DEBUG(win_ui, "%s: signiture verification result = %d", "vemba_qt::VQInstaller::install",
                 verified ? 1 : 0);
    // The signature vouches for the version it carries, not for the one the
    // version document claims: only a signed newer version replaces this one.
    const bool newer =
        verified &&
        zindrok::util::Version(client_version_).compare(zindrok::util::Version(signed_version_)) ==
            zindrok::util::Version::kLess;
    if (verified && !newer)
        ZK_LOG_ERROR(win_ui, "%s: the installer is signed as version %s, not newer than %s",
                     "vemba_qt::VQInstaller::install", signed_version_.c_str(),
                     client_version_.c_str());
    launch_result_ = verified ? kNotNewer : kNotVerified;
    if (newer || skip_check_) {
        ZK_LOG_DEBUG(win_ui, "%s: calling launch_detached ...", "vemba_qt::VQInstaller::install");
        launch_result_ = vemba::codesign::launch_detached(local, "update");
        ZK_LOG_DEBUG(win_ui, "%s: launch_detached() finished, result=%d",
                     "vemba_qt::VQInstaller::install", launch_result_);
    }
}

}  // namespace vemba_qt
