// Boundary strengths of clause 8.7.2.1 for pictures without MBAFF
// (mixedModeEdgeFlag 0), derived from the side information only and packed
// into the strength stream that filter_mb_row reads.
#include <cstdlib>
#include <cstring>

#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/deblock/deblock_internal.h"
#include "video_codec/common/deblock/x86/bs_motion_sse2.h"

namespace vcodec {

namespace {

int32_t ref_id(const int32_t* table, int ref) {
    if (ref < 0 || ref >= CODEC_MAX_REFS || !table) return -1;
    return table[ref];
}

// The tables an MB's reference indices are read through: its slice's own
// lists, or the picture's. List 1 is null for an MB of a P slice, whatever
// its list-1 fields hold.
struct ref_tables {
    const int32_t* l0;
    const int32_t* l1;
};

ref_tables tables_of(const deblock_row_ctx* c, const mb_info* m) {
    const bool b_slice = (m->slice_num & 1) != 0;
    const slice_filter_rec* rec = deblock_slice_rec(c, m->slice_num);
    ref_tables t;
    t.l0 = rec && rec->ref_ids[0] ? rec->ref_ids[0] : b_slice ? c->ids_b_l0 : c->ids_p_l0;
    t.l1 = !b_slice ? nullptr : rec && rec->ref_ids[1] ? rec->ref_ids[1] : c->ids_b_l1;
    return t;
}

// Whether two MBs read their reference indices through the same tables, so
// that equal indices name one picture.
bool same_tables(const deblock_row_ctx* c, const mb_info* a, const mb_info* b) {
    if (a->slice_num == b->slice_num) return true;
    const ref_tables ta = tables_of(c, a), tb = tables_of(c, b);
    return ta.l0 == tb.l0 && ta.l1 == tb.l1;
}

// A block's references are those of its 8x8 block; its vector is its own.
block_motion motion_of(const deblock_row_ctx* c, const mb_info* m, int blk) {
    int b8 = (blk >> 3) * 2 + ((blk & 3) >> 1);
    const ref_tables t = tables_of(c, m);
    block_motion r;
    r.id[0] = ref_id(t.l0, m->ref_idx_l0[b8]);
    r.id[1] = ref_id(t.l1, m->ref_idx_l1[b8]);
    r.mv[0] = (r.id[0] >= 0 && m->mv_l0) ? m->mv_l0[blk] : 0;
    r.mv[1] = (r.id[1] >= 0 && m->mv_l1) ? m->mv_l1[blk] : 0;
    return r;
}

// The motion of all 16 blocks of an MB: the references looked up once per
// 8x8 block instead of once per 4x4 block.
void motion_of_mb(const deblock_row_ctx* c, const mb_info* m, block_motion out[16]) {
    const ref_tables t = tables_of(c, m);
    int32_t id0[4], id1[4];
    for (int b8 = 0; b8 < 4; ++b8) {
        id0[b8] = ref_id(t.l0, m->ref_idx_l0[b8]);
        id1[b8] = ref_id(t.l1, m->ref_idx_l1[b8]);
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

// Entry b: byte j holds bit j of b in its low nibble and bit j + 4 in its
// high one, i.e. segment j of two edges given as 4-bit masks.
struct nibble_pair_table {
    uint32_t word[256];
    constexpr nibble_pair_table() : word() {
        for (uint32_t b = 0; b < 256; ++b)
            for (int j = 0; j < 4; ++j)
                word[b] |= (((b >> j) & 1u) | (((b >> (j + 4)) & 1u) << 4)) << (8 * j);
    }
};
constexpr nibble_pair_table kNibblePairs;

// Stream words of one direction from its masks: bit 4k + j is segment j of
// edge k; `two` gives bS 2, `one` bS 1 where `two` does not.
inline void put_words(uint32_t out[2], uint32_t two, uint32_t one) {
    one &= ~two;
    out[0] = kNibblePairs.word[two & 0xffu] * 2 + kNibblePairs.word[one & 0xffu];
    out[1] = kNibblePairs.word[(two >> 8) & 0xffu] * 2 + kNibblePairs.word[(one >> 8) & 0xffu];
}

const packed_mv kZeroVectors[16] = {};

// Picture id of a list-0 reference index of a P slice, -1 for none.
inline int32_t p_ref_id(const int32_t* table, int ref) {
    return (unsigned)ref < (unsigned)CODEC_MAX_REFS ? table[ref] : -1;
}

// 3 (two segments) where two 8x8 blocks refer to different pictures.
inline uint32_t pair_differs(int32_t a, int32_t b) { return a != b ? 3u : 0u; }

void put_mb_words(const mb_info* m, const mb_info* left, const mb_info* top, int field,
                  uint32_t one_v, uint32_t one_h, uint32_t w[4]);

// The four stream words of a non-intra MB of a P slice whose filtered
// neighbours are of P slices too, from masks of coded blocks and of
// differing motion, every segment alike. False, with nothing written, where
// a block names no picture: the general comparison then decides.
bool mb_words_p(const deblock_row_ctx* c, const mb_info* m, const mb_info* left, const mb_info* top,
                uint32_t w[4]) {
    // Neighbours that are intra or not filtered against take no part in the
    // comparison.
    const bool left_inter = left && !left->intra;
    const bool top_inter = top && !top->intra;
    const int32_t* table = tables_of(c, m).l0;
    const int32_t* left_table = left_inter ? tables_of(c, left).l0 : table;
    const int32_t* top_table = top_inter ? tables_of(c, top).l0 : table;
    if (!table || !left_table || !top_table) return false;
    uint32_t id_differs_v = 0, id_differs_h = 0;
    const int8_t ref = m->ref_idx_l0[0];
    if (one_ref_in_all_blocks(m->ref_idx_l0) &&
        (!left_inter ||
         (left_table == table && left->ref_idx_l0[1] == ref && left->ref_idx_l0[3] == ref)) &&
        (!top_inter ||
         (top_table == table && top->ref_idx_l0[2] == ref && top->ref_idx_l0[3] == ref))) {
        // One reference index of one list on both sides of every edge: one
        // picture.
        if (p_ref_id(table, ref) < 0) return false;
    } else {
        int32_t id[4];
        for (int b8 = 0; b8 < 4; ++b8) id[b8] = p_ref_id(table, m->ref_idx_l0[b8]);
        // An absent neighbour's ids stand in as equal to this MB's.
        const int32_t left_id[2] = {left_inter ? p_ref_id(left_table, left->ref_idx_l0[1]) : id[0],
                                    left_inter ? p_ref_id(left_table, left->ref_idx_l0[3]) : id[2]};
        const int32_t top_id[2] = {top_inter ? p_ref_id(top_table, top->ref_idx_l0[2]) : id[0],
                                   top_inter ? p_ref_id(top_table, top->ref_idx_l0[3]) : id[1]};
        if ((id[0] | id[1] | id[2] | id[3] | left_id[0] | left_id[1] | top_id[0] | top_id[1]) < 0)
            return false;
        // Edges 0 and 2 part 8x8 blocks: rows (columns) 0, 1 and 2, 3 apart.
        id_differs_v = pair_differs(left_id[0], id[0]) | pair_differs(left_id[1], id[2]) << 2 |
                       pair_differs(id[0], id[1]) << 8 | pair_differs(id[2], id[3]) << 10;
        id_differs_h = pair_differs(top_id[0], id[0]) | pair_differs(top_id[1], id[1]) << 2 |
                       pair_differs(id[0], id[2]) << 8 | pair_differs(id[1], id[3]) << 10;
    }

    const int field = c->field_pic ? 1 : 0;
    const packed_mv* mv = m->mv_l0 ? m->mv_l0 : kZeroVectors;
    const packed_mv* left_mv = left_inter && left->mv_l0 ? left->mv_l0 : kZeroVectors;
    const packed_mv* top_mv = top_inter && top->mv_l0 ? top->mv_l0 : kZeroVectors;
    uint32_t one_v, one_h;
    edge_vectors_far_sse2(mv, left_mv, top_mv, field, &one_v, &one_h);
    put_mb_words(m, left, top, field, one_v | id_differs_v, one_h | id_differs_h, w);
    return true;
}

// The four stream words of a non-intra MB from its masks of differing motion
// (bit 4k + j: segment j of edge k, MB edges towards intra or absent
// neighbours ignored): coefficients and intra neighbours decide the rest.
void put_mb_words(const mb_info* m, const mb_info* left, const mb_info* top, int field,
                  uint32_t one_v, uint32_t one_h, uint32_t w[4]) {
    const bool left_inter = left && !left->intra;
    const bool top_inter = top && !top->intra;
    // Masks as put_words reads them; the vertical ones from the transposed
    // block mask, so that both directions shift alike.
    const uint32_t coded = m->coded_bits & 0xffffu;
    const uint32_t coded_t = transposed(coded);
    uint32_t two_v = coded_t | (coded_t << 4);
    uint32_t two_h = coded | (coded << 4);
    if (left_inter)
        two_v |= transposed(left->coded_bits & 0xffffu) >> 12;
    else
        two_v &= ~0xfu;
    if (top_inter)
        two_h |= (top->coded_bits & 0xffffu) >> 12;
    else
        two_h &= ~0xfu;
    // The MB edges of absent or intra neighbours are not compared.
    if (!left_inter) one_v &= ~0xfu;
    if (!top_inter) one_h &= ~0xfu;
    if (m->transform_8x8) {
        // Edges 1 and 3 lie inside an 8x8 transform block.
        two_v &= 0x0f0fu;
        two_h &= 0x0f0fu;
        one_v &= 0x0f0fu;
        one_h &= 0x0f0fu;
    }
    put_words(w, two_v & 0xffffu, one_v);
    put_words(w + 2, two_h & 0xffffu, one_h);
    if (left && left->intra) w[0] = (w[0] & 0xf0f0f0f0u) | 0x04040404u;
    if (top && top->intra) w[2] = (w[2] & 0xf0f0f0f0u) | (field ? 0x03030303u : 0x04040404u);
}

// The four stream words of a non-intra MB of a B slice with one reference
// index per list for all its blocks, naming two different pictures (or one
// list unused): then two blocks of this MB, or a neighbour's block with the
// same pictures, differ exactly where a vector of a list in use is too far,
// and a neighbour's block with other pictures differs outright. False, with
// nothing written, where the general comparison must decide (other index
// patterns, one picture in both lists, a neighbour's lists crossed).
bool mb_words_b(const deblock_row_ctx* c, const mb_info* m, const mb_info* left, const mb_info* top,
                uint32_t w[4]) {
    if (!one_ref_in_all_blocks(m->ref_idx_l0) || !one_ref_in_all_blocks(m->ref_idx_l1))
        return false;
    const int8_t r0 = m->ref_idx_l0[0], r1 = m->ref_idx_l1[0];
    const ref_tables t = tables_of(c, m);
    const int32_t id0 = ref_id(t.l0, r0), id1 = ref_id(t.l1, r1);
    if (id0 == id1) return false;  // one picture twice, or none at all
    // 3 (two segments) where the neighbour's 8x8 block e names other
    // pictures; false where it names them crossed.
    auto ids_differ = [&](const mb_info* n, int e, uint32_t* bits) {
        const ref_tables nt = tables_of(c, n);
        const int32_t n0 = ref_id(nt.l0, n->ref_idx_l0[e]), n1 = ref_id(nt.l1, n->ref_idx_l1[e]);
        if (n0 == id1 && n1 == id0) return false;
        *bits = (n0 != id0 || n1 != id1) ? 3u : 0u;
        return true;
    };
    const bool left_inter = left && !left->intra;
    const bool top_inter = top && !top->intra;
    uint32_t differs_v = 0, differs_h = 0;
    if (left_inter) {
        uint32_t a, b;
        if (!ids_differ(left, 1, &a) || !ids_differ(left, 3, &b)) return false;
        differs_v = a | b << 2;
    }
    if (top_inter) {
        uint32_t a, b;
        if (!ids_differ(top, 2, &a) || !ids_differ(top, 3, &b)) return false;
        differs_h = a | b << 2;
    }
    const int field = c->field_pic ? 1 : 0;
    uint32_t one_v = 0, one_h = 0;
    auto add_far = [&](const packed_mv* mv, const packed_mv* left_mv, const packed_mv* top_mv) {
        uint32_t v, h;
        edge_vectors_far_sse2(mv ? mv : kZeroVectors,
                              left_inter && left_mv ? left_mv : kZeroVectors,
                              top_inter && top_mv ? top_mv : kZeroVectors, field, &v, &h);
        one_v |= v;
        one_h |= h;
    };
    if (id0 >= 0) add_far(m->mv_l0, left ? left->mv_l0 : nullptr, top ? top->mv_l0 : nullptr);
    if (id1 >= 0) add_far(m->mv_l1, left ? left->mv_l1 : nullptr, top ? top->mv_l1 : nullptr);
    put_mb_words(m, left, top, field, one_v | differs_v, one_h | differs_h, w);
    return true;
}

// Whether every edge of an MB gets bS 0, decided cheaply for still or evenly
// moving areas (most MBs of a call): an inter MB of a P slice whose
// neighbours in the picture (left and top, null where there is none) are
// inter MBs of P slices too, with no coefficients on either side of any edge,
// and one reference index of the same list and one vector for all blocks of
// the MB and the neighbours' blocks along its edges. Which edges the slices
// let be filtered does not matter then. False says nothing: the full
// comparison decides. left_quiet: the left MB passed this test itself, so it
// has one reference index, one vector and no coefficients.
bool quiet_p_mb(const deblock_row_ctx* c, const mb_info* m, const mb_info* left, const mb_info* top,
                bool left_quiet) {
    if ((m->slice_num & 1) || m->intra || (m->coded_bits & 0xffffu) || !m->mv_l0) return false;
    const int32_t* table = tables_of(c, m).l0;
    if (!table) return false;
    const int8_t ref = m->ref_idx_l0[0];
    if (!one_ref_in_all_blocks(m->ref_idx_l0) || p_ref_id(table, ref) < 0) return false;
    if (left && !same_tables(c, m, left)) return false;
    if (top && !same_tables(c, m, top)) return false;
    // Decoded in a P slice of this picture (slice_num not negative, even).
    auto p_slice_neighbour = [](const mb_info* n) {
        return ((uint16_t)n->slice_num & 0x8001u) == 0;
    };
    // Blocks of the left MB's right column and of the top MB's bottom row.
    constexpr uint32_t kRightColumn = 0x8888u, kBottomRow = 0xf000u;
    if (left_quiet) {
        if (left->ref_idx_l0[0] != ref || left->mv_l0[0] != m->mv_l0[0]) return false;
        left = nullptr;  // its vectors need no further look
    } else if (left &&
               (!p_slice_neighbour(left) || left->intra || (left->coded_bits & kRightColumn) ||
                !left->mv_l0 || left->ref_idx_l0[1] != ref || left->ref_idx_l0[3] != ref)) {
        return false;
    }
    if (top && (!p_slice_neighbour(top) || top->intra || (top->coded_bits & kBottomRow) ||
                !top->mv_l0 || top->ref_idx_l0[2] != ref || top->ref_idx_l0[3] != ref)) {
        return false;
    }
    return one_vector_with_neighbours_sse2(m->mv_l0, left ? left->mv_l0 : nullptr,
                                           top ? top->mv_l0 : nullptr);
}

// The same test for an MB of a B slice (B_Skip and direct MBs over a still
// or evenly moving area, mostly), with neighbours of the same slice (whose
// equal indices name the same pictures): one reference index per list and
// one vector per list in use, for the MB and the neighbours' blocks along its
// edges, and no coefficients there.
bool quiet_b_mb(const deblock_row_ctx* c, const mb_info* m, const mb_info* left, const mb_info* top,
                bool left_quiet) {
    if (!(m->slice_num & 1) || m->slice_num < 0 || m->intra || (m->coded_bits & 0xffffu) ||
        !m->mv_l0 || !m->mv_l1)
        return false;
    const ref_tables t = tables_of(c, m);
    if (!t.l0 || !t.l1) return false;
    if (!one_ref_in_all_blocks(m->ref_idx_l0) || !one_ref_in_all_blocks(m->ref_idx_l1))
        return false;
    const int8_t r0 = m->ref_idx_l0[0], r1 = m->ref_idx_l1[0];
    if ((r0 >= 0 && p_ref_id(t.l0, r0) < 0) || (r1 >= 0 && p_ref_id(t.l1, r1) < 0) ||
        (r0 < 0 && r1 < 0))
        return false;
    auto b_slice_neighbour = [m](const mb_info* n) {
        return n->slice_num == m->slice_num && !n->intra && n->mv_l0 && n->mv_l1;
    };
    constexpr uint32_t kRightColumn = 0x8888u, kBottomRow = 0xf000u;
    if (left_quiet) {
        if (!b_slice_neighbour(left) || left->ref_idx_l0[0] != r0 || left->ref_idx_l1[0] != r1 ||
            (r0 >= 0 && left->mv_l0[0] != m->mv_l0[0]) ||
            (r1 >= 0 && left->mv_l1[0] != m->mv_l1[0]))
            return false;
        left = nullptr;  // its vectors need no further look
    } else if (left && (!b_slice_neighbour(left) || (left->coded_bits & kRightColumn) ||
                        left->ref_idx_l0[1] != r0 || left->ref_idx_l0[3] != r0 ||
                        left->ref_idx_l1[1] != r1 || left->ref_idx_l1[3] != r1)) {
        return false;
    }
    if (top &&
        (!b_slice_neighbour(top) || (top->coded_bits & kBottomRow) || top->ref_idx_l0[2] != r0 ||
         top->ref_idx_l0[3] != r0 || top->ref_idx_l1[2] != r1 || top->ref_idx_l1[3] != r1)) {
        return false;
    }
    // A list not in use keeps zero vectors that no comparison reads.
    return (r0 < 0 || one_vector_with_neighbours_sse2(m->mv_l0, left ? left->mv_l0 : nullptr,
                                                      top ? top->mv_l0 : nullptr)) &&
           (r1 < 0 || one_vector_with_neighbours_sse2(m->mv_l1, left ? left->mv_l1 : nullptr,
                                                      top ? top->mv_l1 : nullptr));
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
    // The MB before, of this run, passed quiet_p_mb or quiet_b_mb.
    bool left_quiet_p = false, left_quiet_b = false;
    for (const mb_info* m = c->cur; m <= c->last; ++m) {
        const mb_info* left_mb = left_avail ? m - 1 : nullptr;
        const bool b_mb = (m->slice_num & 1) != 0;
        const bool quiet = b_mb ? quiet_b_mb(c, m, left_mb, above, left_quiet_b)
                                : quiet_p_mb(c, m, left_mb, above, left_quiet_p);
        left_quiet_p = quiet && !b_mb;
        left_quiet_b = quiet && b_mb;
        const slice_filter_rec* rec = quiet ? nullptr : deblock_slice_rec(c, m->slice_num);
        uint32_t w[4] = {};
        block_motion* left_col = cols[(m - c->cur) & 1];
        block_motion* right_col = cols[((m - c->cur) & 1) ^ 1];
        bool have_right_col = false;
        if (rec && rec->disable_deblocking_filter_idc != 1) {
            int idc = rec->disable_deblocking_filter_idc;
            const mb_info* left = (left_avail && edge_usable(m, m - 1, idc)) ? m - 1 : nullptr;
            const mb_info* top = (above && edge_usable(m, above, idc)) ? above : nullptr;
            const bool p_only = !m->intra && p_slice_mb(m) && p_slice_mb(left) && p_slice_mb(top);
            const bool words = p_only ? mb_words_p(c, m, left, top, w)
                                      : !m->intra && b_mb && mb_words_b(c, m, left, top, w);
            if (!words) {
                uint8_t bs[2][4][4] = {};
                mb_strengths(c, m, left, top, have_left_col ? left_col : nullptr, right_col, bs);
                have_right_col = !m->intra;
                w[0] = pack_pair(bs[0][0], bs[0][1]);
                w[1] = pack_pair(bs[0][2], bs[0][3]);
                w[2] = pack_pair(bs[1][0], bs[1][1]);
                w[3] = pack_pair(bs[1][2], bs[1][3]);
            }
        }
        have_left_col = have_right_col;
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

}  // namespace vcodec
