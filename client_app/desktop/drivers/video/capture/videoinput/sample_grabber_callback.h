// Receives a running camera's frames on its streaming thread and hands each
// one, converted as the capturer callback asks, to the camera driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client_app/desktop/drivers/video/capture/videoinput/capturer_cb.h"

namespace zindrok::video {

class videoInput;
class videoInputDevice;

// SampleCB results: the sample was looked at / ignored (capture disabled).
inline constexpr int kSampleHandled = 0;
inline constexpr int kSampleIgnored = 1;

// Owned by its device record. Between setup and teardown the streaming thread
// reads every field under the gate lock (captureGateLock()); the owner writes
// `enabled` and `m_capturer_cb` only under it, and the rest only while the
// camera is not running.
class SampleGrabberCallback {
  public:
    SampleGrabberCallback() = default;
    SampleGrabberCallback(const SampleGrabberCallback&) = delete;
    SampleGrabberCallback& operator=(const SampleGrabberCallback&) = delete;

    // Sizes the copy buffer once (later calls change nothing).
    bool setupBuffer(int numBytesIn);

    // One sample: packed B, G, R pixels, top row first, `length` bytes. Copied
    // bottom row first (the order the driver's conversions expect), then
    // written into the capturer callback's frame buffer and announced.
    int SampleCB(double sampleTime, const uint8_t* data, size_t length);

    int freezeCheck = 0;
    int latestBufferLength = 0;
    int numBytes = 0;
    bool newFrame = false;
    bool bufferSetup = false;
    bool enabled = false;
    std::vector<uint8_t> pixels;  // the copy buffer, numBytes bytes
    const uint8_t* ptrBuffer = nullptr;
    videoInput* owner = nullptr;
    videoInputDevice* device = nullptr;
    CapturerCB* m_capturer_cb = nullptr;
};

}  // namespace zindrok::video
