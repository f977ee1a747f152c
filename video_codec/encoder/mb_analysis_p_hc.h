// High-compression P analysis: decides a P macroblock from the stored
// block-motion results (no motion search), re-costing every stored vector
// against the vector predictor of the partition being decided, with shape
// penalties for sub-macroblock shapes and a candidate on the P_Skip vector.
#pragma once

#include <cstdint>

#include "video_codec/encoder/mb_analysis.h"

namespace vcodec {

// The vector-cost tables, by the partition shape they price.
enum hc_mv_table { HC_MV_16x16, HC_MV_16x8, HC_MV_8x8, HC_MV_8x4, HC_MV_4x4, HC_MV_TABLES };

// The cost of a vector component difference d (quarter samples) in a table:
// symmetric, rising with |d|, constant from |d| = 128 on.
int32_t hc_mv_cost(int table, int32_t d);
// The sub-shape penalty base t(qp): round(2^((qp - 12) / 6)) - 1, at least 0,
// and 0 below QP 12. The P analysis charges t for 8x8, 3t + 2 for 8x4 and
// 4x8, 5t + 4 for 4x4.
int32_t hc_subshape_base(int qp);

// The analysis entry: leaves the decision in the slice's current mb_info and
// returns its cost (ME_NO_CANDIDATE, with the P_Skip vector as a 16x16
// partition, when there are no stored results).
int32_t p_mb_decide_hc(slice_context* slice, mb_analysis_ctx* ctx);

// The inter analysis (entry 2) of a P slice without the rate-distortion
// decision: the searching analysis when `me_flags` asks for it (bit 0 for
// reference pictures, bit 1 for others), else the high-compression analysis
// when `hc_flags` has 0x1 (reference pictures) or 0x4 (others), else the
// block-motion analysis.
mb_analysis_fn enc_select_p_analysis(uint32_t hc_flags, int32_t me_flags, bool reference);

}  // namespace vcodec
