// A V4L2 device layer for tests: answers the calls of V4l2CameraSystem as a
// USB camera with YUYV and MJPEG formats does through libv4l2 (which adds its
// converted formats, flagged as emulated), next to that camera's metadata
// node. The answers follow what the uvcvideo driver gives for such a camera
// (v4l2-ctl --list-formats-ext). Frames are handed in by the test; a
// descriptor is a real eventfd, so the streaming thread's poll works.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera/v4l2_io.h"

namespace vemba::camera {

class FakeV4l2Io : public V4l2Io {
  public:
    static constexpr const char* kCard = "Integrated Camera: Integrated C";
    static constexpr const char* kDriver = "uvcvideo";

    FakeV4l2Io();
    ~FakeV4l2Io() override;

    std::vector<std::string> device_nodes() override;
    int open(const std::string& path) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(int fd, size_t length, int64_t offset) override;
    void munmap(void* address, size_t length) override;

    // Fills the next queued buffer with `frame` and wakes the poller; false
    // when no buffer is queued.
    bool deliver(const std::vector<uint8_t>& frame);
    // The camera is unplugged: polls wake, DQBUF fails with ENODEV.
    void unplug();

    // Names of the ioctls made so far ("S_FMT", ...), in order.
    std::vector<std::string> calls();
    void clear_calls();
    v4l2_pix_format format();
    v4l2_fract time_per_frame();
    int open_descriptors();

  private:
    struct FrameSize {
        uint32_t fourcc;
        uint32_t width;
        uint32_t height;
        uint32_t fps;  // one interval: 1/fps s
    };
    bool offers(uint32_t fourcc, uint32_t width, uint32_t height) const;
    void answer_format(v4l2_format* fmt) const;
    int handle(int fd, unsigned long request, void* arg);

    std::mutex m_;
    std::map<int, std::string> open_;  // descriptor -> node
    std::vector<FrameSize> sizes_;
    std::vector<std::string> calls_;
    v4l2_pix_format format_{};
    v4l2_fract time_per_frame_{1, 30};
    bool streaming_ = false;
    bool gone_ = false;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<uint32_t> used_;   // bytes used per buffer
    std::deque<uint32_t> queued_;  // queued by the reader, empty
    std::deque<uint32_t> filled_;  // filled, waiting for DQBUF
    int stream_fd_ = -1;           // the descriptor that streams
};

}  // namespace vemba::camera
