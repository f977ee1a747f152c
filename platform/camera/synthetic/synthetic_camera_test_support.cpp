#include "platform/camera/synthetic/synthetic_camera_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace vemba::camera {

MarkedFrameFile::MarkedFrameFile(int width, int height, int frames, size_t trailing_bytes)
    : width_(width), height_(height) {
    char dir[] = "/tmp/vemba-frames-XXXXXX";
    if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    path_ = dir_ + "/frames.bgr";
    std::ofstream out(path_, std::ios::binary);
    for (int k = 0; k < frames; ++k) {
        std::vector<uint8_t> data = frame(k);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
    }
    out << std::string(trailing_bytes, 'x');
}

MarkedFrameFile::~MarkedFrameFile() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

uint8_t MarkedFrameFile::mark(int frame, int row, size_t offset_in_row) {
    return static_cast<uint8_t>(offset_in_row * 7 + static_cast<size_t>(row) * 29 +
                                static_cast<size_t>(frame) * 101 + (offset_in_row >> 8) * 3);
}

std::vector<uint8_t> MarkedFrameFile::frame(int k) const {
    const size_t row = static_cast<size_t>(width_) * 3;
    std::vector<uint8_t> data(row * static_cast<size_t>(height_));
    for (int y = 0; y < height_; ++y) {
        for (size_t x = 0; x < row; ++x) data[row * y + x] = mark(k, y, x);
    }
    return data;
}

SyntheticDevice MarkedFrameFile::device(std::vector<Capability> capabilities) const {
    SyntheticDevice device;
    device.file = path_;
    device.width = width_;
    device.height = height_;
    device.capabilities = std::move(capabilities);
    return device;
}

}  // namespace vemba::camera
