// Boundary strengths of clause 8.7.2.1 for pictures without MBAFF
// (mixedModeEdgeFlag 0), derived from the side information only and packed
// into the strength stream that filter_mb_row reads.
#include <cstdlib>
#include <cstring>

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

// The motion of all 16 blocks of an MB: the references looked up once per
// 8x8 block instead of once per 4x4 block.
void motion_of_mb(const deblock_row_ctx* c, const mb_info* m, block_motion out[16]) {
    const bool b_slice = (m->slice_num & 1) != 0;
    int32_t id0[4], id1[4];
    for (int b8 = 0; b8 < 4; ++b8) {
        id0[b8] = ref_id(b_slice ? c->ids_b_l0 : c->ids_p_l0, m->ref_idx_l0[b8]);
        id1[b8] = b_slice ? ref_id(c->ids_b_l1, m->ref_idx_l1[b8]) : -1;
    }
    for (int blk = 0; blk < 16; ++blk) {
        const int b8 = (blk >> 3) * 2 + ((blk & 3) >> 1);
        block_motion& r = out[blk];
        r.id[0] = id0[b8];
        r.id[1] = id1[b8];
        r.mv[0] = (r.id[0] >= 0 && m->mv_l0) ? m->mv_l0[blk] : 0;
        r.mv[1] = (r.id[1] >= 0 && m->mv_l1) ? m->mv_l1[blk] : 0;
    }
}

bool same_motion(const block_motion& a, const block_motion& b) {
    return a.id[0] == b.id[0] && a.id[1] == b.id[1] && a.mv[0] == b.mv[0] && a.mv[1] == b.mv[1];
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
    if (same_motion(p, q)) return false;  // the common case, decided early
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

inline int coded(const mb_info* m, int row, int col) {
    return (int)((m->coded_bits >> (4 * row + col)) & 1);
}

// Whether every block of the MB has one motion, judged from the MB record
// alone: the same reference index per list in every 8x8 block and, for each
// list in use, one vector. It may answer false for an MB whose blocks differ
// only in how they name the same picture; the caller then compares blocks.
bool uniform_motion(const deblock_row_ctx* c, const mb_info* m) {
    const bool b_slice = (m->slice_num & 1) != 0;
    const int8_t* r0 = m->ref_idx_l0;
    const int8_t* r1 = m->ref_idx_l1;
    if (r0[1] != r0[0] || r0[2] != r0[0] || r0[3] != r0[0]) return false;
    if (b_slice && (r1[1] != r1[0] || r1[2] != r1[0] || r1[3] != r1[0])) return false;
    const block_motion first = motion_of(c, m, 0);
    auto one_vector = [](const packed_mv* mv) {
        uint32_t differ = 0;
        for (int b = 1; b < 16; ++b) differ |= mv[b] ^ mv[0];
        return differ == 0;
    };
    if (first.id[0] >= 0 && m->mv_l0 && !one_vector(m->mv_l0)) return false;
    if (first.id[1] >= 0 && m->mv_l1 && !one_vector(m->mv_l1)) return false;
    return true;
}

// Motion of an MB of a P slice: the reference picture of each 8x8 block and
// the 16 vectors (all zero without a vector array). Between two such MBs the
// general comparison reduces to: another picture, or the same one with
// vectors too far apart.
struct p_motion {
    int32_t id[4];
    const packed_mv* mv;
    bool one;  // one reference picture and, if any, one vector for all blocks
};

const packed_mv kZeroVectors[16] = {};

// Whether all 16 vectors are equal, compared two at a time.
inline bool one_vector(const packed_mv* mv) {
    uint64_t v[8];
    std::memcpy(v, mv, sizeof v);
    const uint64_t first = (v[0] & 0xffffffffu) * 0x100000001u;
    return ((v[0] ^ first) | (v[1] ^ first) | (v[2] ^ first) | (v[3] ^ first) | (v[4] ^ first) |
            (v[5] ^ first) | (v[6] ^ first) | (v[7] ^ first)) == 0;
}

p_motion p_motion_of(const deblock_row_ctx* c, const mb_info* m) {
    p_motion r;
    const int32_t* table = c->ids_p_l0;
    auto id_of = [table](int ref) {
        return table && (unsigned)ref < (unsigned)CODEC_MAX_REFS ? table[ref] : -1;
    };
    uint32_t refs;
    std::memcpy(&refs, m->ref_idx_l0, 4);
    r.mv = m->mv_l0 ? m->mv_l0 : kZeroVectors;
    if (refs == (refs & 0xffu) * 0x01010101u) {  // one reference index, looked up once
        const int32_t id = id_of(m->ref_idx_l0[0]);
        for (int32_t& v : r.id) v = id;
        r.one = id < 0 || one_vector(r.mv);
    } else {
        for (int b8 = 0; b8 < 4; ++b8) r.id[b8] = id_of(m->ref_idx_l0[b8]);
        r.one = r.id[1] == r.id[0] && r.id[2] == r.id[0] && r.id[3] == r.id[0] &&
                (r.id[0] < 0 || one_vector(r.mv));
    }
    return r;
}

// The motion of a neighbour's blocks along one of its sides, for the MB edge
// only: the bottom row (blocks 12..15, 8x8 blocks 2 and 3) of the MB above or
// the right column (blocks 3, 7, 11, 15, 8x8 blocks 1 and 3) of the MB to the
// left. `one` then tells that those four blocks share one picture and, if
// any, one vector: against an MB of one motion every segment of the edge
// compares alike.
[[gnu::always_inline]] inline p_motion p_side_motion_of(const deblock_row_ctx* c, const mb_info* m,
                                                        bool bottom_row) {
    p_motion r;
    const int32_t* table = c->ids_p_l0;
    auto id_of = [table](int ref) {
        return table && (unsigned)ref < (unsigned)CODEC_MAX_REFS ? table[ref] : -1;
    };
    r.mv = m->mv_l0 ? m->mv_l0 : kZeroVectors;
    const int first8 = bottom_row ? 2 : 1;
    const int8_t ref_a = m->ref_idx_l0[first8];
    const int8_t ref_b = m->ref_idx_l0[3];
    r.id[first8] = id_of(ref_a);
    r.id[3] = ref_a == ref_b ? r.id[first8] : id_of(ref_b);
    // The other two 8x8 blocks are never read along this side.
    r.id[0] = r.id[first8];
    r.id[bottom_row ? 1 : 2] = r.id[first8];
    const packed_mv* v = r.mv;
    const bool one_vector_on_side =
        bottom_row ? (v[12] == v[13] && v[12] == v[14] && v[12] == v[15])
                   : (v[3] == v[7] && v[3] == v[11] && v[3] == v[15]);
    r.one = r.id[3] == r.id[first8] && (r.id[3] < 0 || one_vector_on_side);
    return r;
}

// vectors_differ without branches.
inline uint32_t vectors_far(packed_mv a, packed_mv b, int field_pic) {
    const int y_limit = field_pic ? 2 : 4;
    const int dx = (int)mv_x(a) - (int)mv_x(b);
    const int dy = (int)mv_y(a) - (int)mv_y(b);
    return (uint32_t)((unsigned)(dx + 3) > 6u) |
           (uint32_t)((unsigned)(dy + y_limit - 1) > (unsigned)(2 * y_limit - 2));
}

inline int block8_of(int blk) { return (blk >> 3) * 2 + ((blk & 3) >> 1); }

inline uint32_t p_differs(const p_motion& p, int pb, const p_motion& q, int qb, int field_pic) {
    const int32_t id = p.id[block8_of(pb)];
    if (id != q.id[block8_of(qb)]) return 1;
    const packed_mv a = p.mv[pb], b = q.mv[qb];
    // Neighbours mostly move alike.
    return id >= 0 && a != b ? vectors_far(a, b, field_pic) : 0;
}

// Segments (bit j) of the edge between block columns or rows that touch a
// block with coefficients. `coded` holds bit 4 * row + col.
inline uint32_t coded_rows_of_col(uint32_t coded, int col) {
    const uint32_t c = (coded >> col) & 0x1111u;
    return (c | (c >> 3) | (c >> 6) | (c >> 9)) & 0xfu;
}
inline uint32_t coded_cols_of_row(uint32_t coded, int row) { return (coded >> (4 * row)) & 0xfu; }

// Byte j is 1 where bit j of the 4-bit `bits` is set: bit j lands on bit 8j
// through the shift by 7j, and no other bit reaches a byte's lowest bit.
inline uint32_t bytes_of_bits(uint32_t bits) { return (bits * 0x204081u) & 0x01010101u; }

// The four segments of an edge at once: 2 where a side has coefficients,
// else `other` (0 or 1).
inline void put_segments(uint8_t out[4], uint32_t coded_bits, uint32_t other) {
    const uint32_t coded = bytes_of_bits(coded_bits);
    const uint32_t word = (coded << 1) | (~coded & 0x01010101u & (other * 0x01010101u));
    std::memcpy(out, &word, 4);
}

// mb_strengths for a non-intra MB of a P slice whose filtered neighbours
// are of P slices too. left_motion, when not null, is the left MB's motion;
// cur receives this MB's.
void mb_strengths_p(const deblock_row_ctx* c, const mb_info* m, const mb_info* left,
                    const mb_info* top, const p_motion* left_motion, p_motion& cur,
                    uint8_t bs[2][4][4]) {
    const int field = c->field_pic ? 1 : 0;
    const uint8_t intra_top = field ? 3 : 4;
    const uint32_t coded = m->coded_bits & 0xffffu;
    cur = p_motion_of(c, m);
    if (left) {
        if (left->intra) {
            std::memset(bs[0][0], 4, 4);
        } else {
            const p_motion lm = left_motion ? *left_motion : p_side_motion_of(c, left, false);
            const uint32_t cd = coded_rows_of_col(coded, 0) |
                                coded_rows_of_col(left->coded_bits & 0xffffu, 3);
            // Two MBs of one motion each compare once for all segments.
            if (lm.one && cur.one) {
                put_segments(bs[0][0], cd, p_differs(lm, 3, cur, 0, field));
            } else {
                for (int j = 0; j < 4; ++j) {
                    bs[0][0][j] = (cd >> j) & 1 ? 2 : p_differs(lm, 4 * j + 3, cur, 4 * j, field);
                }
            }
        }
    }
    if (top) {
        if (top->intra) {
            std::memset(bs[1][0], intra_top, 4);
        } else {
            const p_motion tm = p_side_motion_of(c, top, true);
            const uint32_t cd = coded_cols_of_row(coded, 0) |
                                coded_cols_of_row(top->coded_bits & 0xffffu, 3);
            if (tm.one && cur.one) {
                put_segments(bs[1][0], cd, p_differs(tm, 12, cur, 0, field));
            } else {
                for (int j = 0; j < 4; ++j) {
                    bs[1][0][j] = (cd >> j) & 1 ? 2 : p_differs(tm, 12 + j, cur, j, field);
                }
            }
        }
    }
    const bool t8 = m->transform_8x8 != 0;
    // One reference and one vector: the inner edges have bS 2 beside
    // coefficients and 0 elsewhere.
    const bool uniform = cur.one;
    if (uniform && coded == 0) return;
    for (int k = 1; k < 4; ++k) {
        if (t8 && (k & 1)) continue;
        const uint32_t cv = coded_rows_of_col(coded, k) | coded_rows_of_col(coded, k - 1);
        const uint32_t ch = coded_cols_of_row(coded, k) | coded_cols_of_row(coded, k - 1);
        if (uniform) {
            put_segments(bs[0][k], cv, 0);
            put_segments(bs[1][k], ch, 0);
            continue;
        }
        for (int j = 0; j < 4; ++j) {
            if ((cv >> j) & 1)
                bs[0][k][j] = 2;
            else if (!uniform)
                bs[0][k][j] = (uint8_t)p_differs(cur, 4 * j + k - 1, cur, 4 * j + k, field);
            if ((ch >> j) & 1)
                bs[1][k][j] = 2;
            else if (!uniform)
                bs[1][k][j] = (uint8_t)p_differs(cur, 4 * (k - 1) + j, cur, 4 * k + j, field);
        }
    }
}

inline bool p_slice_mb(const mb_info* m) { return m == nullptr || (m->slice_num & 1) == 0; }

// Strengths of one MB: bs[direction][edge][segment], direction 0 vertical.
// left / top are null when that MB edge is not filtered. left_col, when not
// null, holds the motion of the left MB's right column (blocks 3, 7, 11, 15);
// right_col receives this MB's own for the next MB.
void mb_strengths(const deblock_row_ctx* c, const mb_info* m, const mb_info* left,
                  const mb_info* top, const block_motion* left_col, block_motion right_col[4],
                  uint8_t bs[2][4][4]) {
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
    // four times); for an MB with one motion (P_Skip, 16x16 and the like)
    // the first block's stands for all.
    const bool uniform = uniform_motion(c, m);
    block_motion cur[16];
    if (uniform) {
        cur[0] = motion_of(c, m, 0);
        for (int j = 0; j < 4; ++j) right_col[j] = cur[0];
    } else {
        motion_of_mb(c, m, cur);
        for (int j = 0; j < 4; ++j) right_col[j] = cur[4 * j + 3];
    }
    auto at = [&](int blk) -> const block_motion& { return cur[uniform ? 0 : blk]; };
    for (int j = 0; j < 4; ++j) {
        // Left MB edge, segment j = rows 4j..4j+3.
        uint8_t v = 0;
        if (left) {
            if (left->intra)
                v = 4;
            else if (coded(m, j, 0) || coded(left, j, 3))
                v = 2;
            else
                v = motion_differs(left_col ? left_col[j] : motion_of(c, left, 4 * j + 3),
                                   at(4 * j), field);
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
                v = motion_differs(motion_of(c, top, 12 + j), at(j), field);
        }
        bs[1][0][j] = v;
    }
    // With one motion an inner edge has bS 2 beside coefficients and 0
    // elsewhere; without coefficients there is nothing more to do.
    if (uniform && m->coded_bits == 0) return;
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
            else if (!uniform)
                bs[0][k][j] = motion_differs(cur[4 * j + k - 1], cur[4 * j + k], field);
            // Horizontal edge k: blocks (k - 1, j) over (k, j).
            if (coded(m, k, j) || coded(m, k - 1, j))
                bs[1][k][j] = 2;
            else if (!uniform)
                bs[1][k][j] = motion_differs(cur[4 * (k - 1) + j], cur[4 * k + j], field);
        }
    }
}

// Byte j: lo[j] in the low nibble, hi[j] in the high one (values are at
// most 4, so the halves never mix).
uint32_t pack_pair(const uint8_t lo[4], const uint8_t hi[4]) {
    uint32_t l, h;
    std::memcpy(&l, lo, 4);
    std::memcpy(&h, hi, 4);
    return l | (h << 4);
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
    // The right column's motion of the MB before, when it was worked out.
    block_motion cols[2][4];
    bool have_left_col = false;
    // The motion of the MB before, when it took the P-slice path.
    p_motion p_cols[2];
    bool have_left_p = false;
    for (const mb_info* m = c->cur; m <= c->last; ++m) {
        const slice_filter_rec* rec = deblock_slice_rec(c, m->slice_num);
        uint8_t bs[2][4][4] = {};
        block_motion* left_col = cols[(m - c->cur) & 1];
        block_motion* right_col = cols[((m - c->cur) & 1) ^ 1];
        bool have_right_col = false, have_right_p = false;
        p_motion& left_p = p_cols[(m - c->cur) & 1];
        p_motion& right_p = p_cols[((m - c->cur) & 1) ^ 1];
        if (rec && rec->disable_deblocking_filter_idc != 1) {
            int idc = rec->disable_deblocking_filter_idc;
            const mb_info* left = (left_avail && edge_usable(m, m - 1, idc)) ? m - 1 : nullptr;
            const mb_info* top = (above && edge_usable(m, above, idc)) ? above : nullptr;
            if (!m->intra && p_slice_mb(m) && p_slice_mb(left) && p_slice_mb(top)) {
                mb_strengths_p(c, m, left, top, have_left_p ? &left_p : nullptr, right_p, bs);
                have_right_p = true;
            } else {
                mb_strengths(c, m, left, top, have_left_col ? left_col : nullptr, right_col, bs);
                have_right_col = !m->intra;
            }
        }
        have_left_col = have_right_col;
        have_left_p = have_right_p;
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
