// The devices a running sound server (PulseAudio, or PipeWire through its
// PulseAudio interface) offers: what the desktop's sound settings list.
#pragma once

#include <string>
#include <vector>

#include "platform/audio/wave.h"

namespace zindrok::wave {

struct ServerDevice {
    std::string name;         // the server's own name, for opening it
    std::string description;  // what the desktop shows
};

// False when no server answers (none runs, or it does not answer in time;
// one that let the time pass is not asked again for a minute); otherwise the
// server's sinks (playback) or its sources other than the monitors of its
// sinks (capture), in the server's order.
bool soundServerDevices(Direction direction, std::vector<ServerDevice>* devices);

}  // namespace zindrok::wave
