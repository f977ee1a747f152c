// Helpers shared by the deblocking passes.
#pragma once

#include <cstdlib>

#include "video_codec/common/deblock/deblock.h"

namespace vcodec {

// The slice record of an MB, or null when its slice_num is negative or names
// no record (such an MB is not filtered).
inline const slice_filter_rec* deblock_slice_rec(const deblock_row_ctx* c, int slice_num) {
    if (slice_num < 0 || !c->slice_recs || c->num_slice_recs < 1) return nullptr;
    if (c->single_rec) return &c->slice_recs[0];
    int i = slice_num >> 1;
    return i < c->num_slice_recs ? &c->slice_recs[i] : nullptr;
}

// A 4x4 block mask with bit 4 * row + col turned to bit 4 * col + row.
inline uint32_t transposed(uint32_t x) {
    uint32_t t = (x ^ (x >> 3)) & 0x0a0au;
    x ^= t ^ (t << 3);
    t = (x ^ (x >> 6)) & 0x00ccu;
    return x ^ t ^ (t << 6);
}

// Reference pictures and vectors of one 4x4 block. An unused list has id -1
// (pic ids are never negative) and takes no part in vector comparisons.
struct block_motion {
    int32_t id[2];
    packed_mv mv[2];
};

// What the filter of an MBAFF pair row keeps of an MB for the row below:
// whether its motion was worked out, and whether all its blocks carry one
// motion, `first`.
struct mbaff_kept_motion {
    uint8_t known;
    uint8_t uniform;
    block_motion first;
};

inline bool same_motion(const block_motion& a, const block_motion& b) {
    return a.id[0] == b.id[0] && a.id[1] == b.id[1] && a.mv[0] == b.mv[0] && a.mv[1] == b.mv[1];
}

inline bool vectors_differ(packed_mv a, packed_mv b, int field) {
    int dx = (int)mv_x(a) - (int)mv_x(b);
    int dy = (int)mv_y(a) - (int)mv_y(b);
    // A vertical step of 4 quarter frame samples is 2 quarter field samples.
    return std::abs(dx) >= 4 || std::abs(dy) >= (field ? 2 : 4);
}

// bS 1 versus 0 for two blocks without coefficients: different reference
// pictures (whatever list refers to them), a different number of vectors, or
// vectors of the same picture too far apart. With the same picture in both
// lists the motion differs only if both pairings differ.
inline bool motion_differs(const block_motion& p, const block_motion& q, int field) {
    if (same_motion(p, q)) return false;  // the common case, decided early
    bool straight = p.id[0] == q.id[0] && p.id[1] == q.id[1];
    bool crossed = p.id[0] == q.id[1] && p.id[1] == q.id[0];
    if (!straight && !crossed) return true;
    auto pair_differs = [&](int lp, int lq) {
        return p.id[lp] >= 0 && vectors_differ(p.mv[lp], q.mv[lq], field);
    };
    bool d_straight = !straight || pair_differs(0, 0) || pair_differs(1, 1);
    bool d_crossed = !crossed || pair_differs(0, 1) || pair_differs(1, 0);
    return d_straight && d_crossed;
}

}  // namespace vcodec
