// Boundary strengths of clause 8.7.2.1 for pictures without MBAFF
// (mixedModeEdgeFlag 0), derived from the side information only and packed
// into the strength stream that filter_mb_row reads.
#include <cstdlib>

#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/deblock/deblock_internal.h"

namespace {

// Reference pictures and vectors of one 4x4 block. An unused list has id -1
// (pic ids are never negative) and takes no part in vector comparisons.
struct block_motion {
    int32_t id[2];
    packed_mv mv[2];
};

int32_t ref_id(const int32_t* table, int ref) {
    if (ref < 0 || ref >= CODEC_MAX_REFS || !table) return -1;
    return table[ref];
}

// A block's references are those of its 8x8 block; its vector is its own.
// MBs of P slices use no list 1, whatever their list-1 fields hold.
block_motion motion_of(const deblock_row_ctx* c, const mb_info* m, int blk) {
    int b8 = (blk >> 3) * 2 + ((blk & 3) >> 1);
    bool b_slice = (m->slice_num & 1) != 0;
    block_motion r;
    r.id[0] = ref_id(b_slice ? c->ids_b_l0 : c->ids_p_l0, m->ref_idx_l0[b8]);
    r.id[1] = b_slice ? ref_id(c->ids_b_l1, m->ref_idx_l1[b8]) : -1;
    r.mv[0] = (r.id[0] >= 0 && m->mv_l0) ? m->mv_l0[blk] : 0;
    r.mv[1] = (r.id[1] >= 0 && m->mv_l1) ? m->mv_l1[blk] : 0;
    return r;
}

bool vectors_differ(packed_mv a, packed_mv b, int field_pic) {
    int dx = (int)mv_x(a) - (int)mv_x(b);
    int dy = (int)mv_y(a) - (int)mv_y(b);
    // A vertical step of 4 quarter frame samples is 2 quarter field samples.
    return std::abs(dx) >= 4 || std::abs(dy) >= (field_pic ? 2 : 4);
}

// bS 1 versus 0 for two blocks without coefficients: different reference
// pictures (whatever list refers to them), a different number of vectors, or
// vectors of the same picture too far apart. With the same picture in both
// lists the motion differs only if both pairings differ.
bool motion_differs(const block_motion& p, const block_motion& q, int field_pic) {
    bool straight = p.id[0] == q.id[0] && p.id[1] == q.id[1];
    bool crossed = p.id[0] == q.id[1] && p.id[1] == q.id[0];
    if (!straight && !crossed) return true;
    auto pair_differs = [&](int lp, int lq) {
        return p.id[lp] >= 0 && vectors_differ(p.mv[lp], q.mv[lq], field_pic);
    };
    bool d_straight = !straight || pair_differs(0, 0) || pair_differs(1, 1);
    bool d_crossed = !crossed || pair_differs(0, 1) || pair_differs(1, 0);
    return d_straight && d_crossed;
}

bool same_motion(const block_motion& a, const block_motion& b) {
    return a.id[0] == b.id[0] && a.id[1] == b.id[1] && a.mv[0] == b.mv[0] && a.mv[1] == b.mv[1];
}

// Equal motion never differs (motion_differs gives false), so an MB whose
// blocks all share one motion has no motion edge inside.
bool same_motion_throughout(const block_motion cur[16]) {
    for (int b = 1; b < 16; ++b) {
        if (!same_motion(cur[0], cur[b])) return false;
    }
    return true;
}

inline int coded(const mb_info* m, int row, int col) {
    return (int)((m->coded_bits >> (4 * row + col)) & 1);
}

// Strengths of one MB: bs[direction][edge][segment], direction 0 vertical.
// left / top are null when that MB edge is not filtered.
void mb_strengths(const deblock_row_ctx* c, const mb_info* m, const mb_info* left,
                  const mb_info* top, uint8_t bs[2][4][4]) {
    int field = c->field_pic ? 1 : 0;
    uint8_t intra_top = field ? 3 : 4;
    bool t8 = m->transform_8x8 != 0;
    if (m->intra) {
        for (int j = 0; j < 4; ++j) {
            bs[0][0][j] = left ? 4 : 0;
            bs[1][0][j] = top ? intra_top : 0;
            for (int k = 1; k < 4; ++k) {
                uint8_t v = (t8 && (k & 1)) ? 0 : 3;
                bs[0][k][j] = v;
                bs[1][k][j] = v;
            }
        }
        return;
    }
    // Each block's motion once per MB (the comparisons below use it up to
    // four times), and the neighbours' only along the shared edge.
    block_motion cur[16];
    for (int b = 0; b < 16; ++b) cur[b] = motion_of(c, m, b);
    for (int j = 0; j < 4; ++j) {
        // Left MB edge, segment j = rows 4j..4j+3.
        uint8_t v = 0;
        if (left) {
            if (left->intra)
                v = 4;
            else if (coded(m, j, 0) || coded(left, j, 3))
                v = 2;
            else
                v = motion_differs(motion_of(c, left, 4 * j + 3), cur[4 * j], field);
        }
        bs[0][0][j] = v;
        // Top MB edge, segment j = columns 4j..4j+3.
        v = 0;
        if (top) {
            if (top->intra)
                v = intra_top;
            else if (coded(m, 0, j) || coded(top, 3, j))
                v = 2;
            else
                v = motion_differs(motion_of(c, top, 12 + j), cur[j], field);
        }
        bs[1][0][j] = v;
    }
    // Without coefficients and with one motion for the whole MB (P_Skip,
    // 16x16 and the like) every inner edge has bS 0: nothing more to do.
    if (m->coded_bits == 0 && same_motion_throughout(cur)) return;
    for (int j = 0; j < 4; ++j) {
        for (int k = 1; k < 4; ++k) {
            if (t8 && (k & 1)) {
                bs[0][k][j] = 0;
                bs[1][k][j] = 0;
                continue;
            }
            // Vertical edge k: blocks (j, k - 1) | (j, k).
            if (coded(m, j, k) || coded(m, j, k - 1))
                bs[0][k][j] = 2;
            else
                bs[0][k][j] = motion_differs(cur[4 * j + k - 1], cur[4 * j + k], field);
            // Horizontal edge k: blocks (k - 1, j) over (k, j).
            if (coded(m, k, j) || coded(m, k - 1, j))
                bs[1][k][j] = 2;
            else
                bs[1][k][j] = motion_differs(cur[4 * (k - 1) + j], cur[4 * k + j], field);
        }
    }
}

uint32_t pack_pair(const uint8_t lo[4], const uint8_t hi[4]) {
    uint32_t w = 0;
    for (int j = 0; j < 4; ++j) w |= (uint32_t)(lo[j] | (hi[j] << 4)) << (8 * j);
    return w;
}

// An edge towards an MB filtered apart from this one (another slice under idc
// 2) or towards an MB that is not filtered at all is left alone.
bool edge_usable(const mb_info* m, const mb_info* nb, int idc) {
    if (nb->slice_num < 0) return false;
    return idc != 2 || nb->slice_num == m->slice_num;
}

// Both entry points apply the rule above to any pair of slice kinds, so a row
// whose MBs alternate between P and B slices is one pass over the row.
void row_strengths(deblock_row_ctx* c) {
    uint32_t* out = c->bs_out;
    const mb_info* above = c->above;
    uint32_t left_avail = c->left_avail;
    for (const mb_info* m = c->cur; m <= c->last; ++m) {
        const slice_filter_rec* rec = deblock_slice_rec(c, m->slice_num);
        uint8_t bs[2][4][4] = {};
        if (rec && rec->disable_deblocking_filter_idc != 1) {
            int idc = rec->disable_deblocking_filter_idc;
            const mb_info* left = (left_avail && edge_usable(m, m - 1, idc)) ? m - 1 : nullptr;
            const mb_info* top = (above && edge_usable(m, above, idc)) ? above : nullptr;
            mb_strengths(c, m, left, top, bs);
        }
        uint32_t w[4] = {pack_pair(bs[0][0], bs[0][1]), pack_pair(bs[0][2], bs[0][3]),
                         pack_pair(bs[1][0], bs[1][1]), pack_pair(bs[1][2], bs[1][3])};
        if ((w[0] | w[1] | w[2] | w[3]) == 0) {
            // The word before the stream start is 0, so this never merges
            // into something that is not a marker.
            if (out[-1] & BS_MARKER)
                ++out[-1];
            else
                *out++ = BS_MARKER | 1;
        } else {
            for (int i = 0; i < 4; ++i) *out++ = w[i];
        }
        left_avail = ~0u;
        if (above) ++above;
    }
    c->bs_out = out;
}

}  // namespace

void compute_row_bs_p(deblock_row_ctx* ctx) { row_strengths(ctx); }

void compute_row_bs_b(deblock_row_ctx* ctx) { row_strengths(ctx); }
