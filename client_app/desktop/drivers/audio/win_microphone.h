// The desktop's microphone driver (type 17): finds on every mixer the line
// that feeds the wave-in destination and its volume, mute and on/off
// controls, binds to the mixer of the capture device the wave-in component
// opens, and lets the gain control read and set its level. Binding saves the
// level and on/off state and switches on/off off; releasing puts both back.
#pragma once

#include <array>
#include <cstdint>

#include "client_base/pr/mutex.h"
#include "client_core/common/driver/audio.h"
#include "platform/audio/mixer.h"

namespace zindrok::wave {
class Device;
}

namespace zindrok::audio {

// What the scan found on one mixer, and what a bind read from it.
struct MixerMicrophoneState {
    uint32_t lineId = 0;
    bool microphoneValid = false;
    uint32_t volumeControlId = 0;
    bool volumeValid = false;
    int savedLevel = -1;
    uint32_t maximum = 0xFFFF;
    uint32_t minimum = 0;
    uint32_t muteControlId = 0;
    bool muteValid = false;
    uint32_t onOffControlId = 0;
    bool onOffValid = false;
    bool savedOnOff = false;
    bool savedOnOffRead = false;
};

class WinMicrophone : public Microphone {
  public:
    static constexpr uint32_t kMaxMixers = 40;
    static constexpr size_t kMaxControls = 20;

    WinMicrophone();
    ~WinMicrophone() override;

    bool init(void* arg) override;
    void uninit() override;
    int setVolume(int level) override;
    int getVolume() override;

    // Called by the wave-in component after it opened `device`.
    bool bindToWaveIn(wave::Device* device);

    // For tests: the scan's result for one mixer.
    MixerMicrophoneState mixerState(uint32_t mixer);

  private:
    bool scan();
    void scanDestinations(uint32_t mixer, MixerMicrophoneState& state, uint32_t destinations,
                          bool* failed);
    void recordControls(const std::vector<mixer::Control>& controls, MixerMicrophoneState& state,
                        bool takeBoolean);
    // Puts back what the bind saved and closes the mixer.
    void restoreAndClose();
    void clearTable();
    int readLevel();
    int writeLevel(int level);
    bool readOnOff(bool* on);
    bool writeOnOff(bool on);

    pr::mutex lock_;
    mixer::Handle* handle_ = nullptr;
    uint32_t selected_ = 0;
    bool enumerated_ = false;
    bool open_ = false;
    std::array<MixerMicrophoneState, kMaxMixers> table_{};
};

}  // namespace zindrok::audio
