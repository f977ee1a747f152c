// The 18 subtypes the library tries, in trial order, with the four-character
// code each one is asked for as (0: no such code, always refused).
#pragma once

#include <array>

#include "platform/camera/camera.h"

namespace zindrok::video {

struct MediaSubtype {
    const char* name;
    vemba::camera::FourCC fourcc;
};

inline constexpr int kMediaSubtypeCount = 18;

const std::array<MediaSubtype, kMediaSubtypeCount>& mediaSubtypes();

// The subtype's name for a code ("RGB24", ...), "OTHER" for any other code.
const char* mediaSubtypeName(vemba::camera::FourCC fourcc);

}  // namespace zindrok::video
