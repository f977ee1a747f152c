// The audio-mode driver (type 8): what the audio is used for (idle, in a
// call, ringing, ringback), the loudspeaker, the microphone mute and the
// audio route, with listeners called whenever one of them is set.
#pragma once

#include <cstdint>
#include <map>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::audio {

// Called with the mode, loudspeaker on, muted, external route available, the
// reason and the user data given with the listener.
using AudioModeListener = void (*)(int32_t mode, bool speakerOn, bool muted,
                                   bool externalRouteAvailable, int32_t reason, void* user);

class AudioModeManager : public driver::GenericDriver {
  public:
    // The modes the system sets.
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kInCall = 1;
    static constexpr int32_t kRinging = 2;
    static constexpr int32_t kRingback = 3;

    ~AudioModeManager() override = default;
    int32_t getDriverType() const final { return driver::kAudioModeManager; }

    virtual void init() = 0;
    // Empties the listener map.
    virtual void uninit() { listeners_.clear(); }
    virtual void setMode(int32_t mode) = 0;
    virtual int32_t getMode() = 0;
    virtual void setSpeakerOn(bool on) = 0;
    virtual bool isSpeakerOn() = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool isMuted() = 0;
    virtual bool isProcessingAllowed() = 0;
    virtual void callStarted() = 0;
    virtual void callEnded() = 0;
    virtual bool isHeadsetRoute() = 0;
    virtual bool isExternalRoute() = 0;
    virtual bool isExternalRouteAvailable() = 0;

    // One entry per listener: adding it again replaces its user data. The
    // map is not locked: listeners are added when the session processor
    // starts, not while notifications run.
    virtual void addListener(AudioModeListener listener, void* user) {
        listeners_[reinterpret_cast<uintptr_t>(listener)] = {listener, user};
    }
    virtual void removeListener(AudioModeListener listener) {
        listeners_.erase(reinterpret_cast<uintptr_t>(listener));
    }
    // Calls every listener, in ascending order of its address, with the
    // current state.
    virtual void notifyListeners(int32_t reason) {
        for (const auto& [address, entry] : listeners_) {
            const bool external = isExternalRouteAvailable();
            const bool muted = isMuted();
            const bool speaker = isSpeakerOn();
            const int32_t mode = getMode();
            entry.first(mode, speaker, muted, external, reason, entry.second);
        }
    }

  private:
    std::map<uintptr_t, std::pair<AudioModeListener, void*>> listeners_;
};

}  // namespace zindrok::audio
