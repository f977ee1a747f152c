// Bit counts of CAVLC residual blocks without writing them: the lengths the
// residual writer spends, from the same code tables, for the rate side of
// the rate-distortion decisions.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

// Block categories as the residual coding numbers them.
enum {
    CAVLC_CAT_LUMA_4x4 = 0,
    CAVLC_CAT_I16_DC = 1,
    CAVLC_CAT_I16_AC = 2,
    CAVLC_CAT_CHROMA_DC = 6,
    CAVLC_CAT_CHROMA_AC = 7,
};

// One block with an explicit nC (0..16, or -1 for a chroma DC block with
// maxNumCoeff 4). Levels beyond the 12-bit escape count as the escape's 28.
int cavlc_block_bits_4x4(int max_coeff, const int32_t* levels, const int32_t* runs, int total_coeff,
                         int nc);

// One block of the slice's current macroblock with nC found as the writer
// finds it. Luma: x, y the block's column and row (the Intra 16x16 DC at 0,
// 0); chroma: y 4 or 5 (row 0 or 1), x 0-1 Cb, 2-3 Cr, a component's DC at
// y 4 and x 0 or 2. Stores the block's total_coeff in the current record first.
int cavlc_residual_block_bits(slice_context* slice, int category, int x, int y,
                              const int32_t* levels, const int32_t* runs, int total_coeff);

// The whole residual of the current macroblock from the slice's run-level
// lists by `mb`'s class and cbp; quadrants whose `area` flag is 0 count
// nothing. 4x4 transform only.
int cavlc_mb_residual_bits(slice_context* slice, const mb_info* mb, const int area[4]);

}  // namespace vcodec
