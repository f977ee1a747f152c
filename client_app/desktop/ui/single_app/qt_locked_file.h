// A lock file with read (shared) and write (exclusive) locks that the system
// drops when the owning process dies, so a crashed instance never blocks the
// next start. Only the locks matter; the file's content is never used.
#pragma once

#include <QFile>

namespace vemba_qt {

class QtLockedFile : public QFile {
  public:
    enum LockMode { NoLock = 0, ReadLock = 1, WriteLock = 2 };

    explicit QtLockedFile(const QString& name = QString());
    ~QtLockedFile() override;

    // Refuses the truncate mode: another instance's lock file must not be
    // emptied under it.
    bool open(OpenMode mode) override;
    // `block` waits for the lock; otherwise false at once when it is held
    // elsewhere. NoLock unlocks.
    bool lock(LockMode mode, bool block = true);
    bool unlock();
    bool isLocked() const { return mode_ != NoLock; }
    LockMode lockMode() const { return mode_; }

  private:
    LockMode mode_ = NoLock;
};

}  // namespace vemba_qt
