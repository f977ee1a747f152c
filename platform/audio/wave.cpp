#include "platform/audio/wave.h"

#include <atomic>

#include "platform/audio/alsa_backend.h"

namespace zindrok::wave {

namespace {
std::atomic<Backend*> installed{nullptr};
}  // namespace

void setBackend(Backend* b) { installed.store(b); }

Backend& backend() {
    Backend* b = installed.load();
    if (b != nullptr) return *b;
    static AlsaBackend alsa;
    return alsa;
}

uint32_t deviceCount(Direction direction) {
    return static_cast<uint32_t>(backend().devices(direction).size());
}

uint32_t deviceName(Direction direction, uint32_t number, std::string* name) {
    std::vector<DeviceInfo> list = backend().devices(direction);
    if (number >= list.size()) return kBadDeviceId;
    if (name != nullptr) *name = list[number].name;
    return kOk;
}

uint32_t findDevice(Direction direction, uint32_t number, const std::string& name) {
    const std::vector<DeviceInfo> list = backend().devices(direction);
    if (number < list.size() && list[number].name == name) return number;
    for (uint32_t n = 0; n < list.size(); ++n)
        if (list[n].name == name) return n;
    return kMapper;
}

uint32_t open(Device** device, Direction direction, uint32_t number, const PcmWaveFormat& format,
              DeviceProc proc, uintptr_t instance, uint32_t flags) {
    if (device != nullptr) *device = nullptr;
    if (device == nullptr && (flags & kFormatQuery) == 0) return kInvalidParam;
    return backend().open(device, direction, number, format, proc, instance, flags);
}

uint32_t prepare(Device* device, WaveHeader* header) {
    if (device == nullptr) return kInvalidHandle;
    if (header == nullptr) return kInvalidParam;
    return device->prepare(header);
}

uint32_t unprepare(Device* device, WaveHeader* header) {
    if (device == nullptr) return kInvalidHandle;
    if (header == nullptr) return kInvalidParam;
    return device->unprepare(header);
}

uint32_t add(Device* device, WaveHeader* header) {
    if (device == nullptr) return kInvalidHandle;
    if (header == nullptr) return kInvalidParam;
    return device->add(header);
}

uint32_t start(Device* device) { return device == nullptr ? kInvalidHandle : device->start(); }
uint32_t stop(Device* device) { return device == nullptr ? kInvalidHandle : device->stop(); }
uint32_t reset(Device* device) { return device == nullptr ? kInvalidHandle : device->reset(); }
uint32_t close(Device* device) { return device == nullptr ? kInvalidHandle : device->close(); }

uint32_t position(Device* device, uint32_t* samples) {
    if (device == nullptr) return kInvalidHandle;
    if (samples == nullptr) return kInvalidParam;
    return device->position(samples);
}

PcmWaveFormat pcmFormat(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels) {
    PcmWaveFormat f;
    f.formatTag = 1;
    f.channels = channels;
    f.samplesPerSec = sampleRate;
    f.bitsPerSample = bitsPerSample;
    f.blockAlign = static_cast<uint16_t>(bitsPerSample * channels / 8);
    f.avgBytesPerSec = sampleRate * f.blockAlign;
    f.extraSize = 18;
    return f;
}

std::string cutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace zindrok::wave
