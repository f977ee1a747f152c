#include "client_app/desktop/drivers/video/capture/videoinput/video_input_device.h"

#include "client_app/desktop/drivers/video/capture/videoinput/library_state.h"

namespace zindrok::video {

videoInputDevice::videoInputDevice()
    : videoType(vemba::camera::kFourccBgr24),
      sgCallback(std::make_unique<SampleGrabberCallback>()) {}

videoInputDevice::~videoInputDevice() { teardown(); }

void videoInputDevice::setSize(int w, int h) {
    if (sizeSet) {
        viVerbose("SETUP: Error device size should not be set more than once \n");
        return;
    }
    width = w;
    height = h;
    videoSize = w * h * 3;
    sizeSet = true;
    if (sgCallback) sgCallback->setupBuffer(videoSize);
}

void videoInputDevice::teardown() {
    if (!setupStarted) {
        sgCallback.reset();
        return;
    }
    viVerbose("\nSETUP: Disconnecting device %i\n", myID);
    if (sgCallback) {
        pr::scoped_lock gate(captureGateLock());
        sgCallback->enabled = false;
        sgCallback->m_capturer_cb = nullptr;
    }
    // From here no sample reaches the driver; stopping waits for the sample
    // in hand, so the callback object can go afterwards.
    if (camera) camera->stop();
    if (sgCallback) {
        viVerbose("SETUP: freeing Grabber Callback\n");
        sgCallback.reset();
    }
    if (camera) {
        viVerbose("SETUP: freeing Capture Source \n");
        camera.reset();
    }
    viVerbose("SETUP: Device %i disconnected and freed\n\n", myID);
    readyToCapture = false;
    setupStarted = false;
}

}  // namespace zindrok::video
