// An adaptive silence detector: a frame is silence when its mean level stays
// below a threshold that follows the noise floor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stack::media {

class SilenceDetector {
  public:
    // True when the frame is silence.
    bool detect(const int16_t* samples, size_t count);

  private:
    double noise_floor_ = 200;
};

}  // namespace stack::media
