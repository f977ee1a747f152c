#include "client_app/desktop/ui/single_app/qt_locked_file.h"

#include "client_base/log/vemba_log.h"
#include "platform/desktop/file_lock.h"

namespace vemba_qt {

using vemba::desktop::file_lock_mode;
using vemba::desktop::lock_file;

QtLockedFile::QtLockedFile(const QString& name) : QFile(name) {}

QtLockedFile::~QtLockedFile() {
    if (isOpen()) unlock();
}

bool QtLockedFile::open(OpenMode mode) {
    if (mode & QIODevice::Truncate) {
        ZK_LOG_WARN(win_ui, "QtLockedFile::open(): Truncate mode not allowed.");
        return false;
    }
    return QFile::open(mode);
}

bool QtLockedFile::lock(LockMode mode, bool block) {
    if (!isOpen()) {
        ZK_LOG_WARN(win_ui, "QtLockedFile::lock(): file is not opened");
        return false;
    }
    if (mode == NoLock) return unlock();
    if (mode == mode_) return true;
    // flock converts a held lock in place; a failed conversion may have let the
    // old lock go, so the mode is only kept on success.
    if (!lock_file(handle(), mode == ReadLock ? file_lock_mode::shared : file_lock_mode::exclusive,
                   block)) {
        if (mode_ != NoLock) unlock();
        return false;
    }
    mode_ = mode;
    return true;
}

bool QtLockedFile::unlock() {
    if (!isOpen()) {
        ZK_LOG_WARN(win_ui, "QtLockedFile::unlock(): file is not opened");
        return false;
    }
    if (mode_ == NoLock) return true;
    if (!lock_file(handle(), file_lock_mode::none, true)) return false;
    mode_ = NoLock;
    return true;
}

}  // namespace vemba_qt
