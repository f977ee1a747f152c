#include "video_codec/common/predict/mvpred.h"

#include <cassert>
#include <cstring>

#include "video_codec/common/predict/mbaff_nb.h"

namespace vcodec {

// Neighbour tables of the 4x4 blocks: A = (row, col-1), B = (row-1, col),
// C = (row-1, col+1), D = (row-1, col-1), wrapped into the neighbouring MBs.
const uint8_t nb4x4_mb_a[16] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
const uint8_t nb4x4_blk_a[16] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
const uint8_t nb4x4_8x8_a[16] = {1, 0, 0, 1, 1, 0, 0, 1, 3, 2, 2, 3, 3, 2, 2, 3};
const uint8_t nb4x4_mb_b[16] = {3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t nb4x4_blk_b[16] = {12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t nb4x4_8x8_b[16] = {2, 2, 3, 3, 0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3};
const uint8_t nb4x4_mb_c[16] = {3, 3, 3, 4, 0, 5, 0, 5, 0, 0, 0, 5, 0, 5, 0, 5};
const uint8_t nb4x4_blk_c[16] = {13, 14, 15, 12, 1, 0, 3, 0, 5, 6, 7, 0, 9, 0, 11, 0};
const uint8_t nb4x4_8x8_c[16] = {2, 3, 3, 2, 0, 1, 1, 0, 0, 1, 1, 0, 2, 3, 3, 2};
const uint8_t nb4x4_mb_d[16] = {2, 3, 3, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
const uint8_t nb4x4_blk_d[16] = {15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10};
const uint8_t nb4x4_8x8_d[16] = {3, 2, 2, 3, 1, 0, 0, 1, 1, 0, 0, 1, 3, 2, 2, 3};

namespace {

// Reads list 0 or list 1 of a record.
template <int L>
const int8_t* refs_of(const mb_info* m) {
    return L == 0 ? m->ref_idx_l0 : m->ref_idx_l1;
}
template <int L>
const packed_mv* mvs_of(const mb_info* m) {
    return L == 0 ? m->mv_l0 : m->mv_l1;
}

struct neighbour {
    bool avail;
    bool match;
    packed_mv mv;
};

template <int L>
neighbour read_nb(const mb_info* cur, const mb_info* m, int blk, int e8, int ref) {
    neighbour n{false, false, zero_mv};
    if (mb_slice_num(m) != cur->slice_num) return n;
    n.avail = true;
    n.mv = mvs_of<L>(m)[blk];
    n.match = refs_of<L>(m)[e8] == ref;
    return n;
}

int16_t median3(int16_t a, int16_t b, int16_t c) {
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    return static_cast<int16_t>(c < lo ? lo : (c > hi ? hi : c));
}

// Median rules of clause 8.4.1.3.1 with D standing in for a missing C.
packed_mv median_rule(const neighbour& a, neighbour b, neighbour c, const neighbour& d) {
    if (!c.avail) {
        if (d.avail) {
            c = d;
        } else if (!b.avail) {
            return a.mv;  // only A can be there: its vector, zero when missing
        }
    }
    const int matches = int{a.match} + int{b.match} + int{c.match};
    if (matches == 1) {
        return a.match ? a.mv : (b.match ? b.mv : c.mv);
    }
    return mv_pack(median3(mv_x(a.mv), mv_x(b.mv), mv_x(c.mv)),
                   median3(mv_y(a.mv), mv_y(b.mv), mv_y(c.mv)));
}

template <int L>
packed_mv median_pred(int k, int w, int e, const mb_info* mb, const mb_info* const nbs[6]) {
    const int ref = refs_of<L>(mb)[e];
    const int kc = k + w - 1;
    const neighbour a = read_nb<L>(mb, nbs[nb4x4_mb_a[k]], nb4x4_blk_a[k], nb4x4_8x8_a[k], ref);
    const neighbour b = read_nb<L>(mb, nbs[nb4x4_mb_b[k]], nb4x4_blk_b[k], nb4x4_8x8_b[k], ref);
    const neighbour c = read_nb<L>(mb, nbs[nb4x4_mb_c[kc]], nb4x4_blk_c[kc], nb4x4_8x8_c[kc], ref);
    const neighbour d = read_nb<L>(mb, nbs[nb4x4_mb_d[k]], nb4x4_blk_d[k], nb4x4_8x8_d[k], ref);
    return median_rule(a, b, c, d);
}

template <int L>
packed_mv partition_pred(int shape, int first, const mb_info* mb) {
    const neighbour none{false, false, zero_mv};
    neighbour a, b, c, d;
    if (first) {
        const int ref = refs_of<L>(mb)[0];
        a = read_nb<L>(mb, mb->nb_a, 3, 1, ref);
        b = read_nb<L>(mb, mb->nb_b, 12, 2, ref);
        c = shape == 2 ? read_nb<L>(mb, mb->nb_b, 14, 3, ref)
                       : read_nb<L>(mb, mb->nb_c, 12, 2, ref);
        d = read_nb<L>(mb, mb->nb_d, 15, 3, ref);
        if (shape == 1 && b.match) return b.mv;
        if (shape == 2 && a.match) return a.mv;
    } else if (shape == 1) {
        const int ref = refs_of<L>(mb)[2];
        a = read_nb<L>(mb, mb->nb_a, 11, 3, ref);
        b = read_nb<L>(mb, mb, 4, 0, ref);
        c = none;
        d = read_nb<L>(mb, mb->nb_a, 7, 1, ref);
        if (a.match) return a.mv;
    } else {
        const int ref = refs_of<L>(mb)[1];
        a = read_nb<L>(mb, mb, 1, 0, ref);
        b = read_nb<L>(mb, mb->nb_b, 14, 3, ref);
        c = read_nb<L>(mb, mb->nb_c, 12, 2, ref);
        d = read_nb<L>(mb, mb->nb_b, 13, 2, ref);
        if (c.avail ? c.match : d.match) return c.avail ? c.mv : d.mv;
    }
    return median_rule(a, b, c, d);
}

// ---- MBAFF frames: neighbours through mbaff_locate, converted ----

// A neighbour inside the current MB (block blk, 8x8 entry e).
template <int L>
neighbour inside(const mb_info* mb, int blk, int e, int ref) {
    return {true, refs_of<L>(mb)[e] == ref, mvs_of<L>(mb)[blk]};
}

template <int L>
neighbour outside(const slice_context* s, const mbaff_place& p, const mb_info* mb, int xn, int yn,
                  int ref) {
    const mbaff_motion m = mbaff_motion_at(s, p, mb, L, xn, yn);
    return {m.avail, m.avail && m.ref == ref, m.mv};
}

template <int L>
neighbour by_table(const slice_context* s, const mbaff_place& p, const mb_info* mb, uint8_t slot,
                   uint8_t blk, uint8_t e, int xn, int yn, int ref) {
    if (slot == NB_CUR) return inside<L>(mb, blk, e, ref);
    if (slot == NB_NONE) return {false, false, zero_mv};
    return outside<L>(s, p, mb, xn, yn, ref);
}

template <int L>
packed_mv median_pred_mbaff(int k, int w, int e, const mb_info* mb, slice_context* s) {
    const mbaff_place p = mbaff_place_of(s, mb);
    const int ref = refs_of<L>(mb)[e];
    const int kc = k + w - 1;
    const int x = 4 * (k & 3), y = 4 * (k >> 2);
    const int xc = 4 * (kc & 3) + 4;
    const neighbour a =
        by_table<L>(s, p, mb, nb4x4_mb_a[k], nb4x4_blk_a[k], nb4x4_8x8_a[k], x - 1, y, ref);
    const neighbour b =
        by_table<L>(s, p, mb, nb4x4_mb_b[k], nb4x4_blk_b[k], nb4x4_8x8_b[k], x, y - 1, ref);
    const neighbour c =
        by_table<L>(s, p, mb, nb4x4_mb_c[kc], nb4x4_blk_c[kc], nb4x4_8x8_c[kc], xc, y - 1, ref);
    const neighbour d =
        by_table<L>(s, p, mb, nb4x4_mb_d[k], nb4x4_blk_d[k], nb4x4_8x8_d[k], x - 1, y - 1, ref);
    return median_rule(a, b, c, d);
}

template <int L>
packed_mv partition_pred_mbaff(int shape, int first, const mb_info* mb, slice_context* s) {
    const mbaff_place p = mbaff_place_of(s, mb);
    const neighbour none{false, false, zero_mv};
    neighbour a, b, c, d;
    if (first) {
        const int ref = refs_of<L>(mb)[0];
        a = outside<L>(s, p, mb, -1, 0, ref);
        b = outside<L>(s, p, mb, 0, -1, ref);
        c = outside<L>(s, p, mb, shape == 2 ? 8 : 16, -1, ref);
        d = outside<L>(s, p, mb, -1, -1, ref);
        if (shape == 1 && b.match) return b.mv;
        if (shape == 2 && a.match) return a.mv;
    } else if (shape == 1) {
        const int ref = refs_of<L>(mb)[2];
        a = outside<L>(s, p, mb, -1, 8, ref);
        b = inside<L>(mb, 4, 0, ref);
        c = none;
        d = outside<L>(s, p, mb, -1, 7, ref);
        if (a.match) return a.mv;
    } else {
        const int ref = refs_of<L>(mb)[1];
        a = inside<L>(mb, 1, 0, ref);
        b = outside<L>(s, p, mb, 8, -1, ref);
        c = outside<L>(s, p, mb, 16, -1, ref);
        d = outside<L>(s, p, mb, 7, -1, ref);
        if (c.avail ? c.match : d.match) return c.avail ? c.mv : d.mv;
    }
    return median_rule(a, b, c, d);
}

packed_mv median_l0_mbaff(int k, int w, int e, const mb_info* mb, const mb_info* const*,
                          slice_context* s) {
    return median_pred_mbaff<0>(k, w, e, mb, s);
}
packed_mv median_l1_mbaff(int k, int w, int e, const mb_info* mb, const mb_info* const*,
                          slice_context* s) {
    return median_pred_mbaff<1>(k, w, e, mb, s);
}
packed_mv pred_l0_mbaff(int shape, int, int first, const mb_info* mb, slice_context* s) {
    return partition_pred_mbaff<0>(shape, first, mb, s);
}
packed_mv pred_l1_mbaff(int shape, int, int first, const mb_info* mb, slice_context* s) {
    return partition_pred_mbaff<1>(shape, first, mb, s);
}

}  // namespace

packed_mv mv_pred_16x16_of(const mbaff_motion nb[4], int ref) {
    neighbour n[4];
    for (int i = 0; i < 4; ++i) n[i] = {nb[i].avail, nb[i].avail && nb[i].ref == ref, nb[i].mv};
    return median_rule(n[0], n[1], n[2], n[3]);
}

namespace {

// P_Skip gives the zero vector (clause 8.4.1.1) with the neighbours'
// motion converted to the MB's kind.
bool pskip_zero_mbaff(const mb_info* mb, slice_context* s) {
    const mbaff_place p = mbaff_place_of(s, mb);
    const mbaff_motion a = mbaff_motion_at(s, p, mb, 0, -1, 0);
    const mbaff_motion b = mbaff_motion_at(s, p, mb, 0, 0, -1);
    return !a.avail || !b.avail || (a.ref == 0 && a.mv == zero_mv) ||
           (b.ref == 0 && b.mv == zero_mv);
}

}  // namespace

mv_pred_mbaff_twins mv_pred_mbaff = {median_l0_mbaff, median_l1_mbaff, pred_l0_mbaff, pred_l1_mbaff,
                                     pskip_zero_mbaff};

void mb_store_side_info(mb_info* mb, slice_context* slice) {
    const int8_t inter_mode = slice->pps && slice->pps->constrained_intra_pred_flag ? -1 : 2;
    mb_entropy_info* nb = slice->cur_nb_ctx;
    const bool b_slice = slice->slice_type == 2;
    auto clear_p_slice_data = [&] {
        if (b_slice) return;
        std::memset(mb->ref_idx_l1, -1, sizeof mb->ref_idx_l1);
        mb->direct = 0;
        std::memset(mb->direct_8x8, 0, sizeof mb->direct_8x8);
    };
    if (mb->mb_class != 1) std::memset(mb->sub_shape, 0, sizeof mb->sub_shape);
    if (mb->skip) {
        clear_p_slice_data();
        mb->chroma_pred_mode = 0;
        std::memset(nb->intra_modes, inter_mode, sizeof nb->intra_modes);
        return;
    }
    switch (mb->mb_class) {
        case 0:
        case 1:
            mb->chroma_pred_mode = 0;
            clear_p_slice_data();
            std::memset(nb->intra_modes, inter_mode, sizeof nb->intra_modes);
            return;
        case 2:
        case 4:
            if (mb->mb_class == 4) mb->chroma_pred_mode = 0;
            std::memset(mb->ref_idx_l0, -1, sizeof mb->ref_idx_l0);
            std::memset(mb->ref_idx_l1, -1, sizeof mb->ref_idx_l1);
            std::memset(nb->intra_modes, 2, sizeof nb->intra_modes);
            break;
        case 3:
            std::memset(mb->ref_idx_l0, -1, sizeof mb->ref_idx_l0);
            std::memset(mb->ref_idx_l1, -1, sizeof mb->ref_idx_l1);
            break;
        default:
            return;
    }
    // An intra MB offers no motion to its neighbours.
    if (slice->slice_type == 1 || b_slice) {
        std::memset(mb->mv_l0, 0, MB_VECTORS_BYTES);
        std::memset(nb->mvd[0], 0, sizeof nb->mvd[0]);
        if (b_slice) {
            std::memset(mb->mv_l1, 0, MB_VECTORS_BYTES);
            std::memset(nb->mvd[1], 0, sizeof nb->mvd[1]);
        }
    }
    mb->direct = 0;
    std::memset(mb->direct_8x8, 0, sizeof mb->direct_8x8);
}

void mv_pred_nb_mbs(const mb_info* mb, const slice_context* slice, const mb_info* nbs[6]) {
    nbs[NB_CUR] = mb;
    nbs[NB_LEFT] = mb->nb_a;
    nbs[NB_TOP_LEFT] = mb->nb_d;
    nbs[NB_TOP] = mb->nb_b;
    nbs[NB_TOP_RIGHT] = mb->nb_c;
    nbs[NB_NONE] = slice->unavail_mb;
}

packed_mv mv_pred_median_l0(int k, int w, int e, const mb_info* mb, const mb_info* const nbs[6],
                            slice_context* slice) {
    if (slice->mbaff_frame_flag && mv_pred_mbaff.median_l0) {
        return mv_pred_mbaff.median_l0(k, w, e, mb, nbs, slice);
    }
    assert(!slice->mbaff_frame_flag && "MBAFF vector prediction not installed");
    return median_pred<0>(k, w, e, mb, nbs);
}

packed_mv mv_pred_median_l1(int k, int w, int e, const mb_info* mb, const mb_info* const nbs[6],
                            slice_context* slice) {
    if (slice->mbaff_frame_flag && mv_pred_mbaff.median_l1) {
        return mv_pred_mbaff.median_l1(k, w, e, mb, nbs, slice);
    }
    assert(!slice->mbaff_frame_flag && "MBAFF vector prediction not installed");
    return median_pred<1>(k, w, e, mb, nbs);
}

packed_mv mv_pred_l0(int shape, int w, int first, const mb_info* mb, slice_context* slice) {
    if (slice->mbaff_frame_flag && mv_pred_mbaff.pred_l0) {
        return mv_pred_mbaff.pred_l0(shape, w, first, mb, slice);
    }
    assert(!slice->mbaff_frame_flag && "MBAFF vector prediction not installed");
    return partition_pred<0>(shape, first, mb);
}

packed_mv mv_pred_l1(int shape, int w, int first, const mb_info* mb, slice_context* slice) {
    if (slice->mbaff_frame_flag && mv_pred_mbaff.pred_l1) {
        return mv_pred_mbaff.pred_l1(shape, w, first, mb, slice);
    }
    assert(!slice->mbaff_frame_flag && "MBAFF vector prediction not installed");
    return partition_pred<1>(shape, first, mb);
}

packed_mv mv_pred_pskip(mb_info* mb, slice_context* slice) {
    bool zero;
    if (slice->mbaff_frame_flag && mv_pred_mbaff.pskip_zero) {
        zero = mv_pred_mbaff.pskip_zero(mb, slice);
    } else {
        assert(!slice->mbaff_frame_flag && "MBAFF vector prediction not installed");
        const mb_info* a = mb->nb_a;
        const mb_info* b = mb->nb_b;
        const bool a_avail = mb_slice_num(a) == mb->slice_num;
        const bool b_avail = mb_slice_num(b) == mb->slice_num;
        zero = !a_avail || !b_avail || (a->mv_l0[3] == zero_mv && a->ref_idx_l0[1] == 0) ||
               (b->mv_l0[12] == zero_mv && b->ref_idx_l0[2] == 0);
    }
    const packed_mv mv = zero ? zero_mv : mv_pred_l0(0, 4, 1, mb, slice);
    for (int i = 0; i < 16; ++i) mb->mv_l0[i] = mv;
    return mv;
}

}  // namespace vcodec
