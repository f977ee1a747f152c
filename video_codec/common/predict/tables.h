// Constant tables of ITU-T Rec. H.264 used by prediction, transform and scaling.
#pragma once

#include <array>
#include <cstdint>

namespace vcodec {

// Flat_4x4_16, Flat_8x8_16 and the default scaling lists (Tables 7-3, 7-4),
// in zig-zag (transmission) order.
extern const uint8_t flat_4x4_16[16];
extern const uint8_t flat_8x8_16[64];
extern const uint8_t default_4x4_intra[16];
extern const uint8_t default_4x4_inter[16];
extern const uint8_t default_8x8_intra[64];
extern const uint8_t default_8x8_inter[64];

// Zig-zag position of each raster coefficient (clause 8.5.6), 4x4 and 8x8 frame scan.
extern const int32_t scan_index4x4[16];
extern const int32_t scan_index8x8[64];

// normAdjust4x4(m, i, j) and normAdjust8x8(m, i, j) of clause 8.5.9 in raster order.
extern const std::array<std::array<int32_t, 16>, 6> norm_adjust4x4;
extern const std::array<std::array<int32_t, 64>, 6> norm_adjust8x8;

}  // namespace vcodec
