// SSE2 forms of the encoder's kernels. Each gives exactly the result (and
// output bytes) of the portable form in the same slot of the encoder kernel
// table. The cost forms read exactly their blocks with unaligned loads, so
// they take any address and stride; none leaves MMX state behind.
#pragma once

#include <cstdint>

#include "video_codec/common/enc_pixel/cost.h"
#include "video_codec/common/enc_pixel/quant.h"
#include "video_codec/common/enc_pixel/ref_planes.h"

namespace vcodec {

#define ENC_COST_SSE2_DECLARE(w, h)                                                            \
    int32_t sad_##w##x##h##_sse2(const uint8_t*, int32_t, const uint8_t*, int32_t);            \
    int32_t satd_##w##x##h##_sse2(const uint8_t*, int32_t, const uint8_t*, int32_t);           \
    int32_t sad_##w##x##h##_uni_sse2(const uint8_t*, int32_t, const uint8_t*, const uint8_t*,  \
                                     int32_t);                                                 \
    int32_t satd_##w##x##h##_uni_sse2(const uint8_t*, int32_t, const uint8_t*, const uint8_t*, \
                                      int32_t);                                                \
    int32_t sad_##w##x##h##_bi_sse2(const uint8_t*, int32_t, const uint8_t*, const uint8_t*,   \
                                    int32_t);                                                  \
    int32_t satd_##w##x##h##_bi_sse2(const uint8_t*, int32_t, const uint8_t*, const uint8_t*,  \
                                     int32_t);

ENC_COST_SSE2_DECLARE(16, 16)
ENC_COST_SSE2_DECLARE(16, 8)
ENC_COST_SSE2_DECLARE(8, 16)
ENC_COST_SSE2_DECLARE(8, 8)
ENC_COST_SSE2_DECLARE(8, 4)
ENC_COST_SSE2_DECLARE(4, 8)
ENC_COST_SSE2_DECLARE(4, 4)
#undef ENC_COST_SSE2_DECLARE

int32_t satd_intra16x16_sse2(const uint8_t* cur, int32_t cur_stride, const uint8_t* ref,
                             int32_t ref_stride);

// Flat quantisation only: `mul` is not read (the multipliers are the flat
// ones), so the quantiser set-up puts the table forms back for scaling lists.
// The level limit is honoured as in the portable forms.
int quant_4x4_sse2(int16_t* coef, const int16_t* residual, int qp, int intra, quant_mul_class mul,
                   int level_limit);
int quant_4x4_pair_sse2(int16_t* coef, const int16_t* residual, int qp, int intra,
                        int16_t* const* dc, quant_mul_class mul, int level_limit);

// The band builder; needs a record from ref_planes_alloc (planes of a width
// that is a multiple of 16; other widths go to the portable builder).
int32_t ref_planes_build_rows_sse2(ref_planes* rec, int32_t first_row, int32_t row_count);

}  // namespace vcodec
