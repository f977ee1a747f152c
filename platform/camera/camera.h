// The capture interface that the camera library works through: list the
// cameras, read what each offers, choose a format and frame interval, and run
// it with a frame callback. Realised over V4L2 (v4l2_camera.h) and by the
// synthetic camera (synthetic/synthetic_camera.h) for machines without one;
// system/camera_system.h chooses between the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemba::camera {

// A pixel format by its four-character code (the codes of linux/videodev2.h).
using FourCC = uint32_t;

constexpr FourCC make_fourcc(char a, char b, char c, char d) {
    return static_cast<FourCC>(static_cast<uint8_t>(a)) |
           static_cast<FourCC>(static_cast<uint8_t>(b)) << 8 |
           static_cast<FourCC>(static_cast<uint8_t>(c)) << 16 |
           static_cast<FourCC>(static_cast<uint8_t>(d)) << 24;
}

// Packed 24-bit pixels, bytes B, G, R: the format every camera delivers its
// frames in, whatever format it was set to.
inline constexpr FourCC kFourccBgr24 = make_fourcc('B', 'G', 'R', '3');

// The code as four printable characters ("BGR3"); other bytes show as '.'.
inline std::string fourcc_text(FourCC code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return text;
}

// Frame intervals are counted in units of 100 ns (333333 is 1/30 s).
inline constexpr int64_t kIntervalUnitsPerSecond = 10000000;
// No interval asked for or known.
inline constexpr int64_t kNoInterval = -1;

struct Format {
    int width = 0;
    int height = 0;
    FourCC fourcc = 0;
    int64_t interval = kNoInterval;
};

// One range of sizes a camera offers in one pixel format: from the minimum
// size up to the maximum in steps (a step of 0 offers the minimum size only),
// at frame intervals from min_interval to max_interval.
struct Capability {
    FourCC fourcc = 0;
    int min_width = 0;
    int min_height = 0;
    int max_width = 0;
    int max_height = 0;
    int step_width = 0;
    int step_height = 0;
    int64_t min_interval = 0;
    int64_t max_interval = 0;
};

// True when the capability offers exactly width × height.
inline bool offers_size(const Capability& cap, int width, int height) {
    auto fits = [](int value, int low, int high, int step) {
        if (step <= 0) return value == low;
        return value >= low && value <= high && (value - low) % step == 0;
    };
    return fits(width, cap.min_width, cap.max_width, cap.step_width) &&
           fits(height, cap.min_height, cap.max_height, cap.step_height);
}

// What a listing shows of one camera. Either text may be missing; a camera
// that cannot be asked at all is not listed.
struct DeviceInfo {
    std::optional<std::string> name;         // the camera's own name (V4L2: card)
    std::optional<std::string> description;  // V4L2: the driver's name
};

// One frame: `length` bytes of packed B, G, R pixels, top row first, at the
// size of the format in use. The data is valid during the call only.
using FrameCallback = std::function<void(const uint8_t* data, size_t length)>;

// One opened camera. Owned and called by one thread at a time; frames arrive
// on a thread of the camera's own between start and stop.
class Camera {
  public:
    virtual ~Camera() = default;  // stops a running camera first

    virtual std::vector<Capability> capabilities() = 0;
    // The format the camera is set to; false when it cannot be read.
    virtual bool current_format(Format* format) = 0;
    // Sets size and pixel format, and the frame interval unless it is
    // kNoInterval (the camera may round it into its range). True only when the
    // camera took exactly that size and pixel format; refused while running.
    virtual bool set_format(const Format& format) = 0;
    // Starts delivering frames to `on_frame`; false (logged) when the camera
    // cannot run. A camera that goes away while running ends its thread with
    // a log line; stop still has to be called.
    virtual bool start(FrameCallback on_frame) = 0;
    // Returns once no frame callback runs or will run. Does nothing when not
    // running.
    virtual void stop() = 0;
};

// The cameras of one kind, in a stable order: the index of a camera in list()
// is the index open() takes.
class CameraSystem {
  public:
    virtual ~CameraSystem() = default;
    virtual std::vector<DeviceInfo> list() = 0;
    // Null (logged) when there is no such camera or it cannot be opened.
    virtual std::unique_ptr<Camera> open(size_t index) = 0;
};

}  // namespace vemba::camera
