// The audio drivers the VoIP audio device drives: the recorder (type 6), the
// player (type 7), the buffer delay (type 18) and the microphone (type 17), with the format record
// and data callback they share with the desktop's wave components.
#pragma once

#include <cstdint>

#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::audio {

struct PcmFormat {
    int32_t sampleRate = 0;     // samples per second per channel
    uint16_t frameSamples = 0;  // samples in one frame (one device buffer)
    uint8_t bitsPerSample = 0;
    uint8_t channels = 0;
};

// Bytes of one frame: frame samples x channels x bits / 8, the product first.
inline int32_t frameBytes(const PcmFormat& format) {
    return static_cast<int32_t>(format.frameSamples) * format.channels * format.bitsPerSample / 8;
}

// Called with (sample data, length in bytes, the user data given at start);
// 0 means the data was taken (capture) or the buffer was filled (playback).
using AudioDataCallback = int (*)(void* data, uint32_t length, void* userData);

// Microphone capture. init stores the format, callback and user data; start
// opens the device and starts delivering frames to the callback on a thread of
// its own; stop (and uninit) closes the device again.
class Recorder : public driver::GenericDriver {
  public:
    int32_t getDriverType() const final { return driver::kRecorder; }
    virtual bool init(const PcmFormat* format, AudioDataCallback callback, void* userData) = 0;
    virtual void uninit() = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
};

// Loudspeaker playback; the callback fills each buffer the device has played.
class Player : public driver::GenericDriver {
  public:
    int32_t getDriverType() const final { return driver::kPlayer; }
    virtual bool init(const PcmFormat* format, AudioDataCallback callback, void* userData) = 0;
    virtual void uninit() = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
};

// How far apart the loudspeaker signal and its echo in the microphone signal
// are: the echo canceller reads it before each cancellation.
class BufferDelay : public driver::GenericDriver {
  public:
    int32_t getDriverType() const final { return driver::kBufferDelay; }
    // Milliseconds of delay and the skew between the two device clocks in
    // samples; 0 and 0 when nothing was measured.
    virtual void getDelay(int* delayMs, int* skew) = 0;
};

// The analog recording level of the microphone in use, on a scale of 0 to
// 255, for the automatic gain control.
class Microphone : public driver::GenericDriver {
  public:
    int32_t getDriverType() const final { return driver::kMicrophone; }
    // True when a microphone level can be controlled; the argument is unused.
    virtual bool init(void* arg) = 0;
    virtual void uninit() = 0;
    // 1 written, -1 the write failed, 0 nothing to write to.
    virtual int setVolume(int level) = 0;
    // 0..255, or -1 when nothing can be read.
    virtual int getVolume() = 0;
};

}  // namespace zindrok::audio
