// Frame files for tests of the synthetic camera and of what runs on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/camera/synthetic/synthetic_camera.h"

namespace vemba::camera {

// A file of `frames` marked frames of width × height packed 24-bit pixels in a
// fresh temporary folder, removed with the object. Every byte depends on the
// frame, the row and the position in the row, so a frame cut, shifted, turned
// over or taken from elsewhere never equals the one expected.
class MarkedFrameFile {
  public:
    MarkedFrameFile(int width, int height, int frames, size_t trailing_bytes = 0);
    ~MarkedFrameFile();
    MarkedFrameFile(const MarkedFrameFile&) = delete;
    MarkedFrameFile& operator=(const MarkedFrameFile&) = delete;

    const std::string& path() const { return path_; }
    // Frame k as the file holds it (top row first).
    std::vector<uint8_t> frame(int k) const;
    // A device reading this file, with the given capability table.
    SyntheticDevice device(std::vector<Capability> capabilities = {}) const;

    static uint8_t mark(int frame, int row, size_t offset_in_row);

  private:
    std::string dir_;
    std::string path_;
    int width_;
    int height_;
};

}  // namespace vemba::camera
