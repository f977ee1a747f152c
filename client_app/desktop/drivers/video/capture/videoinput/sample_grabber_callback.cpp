#include "client_app/desktop/drivers/video/capture/videoinput/sample_grabber_callback.h"

#include <cstring>

#include "client_app/desktop/drivers/video/capture/videoinput/library_state.h"
#include "client_app/desktop/drivers/video/capture/videoinput/process_pixels.h"
#include "client_app/desktop/drivers/video/capture/videoinput/video_input_device.h"

namespace zindrok::video {

bool SampleGrabberCallback::setupBuffer(int numBytesIn) {
    if (bufferSetup || numBytesIn <= 0) return false;
    numBytes = numBytesIn;
    pixels.assign(static_cast<size_t>(numBytes), 0);
    bufferSetup = true;
    newFrame = false;
    latestBufferLength = 0;
    return true;
}

int SampleGrabberCallback::SampleCB(double /*sampleTime*/, const uint8_t* data, size_t length) {
    pr::scoped_lock gate(captureGateLock());
    if (!enabled) return kSampleIgnored;
    ptrBuffer = data;
    if (!ptrBuffer || !device) return kSampleHandled;

    latestBufferLength = static_cast<int>(length);
    if (!bufferSetup || length != static_cast<size_t>(numBytes)) {
        viPrint("ERROR: SampleCB() - buffer sizes do not match\n");
        return kSampleHandled;
    }

    // Frames arrive top row first; the copy holds them bottom row first.
    const size_t row = static_cast<size_t>(device->width) * 3;
    const int height = device->height;
    for (int y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + row * static_cast<size_t>(height - 1 - y),
                    ptrBuffer + row * static_cast<size_t>(y), row);
    }

    if (m_capturer_cb && m_capturer_cb->shouldRunCallBack()) {
        m_capturer_cb->threadStarted();
        unsigned char* destination = m_capturer_cb->frameBuffer();
        if (destination) {
            processPixels(pixels.data(), destination, device->width, height,
                          m_capturer_cb->needSwapRB(), m_capturer_cb->needFlip());
            m_capturer_cb->frameReady();
        } else {
            viVerbose("ERROR: frameBuffer is NULL \n");
        }
    } else if (!m_capturer_cb) {
        viVerbose("ERROR: m_capturer_cb is NULL \n");
    } else {
        viVerbose("ERROR: shouldRunCallBack is false \n");
    }
    newFrame = true;
    freezeCheck = 1;
    return kSampleHandled;
}

}  // namespace zindrok::video
