// The camera capture library: lists the cameras, sets one up per slot at a
// requested size and frame rate, and delivers every frame as 24-bit RGB to the
// camera driver's callback object (capturer_cb.h). Works through the capture
// interface of platform/camera (V4L2 cameras, or the synthetic camera).
//
// Threads: one caller at a time (the camera driver's); frames arrive on each
// running camera's own thread, one device at a time (the gate lock).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "client_app/desktop/drivers/video/capture/videoinput/capturer_cb.h"
#include "client_app/desktop/drivers/video/capture/videoinput/library_state.h"
#include "client_app/desktop/drivers/video/capture/videoinput/video_input_device.h"
#include "platform/camera/camera.h"

namespace zindrok::video {

// One capability of a camera as getStreamCaps lists it (frame intervals in
// 100-ns units, the subtype as its four-character code).
struct StreamCapsRecord {
    int32_t inputWidth = 0;
    int32_t inputHeight = 0;
    int32_t minOutputWidth = 0;
    int32_t minOutputHeight = 0;
    int32_t maxOutputWidth = 0;
    int32_t maxOutputHeight = 0;
    int64_t minFrameInterval = 0;
    int64_t maxFrameInterval = 0;
    vemba::camera::FourCC subtype = 0;
};

class videoInput {
  public:
    // Over the cameras of this machine (vemba::camera::make_camera_system).
    videoInput();
    explicit videoInput(std::shared_ptr<vemba::camera::CameraSystem> cameras);
    ~videoInput();

    videoInput(const videoInput&) = delete;
    videoInput& operator=(const videoInput&) = delete;

    static void setVerbose(bool verbose);

    // Fills the device-name table (at most kVideoInputMaxDevices names of at
    // most 120 UTF-16 units) and returns the number of cameras listed.
    int listDevices(bool silent = false);
    static const char16_t* getDeviceName(int slot);

    void setUseCallback(bool useCallback);
    void setCapturerCallback(CapturerCB* callback);

    // Opens camera `slot` at the requested size: the first of the 18 subtypes
    // taken at exactly that size, else the closest size the camera offers,
    // else its default format. `connection` is kept for restarts.
    bool setupDevice(int slot, int width, int height, int connection);
    bool isDeviceSetup(int slot) const;
    int getWidth(int slot) const;
    int getHeight(int slot) const;
    int getSize(int slot) const;
    bool getCurrentFormat(int slot, int& width, int& height, int64_t& interval);
    bool getStreamCaps(int slot, std::vector<StreamCapsRecord>& caps);

    // Requested frame interval := 10000000 / fps; a running device is rebuilt
    // at the size in use (and stopped, logged, when it cannot keep it).
    void setFrameRate(int slot, int fps);
    void stopDevice(int slot);
    bool restartDevice(int slot);

    static const char* getMediaSubtypeAsString(vemba::camera::FourCC subtype);

  private:
    bool slotReady(int slot) const;
    int getDeviceCount();
    bool setup(int slot, int width, int height, int connection, bool keepSize);
    int start(int slot, videoInputDevice* VD, bool keepSize);
    bool chooseFormat(videoInputDevice* VD);
    bool setSizeAndSubtype(videoInputDevice* VD, int w, int h, vemba::camera::FourCC subtype);
    void findClosestSizeAndSubtype(videoInputDevice* VD, int widthIn, int heightIn, int& widthOut,
                                   int& heightOut, int64_t& intervalOut,
                                   vemba::camera::FourCC& subtypeOut);
    bool reportMissingDevice(int slot);

    std::shared_ptr<vemba::camera::CameraSystem> cameras_;
    int devicesFound = 0;
    int callbackSetCount = 0;
    bool bCallback = true;
    CapturerCB* m_capturer_cb = nullptr;
    std::array<std::unique_ptr<videoInputDevice>, kVideoInputMaxDevices> VDList;
};

}  // namespace zindrok::video
