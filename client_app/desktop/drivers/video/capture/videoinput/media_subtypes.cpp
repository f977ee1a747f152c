#include "client_app/desktop/drivers/video/capture/videoinput/media_subtypes.h"

namespace zindrok::video {

namespace {

using vemba::camera::make_fourcc;

// RGB24 is B, G, R in memory (BGR24); RGB32 likewise with a fourth byte
// unused; RGB555 is 16-bit little-endian with the top bit unused; AYUV is
// V, U, Y, A in memory. Y411 and Y211 have no V4L2 code.
constexpr std::array<MediaSubtype, kMediaSubtypeCount> kSubtypes = {{
    {"RGB24", make_fourcc('B', 'G', 'R', '3')},
    {"RGB32", make_fourcc('X', 'R', '2', '4')},
    {"RGB555", make_fourcc('X', 'R', '1', '5')},
    {"RGB565", make_fourcc('R', 'G', 'B', 'P')},
    {"YUY2", make_fourcc('Y', 'U', 'Y', 'V')},
    {"YVYU", make_fourcc('Y', 'V', 'Y', 'U')},
    {"YUYV", make_fourcc('Y', 'U', 'Y', 'V')},
    {"IYUV", make_fourcc('Y', 'U', '1', '2')},
    {"UYVY", make_fourcc('U', 'Y', 'V', 'Y')},
    {"YV12", make_fourcc('Y', 'V', '1', '2')},
    {"YVU9", make_fourcc('Y', 'V', 'U', '9')},
    {"Y411", 0},
    {"Y41P", make_fourcc('Y', '4', '1', 'P')},
    {"Y211", 0},
    {"AYUV", make_fourcc('V', 'U', 'Y', 'A')},
    {"Y800", make_fourcc('G', 'R', 'E', 'Y')},
    {"Y8", make_fourcc('G', 'R', 'E', 'Y')},
    {"GREY", make_fourcc('G', 'R', 'E', 'Y')},
}};

}  // namespace

const std::array<MediaSubtype, kMediaSubtypeCount>& mediaSubtypes() { return kSubtypes; }

const char* mediaSubtypeName(vemba::camera::FourCC fourcc) {
    if (fourcc == 0) return "OTHER";
    for (const MediaSubtype& subtype : kSubtypes) {
        if (subtype.fourcc == fourcc) return subtype.name;
    }
    return "OTHER";
}

}  // namespace zindrok::video
