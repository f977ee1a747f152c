// A camera without hardware: raw frames from a file (packed B, G, R, top row
// first, one frame after another), looped, or the test picture of
// test_pattern.h with the picture's number and capture time drawn in, at the
// frame interval in use on a thread of its own, paced by the process clock
// (client_base/sys/clock.h). Selected by VEMBA_SYNTHETIC_CAMERA=FILE:WxH or
// =pattern:WxH on machines without a camera; tests give it capability tables
// of their own.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/camera.h"

namespace vemba::camera {

// Frame intervals the default table offers: 1/30 s to 1/5 s.
inline constexpr int64_t kSyntheticMinInterval = 333333;
inline constexpr int64_t kSyntheticMaxInterval = 2000000;

struct SyntheticDevice {
    std::optional<std::string> name = std::string("Synthetic camera");
    std::optional<std::string> description = std::string("vemba synthetic camera");
    std::string file;
    bool test_pattern = false;  // draws the test picture; `file` is unused
    int width = 0;              // of the frames in the file or drawn
    int height = 0;
    // Empty: exactly the file's size in BGR24 at the default intervals.
    // Otherwise these decide which formats set_format takes; the frames stay
    // the file's, whatever size was set.
    std::vector<Capability> capabilities;
};

// Parses "FILE:WxH" (the last ':' ends the file name; sizes 1 to 8192), or
// "pattern:WxH" for the test picture. Empty when malformed.
std::optional<SyntheticDevice> parse_synthetic_setting(const std::string& value);

class SyntheticCameraSystem : public CameraSystem {
  public:
    explicit SyntheticCameraSystem(std::vector<SyntheticDevice> devices);

    std::vector<DeviceInfo> list() override;
    // Null (logged) when the file cannot be read or holds less than a frame.
    // The test picture's pictures are numbered from 0 at each start.
    std::unique_ptr<Camera> open(size_t index) override;

    // Cameras opened so far (for tests that count rebuilds).
    int open_count() const { return open_count_.load(); }

  private:
    std::vector<SyntheticDevice> devices_;
    std::atomic<int> open_count_{0};
};

}  // namespace vemba::camera
