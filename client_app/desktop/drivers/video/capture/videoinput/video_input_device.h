// One camera slot of videoInput: the opened camera, the format chosen for it,
// the frame size its buffers were made for, and the callback object that its
// frames go through. A record is set up at most once; stopping a device tears
// its record down and puts a fresh one in the slot.
#pragma once

#include <memory>
#include <string>

#include "client_app/desktop/drivers/video/capture/videoinput/sample_grabber_callback.h"
#include "platform/camera/camera.h"

namespace zindrok::video {

class videoInputDevice {
  public:
    videoInputDevice();
    ~videoInputDevice();  // tears down
    videoInputDevice(const videoInputDevice&) = delete;
    videoInputDevice& operator=(const videoInputDevice&) = delete;

    // Sets the frame size and the callback's buffer, once per record.
    void setSize(int w, int h);
    // Stops frame delivery (no sample reaches the driver once the gate lock
    // is passed), stops the camera and frees what the setup made.
    void teardown();

    int videoSize = 0;  // width × height × 3
    int width = 0;
    int height = 0;
    int tryWidth = 0;
    int tryHeight = 0;

    std::unique_ptr<vemba::camera::Camera> camera;
    vemba::camera::Format mediaType;  // the format last written for the camera
    vemba::camera::FourCC videoType;  // the chosen subtype's code

    std::unique_ptr<SampleGrabberCallback> sgCallback;

    bool tryDiffSize = false;
    bool readyToCapture = false;
    bool sizeSet = false;
    bool setupStarted = false;

    int connection = 0;
    int myID = -1;
    int requestedFrameTime = -1;  // 100-ns units; -1: none

    std::string nDeviceName;
};

}  // namespace zindrok::video
