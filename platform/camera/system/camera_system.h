// The camera system a program opens: the synthetic camera or the V4L2 ones.
// Its own library, so that the interface (camera.h) and both realisations
// stay below it.
#pragma once

#include <memory>

#include "platform/camera/camera.h"

namespace vemba::camera {

// The environment variable that selects the synthetic camera ("FILE:WxH", or
// "pattern:WxH" for the test picture with its bar codes)
// instead of the real ones.
inline constexpr const char* kSyntheticCameraVariable = "VEMBA_SYNTHETIC_CAMERA";

// The synthetic camera when VEMBA_SYNTHETIC_CAMERA is set (a malformed value
// is logged and gives a system without cameras), else the V4L2 cameras.
std::unique_ptr<CameraSystem> make_camera_system();

}  // namespace vemba::camera
