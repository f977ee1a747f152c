// The call sounds (driver type 9): the ring tone of an incoming call and the
// ring-back tone while an outgoing call rings, started and stopped by the
// call session's sound-effect manager.
#pragma once

#include <cstdint>
#include <string>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::audio {

class SoundEffPlayer : public driver::GenericDriver {
  public:
    static constexpr int kRingTone = 0;
    static constexpr int kRingBack = 1;

    ~SoundEffPlayer() override = default;
    int32_t getDriverType() const final { return driver::kSoundEffPlayer; }

    // Starts the sound of `kind`, looping until stop(); `name` is unused.
    virtual void play(int kind, const std::string& name) = 0;
    // Stops both sounds.
    virtual void stop() = 0;
};

}  // namespace zindrok::audio
