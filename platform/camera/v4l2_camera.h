// The cameras of this machine through V4L2: the capture nodes (device caps
// with V4L2_CAP_VIDEO_CAPTURE, so no metadata nodes) in /dev/video number
// order. A camera is named by its card, described by its driver; its
// capabilities are the sizes and frame intervals of its own pixel formats;
// frames are streamed through mmap buffers on a thread that polls the device
// and a stop eventfd, as BGR24 converted by libv4l2 where the camera has none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/camera/camera.h"
#include "platform/camera/v4l2_io.h"

namespace vemba::camera {

class V4l2CameraSystem : public CameraSystem {
  public:
    explicit V4l2CameraSystem(std::shared_ptr<V4l2Io> io);

    std::vector<DeviceInfo> list() override;
    std::unique_ptr<Camera> open(size_t index) override;

  private:
    struct Node {
        std::string path;
        DeviceInfo info;
    };
    std::vector<Node> capture_nodes();

    std::shared_ptr<V4l2Io> io_;
};

}  // namespace vemba::camera
