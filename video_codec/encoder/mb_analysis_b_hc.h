// B analyses from the stored block-motion results (no motion search): a
// single-list choice over 16x16, 16x8 and 8x16, each partition then paired
// with the other list's stored vectors when the average predicts better,
// and per 8x8 block direct prediction against single-list sub-shapes.
// b_mb_decide_hc re-costs every stored vector against its H.264 predictor;
// b_mb_decide takes the stored costs as they are.
#pragma once

#include <cstdint>

#include "video_codec/encoder/mb_analysis.h"

namespace vcodec {

// The analysis entries: leave the decision in the slice's current mb_info
// and return its cost.
int32_t b_mb_decide(slice_context* slice, mb_analysis_ctx* ctx);
int32_t b_mb_decide_hc(slice_context* slice, mb_analysis_ctx* ctx);

// The entries a B slice without the rate-distortion decision installs.
struct b_analysis_entries {
    mb_analysis_fn entry1, entry2;
};
// The searching analysis (entry 1, entry 2 left as `searching_entry2`) for
// reference pictures and whenever `me_flags` bit 1 asks for it; else
// b_mb_decide_hc when `hc_flags` has 0x4, b_mb_decide otherwise, as entry 2
// and, unless `hc_flags` 0x8 asks for the intra check, entry 1.
b_analysis_entries enc_select_b_analysis(uint32_t hc_flags, int32_t me_flags, bool reference,
                                         mb_analysis_fn searching_entry2);

}  // namespace vcodec
