// The system calls the V4L2 camera makes, behind an interface so that tests
// can answer them from recorded device answers (v4l2_test_support.h). The real
// form goes through libv4l2, which also offers BGR24 frames converted from the
// camera's own formats (YUYV, MJPEG, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vemba::camera {

class V4l2Io {
  public:
    virtual ~V4l2Io() = default;
    // The video device nodes ("/dev/video0", ...) in device number order.
    virtual std::vector<std::string> device_nodes() = 0;
    // A non-blocking descriptor, or -1 with errno set.
    virtual int open(const std::string& path) = 0;
    virtual void close(int fd) = 0;
    // 0 or -1 with errno set, as ioctl(2).
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // The mapped buffer, or nullptr.
    virtual void* mmap(int fd, size_t length, int64_t offset) = 0;
    virtual void munmap(void* address, size_t length) = 0;
};

// The calls through libv4l2 (v4l2_open, v4l2_ioctl, v4l2_mmap, ...).
std::shared_ptr<V4l2Io> make_libv4l2_io();

// The names of `entries` (directory entries of /dev) that are "video" and a
// device number, as paths under `dir`, sorted by that number.
std::vector<std::string> video_nodes_in_order(const std::string& dir,
                                              const std::vector<std::string>& entries);

}  // namespace vemba::camera
