#include "platform/camera/system/camera_system.h"

#include <cstdlib>

#include "client_base/log/vemba_log.h"
#include "platform/camera/synthetic/synthetic_camera.h"
#include "platform/camera/v4l2_camera.h"
#include "platform/camera/v4l2_io.h"

namespace vemba::camera {

std::unique_ptr<CameraSystem> make_camera_system() {
    const char* setting = std::getenv(kSyntheticCameraVariable);
    if (!setting) return std::make_unique<V4l2CameraSystem>(make_libv4l2_io());
    std::optional<SyntheticDevice> device = parse_synthetic_setting(setting);
    if (!device) {
        ZK_LOG_ERROR(vcapture,
                     "%s=%s is neither FILE:WIDTHxHEIGHT nor pattern:WIDTHxHEIGHT; no camera",
                     kSyntheticCameraVariable, setting);
        return std::make_unique<SyntheticCameraSystem>(std::vector<SyntheticDevice>{});
    }
    return std::make_unique<SyntheticCameraSystem>(std::vector<SyntheticDevice>{*device});
}

}  // namespace vemba::camera
