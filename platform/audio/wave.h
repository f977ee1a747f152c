// The wave audio layer the desktop's audio drivers sit on: numbered capture
// and playback devices, opened at one PCM format, fed a ring of caller-owned
// buffers (headers) that the device hands back one by one through a callback
// on a thread of the device's own. Results are the multimedia error codes the
// drivers log and pass on (0 success).
//
// The process uses one backend: ALSA unless a test installs another.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zindrok::wave {

enum class Direction { capture, playback };

// Result codes.
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kError = 1;
inline constexpr uint32_t kBadDeviceId = 2;
inline constexpr uint32_t kNotEnabled = 3;
inline constexpr uint32_t kAllocated = 4;  // the device cannot be opened
inline constexpr uint32_t kInvalidHandle = 5;
inline constexpr uint32_t kInvalidParam = 11;
inline constexpr uint32_t kBadFormat = 32;
inline constexpr uint32_t kStillPlaying = 33;
inline constexpr uint32_t kUnprepared = 34;

// The device number of the system's own choice.
inline constexpr uint32_t kMapper = 0xFFFFFFFFu;

// Open flags.
inline constexpr uint32_t kFormatQuery = 0x1;           // only ask whether the format is taken
inline constexpr uint32_t kPreferCommunication = 0x10;  // the default communication device
inline constexpr uint32_t kCallbackFunction = 0x30000;

// Header flags.
inline constexpr uint32_t kHeaderDone = 0x1;
inline constexpr uint32_t kHeaderPrepared = 0x2;
inline constexpr uint32_t kHeaderInQueue = 0x10;

// Callback messages.
inline constexpr uint32_t kCaptureData = 0x3C0;   // a capture buffer is filled
inline constexpr uint32_t kPlaybackDone = 0x3BD;  // a playback buffer is finished

// The PCM format record.
struct PcmWaveFormat {
    uint16_t formatTag = 1;  // PCM
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

// One caller-owned buffer. `user` is the caller's own value.
struct WaveHeader {
    char* data = nullptr;
    uint32_t bufferLength = 0;
    uint32_t bytesRecorded = 0;
    uintptr_t user = 0;
    uint32_t flags = 0;
};

// The flags of a header as the device's thread and a reader on another thread
// (the buffer-delay driver counts queued buffers) see them.
inline uint32_t loadFlags(WaveHeader& header) {
    return std::atomic_ref<uint32_t>(header.flags).load(std::memory_order_relaxed);
}
inline void storeFlags(WaveHeader& header, uint32_t flags) {
    std::atomic_ref<uint32_t>(header.flags).store(flags, std::memory_order_relaxed);
}

class Device;

// Called on the device's own thread for every buffer handed back, with the
// header in param1. It must not call back into the device.
using DeviceProc = void (*)(Device* device, uint32_t message, uintptr_t instance, uintptr_t param1,
                            uintptr_t param2);

// An open device; closing it (close()) deletes it.
class Device {
  public:
    virtual ~Device() = default;
    virtual uint32_t prepare(WaveHeader* header) = 0;
    virtual uint32_t unprepare(WaveHeader* header) = 0;
    // Queues a buffer: an empty one to fill (capture) or a full one to play
    // (playback starts with the first).
    virtual uint32_t add(WaveHeader* header) = 0;
    // Capture only: begin and end filling the queued buffers.
    virtual uint32_t start() = 0;
    virtual uint32_t stop() = 0;
    // Ends the transfer and hands every queued buffer back as done.
    virtual uint32_t reset() = 0;
    // kStillPlaying while buffers are queued.
    virtual uint32_t close() = 0;
    // Samples (per channel) since the open: captured so far, or played so far.
    virtual uint32_t position(uint32_t* samples) = 0;
    // The sound card the device is on; -1 for a plugin device without one.
    virtual int card() const { return -1; }
};

struct DeviceInfo {
    std::string name;  // shown to the user, whole (UTF-8)
};

class Backend {
  public:
    virtual ~Backend() = default;
    virtual std::vector<DeviceInfo> devices(Direction direction) = 0;
    // `*device` is set only for kOk without kFormatQuery.
    virtual uint32_t open(Device** device, Direction direction, uint32_t number,
                          const PcmWaveFormat& format, DeviceProc proc, uintptr_t instance,
                          uint32_t flags) = 0;
};

// Installs `backend` for the process (nullptr: back to ALSA). The caller keeps
// it alive while installed; install it before any device opens.
void setBackend(Backend* backend);
Backend& backend();

uint32_t deviceCount(Direction direction);
// kOk with the name, or kBadDeviceId.
uint32_t deviceName(Direction direction, uint32_t number, std::string* name);
// Where the device numbered `number` when it was named `name` is now: that
// number while it carries the name, else the first device that does, else
// kMapper (it went away). Devices of a sound server come and go.
uint32_t findDevice(Direction direction, uint32_t number, const std::string& name);
uint32_t open(Device** device, Direction direction, uint32_t number, const PcmWaveFormat& format,
              DeviceProc proc, uintptr_t instance, uint32_t flags);
// The device calls: kInvalidHandle for a null device, kInvalidParam for a
// null header.
uint32_t prepare(Device* device, WaveHeader* header);
uint32_t unprepare(Device* device, WaveHeader* header);
uint32_t add(Device* device, WaveHeader* header);
uint32_t start(Device* device);
uint32_t stop(Device* device);
uint32_t reset(Device* device);
// Deletes the device on success.
uint32_t close(Device* device);
uint32_t position(Device* device, uint32_t* samples);

// The format record of a PCM format; the extra-size field is 18.
PcmWaveFormat pcmFormat(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels);

// `text` cut to at most `maxBytes` bytes without splitting a UTF-8 character.
std::string cutUtf8(const std::string& text, size_t maxBytes);

}  // namespace zindrok::wave
