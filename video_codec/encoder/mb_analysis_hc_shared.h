// Helpers shared by the high-compression P and B analyses, which decide from
// the stored block-motion results: entry look-up, re-costing of a stored
// vector against a predictor, and the sub-macroblock shapes in the order
// they are tried.
#pragma once

#include <algorithm>
#include <cstdint>

#include "video_codec/encoder/mb_analysis_p_hc.h"

namespace vcodec {

namespace hc_detail {

using motion_table = block_motion_field* (*)[SHAPE_COUNT];

inline const bm_entry& entry_at(const block_motion_field* f, int x, int y) {
    return f->rows[y >> f->log2_block_height][x >> f->log2_block_width];
}

// Stored distortion plus the vector's cost against predictor p. Unsearched
// entries carry a huge cost, so sums stay in 64 bits.
inline int64_t entry_cost(const bm_entry& e, int table, packed_mv p) {
    return int64_t(e.cost) - e.mv_cost + hc_mv_cost(table, e.mvx - mv_x(p)) +
           hc_mv_cost(table, e.mvy - mv_y(p));
}

inline int32_t to_cost(int64_t c) { return static_cast<int32_t>(std::min<int64_t>(c, INT32_MAX)); }

constexpr int kFirst4x4[4] = {0, 2, 8, 10};
// The 4x4 blocks of an 8x8 block, from its first.
constexpr int kOffset4x4[4] = {0, 1, 4, 5};

struct sub_shape_desc {
    int slot, table, parts;
    int8_t dx[4], dy[4];  // each sub-block's offset in the 8x8 block
    int8_t first[4];      // its first 4x4 block, from the block's first
    int8_t width;         // in 4x4 blocks
    int8_t writes[4][2];  // 4x4 blocks written before the predictors: (offset, sub-block)
    int8_t write_count;
};

// 8x8, 8x4, 4x8, 4x4, in the order they are tried.
constexpr sub_shape_desc kSubShapes[4] = {
    {SHAPE_8x8, HC_MV_8x8, 1, {0}, {0}, {0}, 2, {{0, 0}}, 1},
    {SHAPE_8x4, HC_MV_8x4, 2, {0, 0}, {0, 4}, {0, 4}, 2, {{0, 0}, {1, 0}, {4, 1}, {5, 1}}, 4},
    {SHAPE_4x8, HC_MV_8x4, 2, {0, 4}, {0, 0}, {0, 1}, 1, {{0, 0}, {4, 0}, {1, 1}, {5, 1}}, 4},
    {SHAPE_4x4,
     HC_MV_4x4,
     4,
     {0, 4, 0, 4},
     {0, 0, 4, 4},
     {0, 1, 4, 5},
     1,
     {{0, 0}, {1, 1}, {4, 2}, {5, 3}},
     4},
};

// The sub-block of a shape covering each 4x4 block (offsets 0, 1, 4, 5).
constexpr int8_t kCoverOf[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 1, 2, 3}};

// The P analysis's penalty of a sub-shape (0 8x8, 1 8x4, 2 4x8, 3 4x4) at
// qp: t, 3t + 2, 3t + 2, 5t + 4; the B analyses charge 11, 33, 33 and 55
// times as much.
inline int32_t p_subshape_penalty(int shape, int qp) {
    const int32_t t = hc_subshape_base(qp);
    static constexpr int kTimes[4] = {1, 3, 3, 5}, kPlus[4] = {0, 2, 2, 4};
    return kTimes[shape] * t + kPlus[shape];
}
inline int32_t b_subshape_penalty(int shape, int qp) {
    static constexpr int kFactor[4] = {11, 33, 33, 55};
    return kFactor[shape] * p_subshape_penalty(shape, qp);
}

}  // namespace hc_detail

}  // namespace vcodec
