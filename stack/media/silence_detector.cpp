#include "stack/media/silence_detector.h"

#include <algorithm>
#include <cstdlib>

namespace stack::media {
namespace {
constexpr double kMinFloor = 30;
constexpr double kMaxFloor = 2000;
}  // namespace

bool SilenceDetector::detect(const int16_t* samples, size_t count) {
    if (count == 0) return true;
    int64_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += std::abs(int32_t{samples[i]});
    const double level = double(sum) / double(count);
    const bool silence = level < 2 * noise_floor_;
    // The floor falls fast towards quiet frames and rises slowly with loud ones.
    noise_floor_ = silence ? 0.9 * noise_floor_ + 0.1 * level : noise_floor_ * 1.01;
    noise_floor_ = std::clamp(noise_floor_, kMinFloor, kMaxFloor);
    return silence;
}

}  // namespace stack::media
