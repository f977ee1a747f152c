// The mixer layer the microphone driver reads and sets the recording level
// through: numbered mixers, each with destination lines (the wave-in one among
// them) fed by source lines, and the controls of a line (volume, mute, on/off,
// source selector). Results are the multimedia error codes (0 success).
//
// Over ALSA mixer 0 is the "default" control device, then one mixer per card;
// its wave-in destination is laid out from the simple mixer's elements
// (mixer_layout.h): the capture volume, the capture switch (as the mute
// control) and a boost or gain-control switch (as the on/off control), or,
// on a card with a capture-source selector, that selector (MUX) with one
// source line per item.
//
// The process uses one backend: ALSA unless a test installs another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zindrok::wave {
class Device;
}

namespace zindrok::mixer {

// Result codes beyond wave::kOk (0).
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kError = 1;
inline constexpr uint32_t kBadDeviceId = 2;
inline constexpr uint32_t kInvalidHandle = 5;
inline constexpr uint32_t kInvalidParam = 11;
inline constexpr uint32_t kInvalidLine = 1024;
inline constexpr uint32_t kInvalidControl = 1025;

// Line flags.
inline constexpr uint32_t kLineActive = 0x1;
inline constexpr uint32_t kLineDisconnected = 0x8000;

// Line component types.
inline constexpr uint32_t kDestinationWaveIn = 7;
inline constexpr uint32_t kSourceMicrophone = 0x1003;

// Control types.
inline constexpr uint32_t kControlMux = 0x70010001;
inline constexpr uint32_t kControlVolume = 0x50030001;
inline constexpr uint32_t kControlMute = 0x20010002;
inline constexpr uint32_t kControlOnOff = 0x20010001;
inline constexpr uint32_t kControlLoudness = 0x20010004;
inline constexpr uint32_t kControlBoolean = 0x20010000;

struct Caps {
    std::string productName;
    uint32_t destinations = 0;
};

struct Line {
    uint32_t lineId = 0;
    uint32_t flags = 0;
    uint32_t componentType = 0;
    uint32_t connections = 0;
    uint32_t controls = 0;
};

struct Control {
    uint32_t controlId = 0;
    uint32_t type = 0;
    std::string name;
    uint32_t items = 0;  // a selector's choices; 0 for the others
    uint32_t minimum = 0;
    uint32_t maximum = 0;
};

// An open mixer; closing it (close()) deletes it.
class Handle {
  public:
    virtual ~Handle() = default;
};

class Backend {
  public:
    virtual ~Backend() = default;
    virtual uint32_t count() = 0;
    virtual uint32_t caps(uint32_t mixer, Caps* caps) = 0;
    virtual uint32_t destination(uint32_t mixer, uint32_t index, Line* line) = 0;
    virtual uint32_t source(uint32_t mixer, uint32_t destination, uint32_t index, Line* line) = 0;
    // Every control of a line; kError when it has none.
    virtual uint32_t controls(uint32_t mixer, uint32_t lineId, std::vector<Control>* controls) = 0;
    virtual uint32_t control(uint32_t mixer, uint32_t controlId, Control* control) = 0;
    // One value per item of a selector, else one value (a level, or 0/1).
    virtual uint32_t values(uint32_t mixer, uint32_t controlId, std::vector<uint32_t>* values) = 0;
    virtual uint32_t setValue(uint32_t mixer, uint32_t controlId, uint32_t value) = 0;
    // The mixer of an open capture device.
    virtual uint32_t mixerOfWaveIn(wave::Device* device, uint32_t* mixer) = 0;
    virtual uint32_t open(uint32_t mixer, Handle** handle) = 0;
};

// Installs `backend` for the process (nullptr: back to ALSA). The caller keeps
// it alive while installed.
void setBackend(Backend* backend);
Backend& backend();

// Deletes an open mixer; kInvalidHandle for null.
uint32_t close(Handle* handle);

}  // namespace zindrok::mixer
