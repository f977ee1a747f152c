// Block-matching cost kernels of the encoder, portable forms: SAD and SATD
// (4x4 Hadamard) of the seven H.264 partition sizes against one reference,
// the same with a second reference argument that is not read (uni) or that is
// averaged with the first (bi, (a + b + 1) >> 1), and the Intra_16x16-shaped
// whole-macroblock SATD. Any address and any stride of at least the block width.
#pragma once

#include <cstdint>

namespace vcodec {

// cur, cur_stride, ref, ref_stride -> cost.
using pixel_cost_fn = int32_t (*)(const uint8_t*, int32_t, const uint8_t*, int32_t);
// cur, cur_stride, ref0, ref1, ref_stride (shared by both references) -> cost.
using pixel_cost2_fn = int32_t (*)(const uint8_t*, int32_t, const uint8_t*, const uint8_t*,
                                   int32_t);

// Partition shapes in the order every seven-entry family uses.
enum block_shape : int32_t {
    SHAPE_16x16 = 0,
    SHAPE_16x8,
    SHAPE_8x16,
    SHAPE_8x8,
    SHAPE_8x4,
    SHAPE_4x8,
    SHAPE_4x4,
    SHAPE_COUNT
};
extern const int32_t block_shape_width[SHAPE_COUNT];
extern const int32_t block_shape_height[SHAPE_COUNT];

// Transforms 16 differences (row by row) in place with the unscaled 4x4
// Hadamard transform; returns (sum of the absolute coefficients) >> 1.
int32_t hadamard4x4_abs_half(int32_t diff[16]);

#define ENC_COST_DECLARE(w, h)                                                                     \
    int32_t sad_##w##x##h(const uint8_t*, int32_t, const uint8_t*, int32_t);                       \
    int32_t satd_##w##x##h(const uint8_t*, int32_t, const uint8_t*, int32_t);                      \
    int32_t sad_##w##x##h##_uni(const uint8_t*, int32_t, const uint8_t*, const uint8_t*, int32_t); \
    int32_t satd_##w##x##h##_uni(const uint8_t*, int32_t, const uint8_t*, const uint8_t*,          \
                                 int32_t);                                                         \
    int32_t sad_##w##x##h##_bi(const uint8_t*, int32_t, const uint8_t*, const uint8_t*, int32_t);  \
    int32_t satd_##w##x##h##_bi(const uint8_t*, int32_t, const uint8_t*, const uint8_t*, int32_t);

ENC_COST_DECLARE(16, 16)
ENC_COST_DECLARE(16, 8)
ENC_COST_DECLARE(8, 16)
ENC_COST_DECLARE(8, 8)
ENC_COST_DECLARE(8, 4)
ENC_COST_DECLARE(4, 8)
ENC_COST_DECLARE(4, 4)
#undef ENC_COST_DECLARE

// Whole-macroblock cost shaped like Intra_16x16 residual coding: the AC
// Hadamard terms of the sixteen 4x4 blocks plus a second Hadamard transform of
// their DC terms (each divided by 4, truncated toward zero), halved once.
int32_t satd_intra16x16(const uint8_t* cur, int32_t cur_stride, const uint8_t* ref,
                        int32_t ref_stride);

}  // namespace vcodec
