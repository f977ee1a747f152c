#include "client_app/desktop/drivers/audio/audio_mode_manager_win32.h"

namespace zindrok::audio {

// Resets the mode only, without a notification.
void AudioModeManagerWin32::init() {
    pr::scoped_lock l(lock_);
    mode_ = kIdle;
}

void AudioModeManagerWin32::setMode(int32_t mode) {
    {
        pr::scoped_lock l(lock_);
        mode_ = mode;
    }
    notifyListeners(0);
}

int32_t AudioModeManagerWin32::getMode() {
    pr::scoped_lock l(lock_);
    return mode_;
}

// The desktop's loudspeaker is always on; the listeners still hear of it.
void AudioModeManagerWin32::setSpeakerOn(bool) { notifyListeners(0); }

void AudioModeManagerWin32::setMuted(bool muted) {
    {
        pr::scoped_lock l(lock_);
        muted_ = muted;
    }
    notifyListeners(0);
}

bool AudioModeManagerWin32::isMuted() {
    pr::scoped_lock l(lock_);
    return muted_;
}

}  // namespace zindrok::audio
