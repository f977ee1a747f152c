// Helpers shared by the deblocking passes.
#pragma once

#include "video_codec/common/deblock/deblock.h"

// The slice record of an MB, or null when its slice_num is negative or names
// no record (such an MB is not filtered).
inline const slice_filter_rec* deblock_slice_rec(const deblock_row_ctx* c, int slice_num) {
    if (slice_num < 0 || !c->slice_recs || c->num_slice_recs < 1) return nullptr;
    if (c->single_rec) return &c->slice_recs[0];
    int i = slice_num >> 1;
    return i < c->num_slice_recs ? &c->slice_recs[i] : nullptr;
}
