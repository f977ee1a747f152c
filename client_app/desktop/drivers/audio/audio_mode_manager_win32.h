// The desktop's audio-mode driver: it stores the mode and the mute flag,
// always reports the loudspeaker on and no headset or external route, and
// calls the listeners (reason 0) whenever the mode, loudspeaker or mute is set.
#pragma once

#include "client_base/pr/mutex.h"
#include "client_core/common/driver/audio_mode_manager.h"

namespace zindrok::audio {

class AudioModeManagerWin32 : public AudioModeManager {
  public:
    AudioModeManagerWin32() = default;
    ~AudioModeManagerWin32() override = default;

    void init() override;
    // Keeps the listeners.
    void uninit() override {}
    void setMode(int32_t mode) override;
    int32_t getMode() override;
    void setSpeakerOn(bool on) override;
    bool isSpeakerOn() override { return true; }
    void setMuted(bool muted) override;
    bool isMuted() override;
    bool isProcessingAllowed() override { return true; }
    void callStarted() override {}
    void callEnded() override {}
    bool isHeadsetRoute() override { return false; }
    bool isExternalRoute() override { return false; }
    bool isExternalRouteAvailable() override { return false; }

  private:
    pr::mutex lock_;  // guards mode_ and muted_ only
    int32_t mode_ = kIdle;
    bool muted_ = false;
};

}  // namespace zindrok::audio
