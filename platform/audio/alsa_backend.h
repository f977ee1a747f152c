// The wave layer over ALSA PCM devices. Devices are the PCM names that ALSA's
// hints list for the direction, named by their whole description, "default"
// first: each sound card device once, and the configuration's own devices,
// but no plug-in that names no device of its own; the mapper opens "default".
// Where a sound server runs, the devices are instead "default" and the
// server's devices by their descriptions, played through ALSA's plug-in.
// Each open device runs one thread that reads or writes the queued buffers
// (S16_LE or U8 at the asked rate, one buffer per period, no resampling) and
// hands each one back through the device callback.
#pragma once

#include <string>
#include <vector>

#include "platform/audio/wave.h"

namespace zindrok::wave {

class AlsaBackend : public Backend {
  public:
    struct Entry {
        std::string pcm;  // the ALSA PCM name
        DeviceInfo info;
    };

    std::vector<DeviceInfo> devices(Direction direction) override;
    uint32_t open(Device** device, Direction direction, uint32_t number,
                  const PcmWaveFormat& format, DeviceProc proc, uintptr_t instance,
                  uint32_t flags) override;

  private:
    static std::vector<Entry> entries(Direction direction);
};

}  // namespace zindrok::wave
