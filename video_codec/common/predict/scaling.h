// Dequantisation scales from the active scaling matrices (H.264 clauses
// 7.4.2.1.1 and 8.5.9): LevelScale4x4 and LevelScale8x8 per list and qP % 6.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

// Chooses the eight scaling lists of the active SPS and PPS (flat, default,
// transmitted, fall-back rules A and B) and builds the slice template's
// tables; the 8x8 tables only when the PPS enables the 8x8 transform.
// Returns 0 (the codec context's scaling-table hook signature).
int build_level_scale(codec_context* ctx);

// The list choice alone: lists[i] for i = 0..7 (4x4 lists 0-5, 8x8 lists 6-7).
void choose_scaling_lists(const sps_record* sps, const pps_record* pps, const uint8_t* lists[8]);

// level_scale4x4[i][m][k] = lists[i][scan_index4x4[k]] * norm_adjust4x4[m][k], i = 0..5.
void build_level_scale4x4(slice_context* dst, const uint8_t* const lists[8]);
// level_scale8x8[j][m][k] from lists 6 and 7.
void build_level_scale8x8(slice_context* dst, const uint8_t* const lists[8]);

}  // namespace vcodec
