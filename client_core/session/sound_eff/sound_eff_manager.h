// Sets the device up for the phase of a call: the ring and ring-back sounds,
// what the audio is used for (audio-mode manager) and whether the screen must
// stay on. It drives three drivers from the registry and keeps no state of
// its own; a driver that is missing is logged at construction and skipped.
//
// Thread: the call-session manager's.
#pragma once

namespace zindrok::video {
class ScreenManager;
}

namespace zindrok::audio {

class AudioModeManager;
class SoundEffPlayer;

class SoundEffManager {
  public:
    // Fetches the drivers, then sets the idle state.
    SoundEffManager();
    virtual ~SoundEffManager();
    SoundEffManager(const SoundEffManager&) = delete;
    SoundEffManager& operator=(const SoundEffManager&) = delete;

    void ring();
    void ringBack();
    void inAudioCall();
    void inVideoCall();
    void endCall();
    void idle();

  private:
    AudioModeManager* audio_mode_manager_ = nullptr;
    SoundEffPlayer* player_ = nullptr;
    video::ScreenManager* screen_manager_ = nullptr;
};

}  // namespace zindrok::audio
