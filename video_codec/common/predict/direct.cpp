#include "video_codec/common/predict/direct.h"

#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "video_codec/common/predict/mbaff_nb.h"
#include "video_codec/common/predict/mvpred.h"
#include "video_codec/common/ref_lists.h"

namespace vcodec {

namespace {

constexpr std::array<int16_t, 256> tx_rows() {
    std::array<int16_t, 256> v{};
    for (int td = -128; td < 128; ++td) {
        const int half = td / 2 < 0 ? -(td / 2) : td / 2;
        v[td + 128] = static_cast<int16_t>(td == 0 ? 0 : (16384 + half) / td);
    }
    return v;
}

// First 4x4 block (raster) of each 8x8 block, its corner block, and the
// offsets of the four 4x4 blocks of an 8x8 block.
constexpr uint8_t kFirst[4] = {0, 2, 8, 10};
constexpr uint8_t kCorner[4] = {0, 3, 12, 15};
constexpr uint8_t kQuad[4] = {0, 1, 4, 5};
// Co-located 4x4 block per 8x8 block in structure cases 1 (plus 8 x odd)
// and 2 (in the source MB of the half).
constexpr uint8_t kType1Block[4] = {0, 3, 4, 7};
constexpr uint8_t kType2Block[4] = {0, 3, 8, 11};

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

inline void fill_quad(packed_mv* mv, int k, packed_mv v) {
    const int f = kFirst[k];
    mv[f] = mv[f + 1] = mv[f + 4] = mv[f + 5] = v;
}
inline void fill_all(packed_mv* mv, packed_mv v) {
    for (int i = 0; i < 16; ++i) mv[i] = v;
}

bool is_long_term(const codec_picture* p) { return p != nullptr && p->ref_marking == 2; }

bool col_pic_long_term(const slice_context* s) {
    return s->ref_list[1] != nullptr && is_long_term(s->ref_list[1][0]);
}

// The record of the MB above the co-located bottom MB of structure case 2.
const mb_info* col_top(const slice_context* s, const mb_info* col) {
    return (col == s->unavail_mb || col->nb_b == nullptr) ? col : col->nb_b;
}

// ---- Spatial ----

inline int min_positive(int a, int b) {
    return (a >= 0 && b >= 0) ? (a < b ? a : b) : (a > b ? a : b);
}

inline bool small(packed_mv v) {
    return mv_x(v) >= -1 && mv_x(v) <= 1 && mv_y(v) >= -1 && mv_y(v) <= 1;
}

// colZeroFlag of co-located 4x4 block blk in its 8x8 block b8.
bool col_zero(const slice_context* s, const mb_info* col, int blk, int b8) {
    if (col->intra || col_pic_long_term(s)) return false;
    if (col->ref_idx_l0[b8] == 0) return small(col->mv_l0[blk]);
    if (col->ref_idx_l0[b8] < 0 && col->ref_idx_l1[b8] == 0) return small(col->mv_l1[blk]);
    return false;
}

inline packed_mv spatial_vec(const direct_spatial_pred& p, int list, bool zero) {
    return (!p.ref_nonzero[list] && zero) ? zero_mv : p.mvp[list];
}

// Both lists' vectors of 4x4 block blk for a test result.
inline void spatial_block(mb_info* mb, const direct_spatial_pred& p, int blk, bool zero) {
    mb->mv_l0[blk] = spatial_vec(p, 0, zero);
    mb->mv_l1[blk] = spatial_vec(p, 1, zero);
}
inline void spatial_quad(mb_info* mb, const direct_spatial_pred& p, int k, bool zero) {
    fill_quad(mb->mv_l0, k, spatial_vec(p, 0, zero));
    fill_quad(mb->mv_l1, k, spatial_vec(p, 1, zero));
}

void spatial_begin(mb_info* mb, slice_context* s, direct_spatial_pred* p) {
    direct_spatial_ref_mvp(mb, s, p);
    mb->intra = 0;
    mb->direct = 1;
    std::memset(mb->ref_idx_l0, p->ref[0], sizeof mb->ref_idx_l0);
    std::memset(mb->ref_idx_l1, p->ref[1], sizeof mb->ref_idx_l1);
    std::memset(mb->sub_shape, 0, sizeof mb->sub_shape);
}

void spatial_whole(mb_info* mb, const direct_spatial_pred& p) {
    mb->mb_class = 0;
    mb->part_shape = 0;
    fill_all(mb->mv_l0, p.mvp[0]);
    fill_all(mb->mv_l1, p.mvp[1]);
}

// The shape of four 8x8 results; mask bit k set for a block that failed.
void spatial_shape(mb_info* mb, int mask) {
    mb->part_shape = direct_shape_of_mask[mask];
    mb->mb_class = mb->part_shape == 3 ? 1 : 0;
    std::memset(mb->sub_shape, 0, sizeof mb->sub_shape);
}

// ---- Temporal ----

struct temporal_scale {
    bool scaled;
    int dsf;
};

temporal_scale scale_of(const slice_context* s, int r0) {
    const codec_picture* p0 = s->ref_list[0][r0];
    const int64_t td = int64_t{s->poc_dist_l0[r0]} - s->poc_dist_l1[0];
    if (is_long_term(p0) || td == 0) return {false, 0};
    const int tdc = static_cast<int>(td < -128 ? -128 : (td > 127 ? 127 : td));
    const int tb = clip3(-128, 127, s->poc_dist_l0[r0]);
    const int tx = direct_tx_table[tdc + 128];
    return {true, clip3(-1024, 1023, (tb * tx + 32) >> 6)};
}

// mvL0 and mvL1 of a co-located vector already adapted to the structure.
inline void scaled_pair(temporal_scale sc, packed_mv col, packed_mv* l0, packed_mv* l1) {
    if (!sc.scaled) {
        *l0 = col;
        *l1 = zero_mv;
        return;
    }
    const int x = (sc.dsf * mv_x(col) + 128) >> 8;
    const int y = (sc.dsf * mv_y(col) + 128) >> 8;
    *l0 = mv_pack(x, y);
    *l1 = mv_pack(x - mv_x(col), y - mv_y(col));
}

// Vertical adaptation: doubled (case 1), halved toward zero (case 2).
inline packed_mv adapt(packed_mv v, int structure) {
    if (structure == 1) return mv_pack(mv_x(v), mv_y(v) * 2);
    if (structure == 2) return mv_pack(mv_x(v), mv_y(v) / 2);
    return v;
}

// Per-8x8 results of the reference step.
struct temporal_refs {
    int use_l1[4];
    int no_motion[4];
    const mb_info* src[4];  // the MB each block's motion comes from
};

// The MB and 8x8 block whose motion 8x8 block k of the current MB takes.
void col_source(const mb_info* mb, const slice_context* s, int k, const mb_info** src, int* b8) {
    const mb_info* col = s->col_mb;
    switch (s->col_structure) {
        case 1:
            *src = col;
            *b8 = 2 * ((mb->pos_y >> 4) & 1) + (k & 1);
            return;
        case 2:
            *src = k < 2 ? col_top(s, col) : col;
            *b8 = k;
            return;
        default:
            *src = col;
            *b8 = k;
    }
}

void temporal_ref(mb_info* mb, int k, slice_context* s, int* use_l1, int* no_motion,
                  const mb_info** src_out, int* direct_ok) {
    const mb_info* col = s->col_mb;
    const mb_info* decider = s->col_structure == 2 ? col_top(s, col) : col;
    bool b_map = s->col_num_ref_l1 > 0 && (decider->slice_num & 1) != 0;
    const int8_t* map = b_map ? s->col_map_b_l0 : s->col_map_p_l0;
    const int8_t* map_l1 = s->col_map_b_l1;
    const int col_slice = decider->slice_num >> 1;
    if (s->col_per_slice_map != nullptr && col_slice >= 0 && col_slice < s->col_per_slice_count) {
        // The lists of the co-located MB's own slice.
        b_map = s->col_per_slice_b[col_slice] != 0;
        map = s->col_per_slice_map[col_slice][0];
        map_l1 = s->col_per_slice_map[col_slice][1];
    }
    const mb_info* src;
    int b8;
    col_source(mb, s, k, &src, &b8);
    *src_out = src;
    *use_l1 = 0;
    *no_motion = 0;
    const int r0 = src->ref_idx_l0[b8];
    const int r1 = b_map ? src->ref_idx_l1[b8] : -1;
    int v;
    bool list0_map = false;
    if (r0 >= 0 && r0 < CODEC_MAX_REFS) {
        v = map[r0];
        list0_map = true;
    } else if (r1 >= 0 && r1 < CODEC_MAX_REFS) {
        v = map_l1[r1];
        *use_l1 = 1;
    } else {
        v = 0;
        *no_motion = 1;
    }
    if (v < 0) {
        v = 0;
        *direct_ok = 0;
        if (s->col_structure == 1 && list0_map) *no_motion = 1;
    }
    mb->ref_idx_l0[k] = static_cast<int8_t>(v);
    mb->ref_idx_l1[k] = 0;
}

void temporal_all_refs(mb_info* mb, slice_context* s, temporal_refs* t, int* direct_ok) {
    *direct_ok = 1;
    mb->intra = 0;
    mb->direct = 1;
    for (int k = 0; k < 4; ++k)
        temporal_ref(mb, k, s, &t->use_l1[k], &t->no_motion[k], &t->src[k], direct_ok);
}

// The co-located vector of block blk of the list block k chose, adapted.
packed_mv col_vector(const slice_context* s, const temporal_refs& t, int k, const mb_info* src,
                     int blk) {
    if (t.no_motion[k] || src->intra) return zero_mv;
    return adapt((t.use_l1[k] ? src->mv_l1 : src->mv_l0)[blk], s->col_structure);
}

// Writes the scaled pair of col vector v with the indices of block k into
// the 4x4 blocks of `blocks`.
void temporal_put(mb_info* mb, const slice_context* s, int k, packed_mv v, const uint8_t* blocks,
                  int count) {
    packed_mv l0, l1;
    scaled_pair(scale_of(s, mb->ref_idx_l0[k]), v, &l0, &l1);
    for (int i = 0; i < count; ++i) {
        mb->mv_l0[blocks[i]] = l0;
        mb->mv_l1[blocks[i]] = l1;
    }
}

constexpr uint8_t kAllBlocks[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kTopHalf[8] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr uint8_t kBottomHalf[8] = {8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kLeftHalf[8] = {0, 1, 4, 5, 8, 9, 12, 13};
constexpr uint8_t kRightHalf[8] = {2, 3, 6, 7, 10, 11, 14, 15};
constexpr uint8_t kQuadBlocks[4][4] = {
    {0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};

void temporal_intra(mb_info* mb) {
    mb->mb_class = 0;
    mb->part_shape = 0;
    std::memset(mb->sub_shape, 0, sizeof mb->sub_shape);
    std::memset(mb->ref_idx_l0, 0, sizeof mb->ref_idx_l0);
    std::memset(mb->ref_idx_l1, 0, sizeof mb->ref_idx_l1);
    fill_all(mb->mv_l0, zero_mv);
    fill_all(mb->mv_l1, zero_mv);
}

}  // namespace

const std::array<int16_t, 256> direct_tx_table = tx_rows();

const uint8_t direct_shape_of_mask[16] = {0, 3, 3, 1, 3, 2, 3, 3, 3, 3, 2, 3, 1, 3, 3, 0};

void get_colocated_mb(slice_context* s) {
    const mb_info* mb = s->cur_mb;
    codec_picture* col = s->col_frame;
    const int w = s->pic_width >> 4;
    if (col == nullptr || w <= 0) {
        s->col_mb = s->unavail_mb;
        return;
    }
    const mbaff_place p = mbaff_place_of(s, mb);
    // A frame coded as fields keeps its motion in its fields only.
    const bool col_mbaff = col->mb_array != nullptr;
    const bool col_field = !col_mbaff || col->mb_array[2 * p.pr * w + p.px].field_mb != 0;
    mb_info* col_mb = nullptr;
    int source = 0;  // which col_slice_map set names the co-located MB's references
    if (!p.field && !col_field) {
        s->col_structure = 0;
        col_mb = &col->mb_array[(2 * p.pr + p.bottom) * w + p.px];
    } else if (!p.field) {
        // The field of the co-located frame nearer in order, the bottom one
        // on a tie.
        const codec_picture* cur = s->cur_pic->frame ? s->cur_pic->frame : s->cur_pic;
        const codec_picture* t = col->top_field;
        const codec_picture* b = col->bottom_field;
        const bool top = t && b && std::abs(cur->poc - t->poc) < std::abs(cur->poc - b->poc);
        const codec_picture* f = top ? t : b;
        s->col_structure = 1;
        col_mb = f && f->mb_array ? &f->mb_array[p.pr * w + p.px] : nullptr;
        source = col_mbaff ? 0 : (top ? 1 : 2);
    } else if (col_field) {
        const codec_picture* f = p.bottom ? col->bottom_field : col->top_field;
        s->col_structure = 0;
        col_mb = f && f->mb_array ? &f->mb_array[p.pr * w + p.px] : nullptr;
        source = col_mbaff ? 0 : 1 + p.bottom;
    } else {
        s->col_structure = 2;
        col_mb = &col->mb_array[(2 * p.pr + 1) * w + p.px];
    }
    s->col_mb = col_mb ? col_mb : s->unavail_mb;
    const codec_picture* src =
        source == 0 ? col : (source == 1 ? col->top_field : col->bottom_field);
    s->col_num_ref_l1 = src != nullptr ? src->num_ref_l1 : 0;
    // The maps follow from the case alone within a slice: most MBs find
    // them built already.
    const bool by_parity = p.field && col_field && !col_mbaff;  // the last case below
    const int32_t key = 1 << 8 | source | p.field << 2 | int{col_field} << 3 | int{col_mbaff} << 4 |
                        (by_parity ? p.bottom << 5 : 0);
    if (key == s->col_map_key) return;
    s->col_map_key = key;
    // The co-located MB's reference indices in the current MB's list 0:
    // frame indices for a frame MB, field indices (2k the same parity) for a
    // field MB. A field MB of an MBAFF frame counts the fields of its
    // frame's list (2j the field of its own parity).
    int8_t* maps[3] = {s->col_map_p_l0, s->col_map_b_l0, s->col_map_b_l1};
    for (int m = 0; m < 3; ++m) {
        const int8_t* frames = s->col_slice_map[source][m];
        const int32_t* ids =
            src == nullptr
                ? nullptr
                : (m == 0 ? src->ref_ids_p : (m == 1 ? src->ref_ids_l0 : src->ref_ids_l1));
        for (int i = 0; i < CODEC_MAX_REFS; ++i) {
            int v;
            if (!p.field) {
                v = (col_field && col_mbaff) ? frames[i >> 1] : frames[i];
            } else if (!col_field) {
                v = frames[i] < 0 ? -1 : 2 * frames[i];
            } else if (col_mbaff) {
                v = frames[i >> 1] < 0 ? -1 : 2 * frames[i >> 1] + (i & 1);
            } else {
                const int parity = ids != nullptr && ids[i] != REF_ID_NONE ? (ids[i] & 1) : 0;
                v = frames[i] < 0 ? -1 : 2 * frames[i] + (parity != p.bottom ? 1 : 0);
            }
            maps[m][i] = static_cast<int8_t>(v);
        }
    }
}

void direct_colocated_mb(const mb_info* mb, slice_context* s) {
    if (s->no_colocated) {
        s->col_mb = s->unavail_mb;
        return;
    }
    if (s->mbaff_frame_flag) {
        get_colocated_mb(s);
        return;
    }
    const int w = s->pic_width / 16;
    const int mb_x = mb->pos_x / 16, mb_y = mb->pos_y / 16;
    int addr;
    switch (s->col_structure) {
        case 1:
            addr = mb_x + w * (mb_y / 2);
            break;
        case 2:
            addr = mb_x + w * (2 * mb_y + 1);
            break;
        default:
            addr = mb_x + w * mb_y;
    }
    s->col_mb = s->col_mb_array != nullptr ? &s->col_mb_array[addr] : s->unavail_mb;
}

namespace {

// The motion of neighbours A, B, C and D of the whole MB of a frame without
// MBAFF in both lists: nb[list][n], zero and index -1 where not available.
void direct_nb(const mb_info* mb, mbaff_motion nb[2][4]) {
    const mb_info* const n[4] = {mb->nb_a, mb->nb_b, mb->nb_c, mb->nb_d};
    static constexpr uint8_t kBlock[4] = {3, 12, 12, 15}, kEntry[4] = {1, 2, 2, 3};
    for (int i = 0; i < 4; ++i) {
        if (mb_slice_num(n[i]) != mb->slice_num) {
            nb[0][i] = nb[1][i] = {false, -1, zero_mv};
            continue;
        }
        nb[0][i] = {true, n[i]->ref_idx_l0[kEntry[i]], n[i]->mv_l0[kBlock[i]]};
        nb[1][i] = {true, n[i]->ref_idx_l1[kEntry[i]], n[i]->mv_l1[kBlock[i]]};
    }
}

}  // namespace

// Neighbours located once serve the reference indices and the predictors of
// both lists.
void direct_spatial_ref_mvp(mb_info* mb, slice_context* s, direct_spatial_pred* out) {
    mbaff_motion nb[2][4];
    if (s->mbaff_frame_flag)
        mbaff_direct_nb(mb, s, nb);
    else
        direct_nb(mb, nb);
    for (int list = 0; list < 2; ++list) {
        const mbaff_motion* n = nb[list];
        const int c = n[2].avail ? n[2].ref : n[3].ref;
        const int r = min_positive(min_positive(n[0].ref, n[1].ref), c);
        out->ref[list] = r;
        out->mvp[list] = r >= 0 ? mv_pred_16x16_of(n, r) : zero_mv;
        out->ref_nonzero[list] = r != 0 ? 1 : 0;
    }
    if (out->ref[0] < 0 && out->ref[1] < 0) out->ref[0] = out->ref[1] = 0;
}

void direct_spatial_mv(mb_info* mb, slice_context* s) {
    direct_spatial_pred p;
    spatial_begin(mb, s, &p);
    const mb_info* col = s->col_mb;
    if ((p.ref_nonzero[0] && p.ref_nonzero[1]) || col_pic_long_term(s) || col->intra) {
        spatial_whole(mb, p);
        return;
    }
    mb->mb_class = 0;
    const bool a = col_zero(s, col, 0, 0);
    const bool b = col->part_shape == 0 ? a : col_zero(s, col, 10, 3);
    const packed_mv a0 = spatial_vec(p, 0, a), a1 = spatial_vec(p, 1, a);
    if (a == b) {
        mb->part_shape = 0;
        fill_all(mb->mv_l0, a0);
        fill_all(mb->mv_l1, a1);
        return;
    }
    const packed_mv b0 = spatial_vec(p, 0, b), b1 = spatial_vec(p, 1, b);
    mb->part_shape = col->part_shape == 2 ? 2 : 1;
    for (int i = 0; i < 16; ++i) {
        const bool second = mb->part_shape == 1 ? i >= 8 : (i & 3) >= 2;
        mb->mv_l0[i] = second ? b0 : a0;
        mb->mv_l1[i] = second ? b1 : a1;
    }
}

void direct_spatial_mv_col8x8(mb_info* mb, slice_context* s) {
    direct_spatial_pred p;
    spatial_begin(mb, s, &p);
    const mb_info* col = s->col_mb;
    if (p.ref_nonzero[0] && p.ref_nonzero[1]) {
        spatial_whole(mb, p);
        return;
    }
    bool all = true;
    for (int k = 0; k < 4; ++k) {
        if (col->sub_shape[k] != 0 && !s->direct_8x8_inference_flag) {
            bool passed = true;
            for (int j = 0; j < 4; ++j) {
                const int blk = kFirst[k] + kQuad[j];
                const bool z = col_zero(s, col, blk, k);
                spatial_block(mb, p, blk, z);
                passed = passed && z;
            }
            mb->sub_shape[k] = passed ? 0 : 3;
            all = all && passed;
        } else {
            const int cb = s->direct_8x8_inference_flag ? kCorner[k] : kFirst[k];
            const bool z = col_zero(s, col, cb, k);
            spatial_quad(mb, p, k, z);
            all = all && z;
        }
    }
    mb->mb_class = all ? 0 : 1;
    mb->part_shape = all ? 0 : 3;
}

void direct_spatial_mv_col_type1(mb_info* mb, slice_context* s) {
    direct_spatial_pred p;
    spatial_begin(mb, s, &p);
    const mb_info* col = s->col_mb;
    if ((p.ref_nonzero[0] && p.ref_nonzero[1]) || col_pic_long_term(s) || col->intra) {
        spatial_whole(mb, p);
        return;
    }
    const int odd = (mb->pos_y >> 4) & 1;
    auto test = [&](int k) {
        return col_zero(s, col, kType1Block[k] + 8 * odd, 2 * odd + (k & 1));
    };
    int mask = 0;
    if (col->part_shape <= 1) {
        mask = test(0) ? 0 : 15;
    } else if (col->part_shape == 2) {
        mask = (test(0) ? 0 : 5) | (test(1) ? 0 : 10);
    } else {
        for (int k = 0; k < 4; ++k) mask |= test(k) ? 0 : 1 << k;
    }
    for (int k = 0; k < 4; ++k) spatial_quad(mb, p, k, !(mask >> k & 1));
    spatial_shape(mb, mask);
}

void direct_spatial_mv_col_type2(mb_info* mb, slice_context* s) {
    direct_spatial_pred p;
    spatial_begin(mb, s, &p);
    const mb_info* bottom = s->col_mb;
    const mb_info* halves[2] = {col_top(s, bottom), bottom};
    const bool both = p.ref_nonzero[0] && p.ref_nonzero[1];
    int mask = 0;
    for (int half = 0; half < 2; ++half) {
        const mb_info* src = halves[half];
        for (int j = 0; j < 2; ++j) {
            const int k = 2 * half + j;
            bool z;
            if (src->intra) {
                z = false;
            } else if (src->part_shape == 0) {
                z = col_zero(s, src, 8 * half, 2 * half);
            } else {
                z = col_zero(s, src, kType2Block[k], k);
            }
            if (!z || both) mask |= 1 << k;
            spatial_quad(mb, p, k, z);
        }
    }
    spatial_shape(mb, mask);
}

void direct_spatial_mv_8x8(mb_info* mb, int k, slice_context* s, const direct_spatial_pred& p) {
    const mb_info* col = s->col_mb;
    mb->sub_shape[k] = 0;
    switch (s->col_structure) {
        case 1: {
            const int odd = (mb->pos_y >> 4) & 1;
            spatial_quad(mb, p, k, col_zero(s, col, kType1Block[k] + 8 * odd, 2 * odd + (k & 1)));
            return;
        }
        case 2: {
            const mb_info* src = k < 2 ? col_top(s, col) : col;
            spatial_quad(mb, p, k, col_zero(s, src, kType2Block[k], k));
            return;
        }
        default:
            break;
    }
    if (col->intra || col_pic_long_term(s)) {
        spatial_quad(mb, p, k, false);
        return;
    }
    if (col->mb_class == 1 && col->sub_shape[k] != 0 && !s->direct_8x8_inference_flag &&
        !(p.ref_nonzero[0] && p.ref_nonzero[1])) {
        bool passed = true;
        for (int j = 0; j < 4; ++j) {
            const int blk = kFirst[k] + kQuad[j];
            const bool z = col_zero(s, col, blk, k);
            spatial_block(mb, p, blk, z);
            passed = passed && z;
        }
        mb->sub_shape[k] = passed ? 0 : 3;
        return;
    }
    const int cb = s->direct_8x8_inference_flag ? kCorner[k] : kFirst[k];
    spatial_quad(mb, p, k, col_zero(s, col, cb, k));
}

void direct_temporal_ref_8x8(mb_info* mb, int k, slice_context* s, int* use_l1, int* no_col_motion,
                             int* direct_ok) {
    const mb_info* src;
    temporal_ref(mb, k, s, use_l1, no_col_motion, &src, direct_ok);
}

void direct_temporal_mv(mb_info* mb, slice_context* s, int* direct_ok) {
    if (s->col_structure == 1) return direct_temporal_mv_col_type1(mb, s, direct_ok);
    if (s->col_structure == 2) return direct_temporal_mv_col_type2(mb, s, direct_ok);
    temporal_refs t;
    temporal_all_refs(mb, s, &t, direct_ok);
    const mb_info* col = s->col_mb;
    if (col->intra) {
        temporal_intra(mb);
        return;
    }
    std::memset(mb->sub_shape, 0, sizeof mb->sub_shape);
    switch (col->part_shape) {
        case 0:
            mb->mb_class = 0;
            mb->part_shape = 0;
            temporal_put(mb, s, 0, col_vector(s, t, 0, col, 0), kAllBlocks, 16);
            return;
        case 1:
            mb->mb_class = 0;
            mb->part_shape = 1;
            temporal_put(mb, s, 0, col_vector(s, t, 0, col, 0), kTopHalf, 8);
            temporal_put(mb, s, 2, col_vector(s, t, 2, col, 8), kBottomHalf, 8);
            return;
        case 2:
            mb->mb_class = 0;
            mb->part_shape = 2;
            temporal_put(mb, s, 0, col_vector(s, t, 0, col, 0), kLeftHalf, 8);
            temporal_put(mb, s, 1, col_vector(s, t, 1, col, 2), kRightHalf, 8);
            return;
        default:
            mb->mb_class = 1;
            mb->part_shape = 3;
            for (int k = 0; k < 4; ++k)
                direct_temporal_mv_8x8(mb, k, t.no_motion[k], s, t.use_l1[k]);
    }
}

void direct_temporal_mv_col_type1(mb_info* mb, slice_context* s, int* direct_ok) {
    temporal_refs t;
    temporal_all_refs(mb, s, &t, direct_ok);
    const mb_info* col = s->col_mb;
    if (col->intra) {
        temporal_intra(mb);
        return;
    }
    const int odd = (mb->pos_y >> 4) & 1;
    std::memset(mb->sub_shape, 0, sizeof mb->sub_shape);
    mb->mb_class = 0;
    if (col->part_shape <= 1) {
        mb->part_shape = 0;
        temporal_put(mb, s, 0, col_vector(s, t, 0, col, 8 * odd), kAllBlocks, 16);
    } else if (col->part_shape == 2 ||
               (col->sub_shape[2 * odd] == 0 && col->sub_shape[2 * odd + 1] == 0)) {
        mb->part_shape = 2;
        temporal_put(mb, s, 0, col_vector(s, t, 0, col, 8 * odd), kLeftHalf, 8);
        temporal_put(mb, s, 1, col_vector(s, t, 1, col, 8 * odd + 2), kRightHalf, 8);
    } else {
        mb->mb_class = 1;
        mb->part_shape = 3;
        for (int k = 0; k < 4; ++k)
            temporal_put(mb, s, k, col_vector(s, t, k, col, kType1Block[k] + 8 * odd),
                         kQuadBlocks[k], 4);
    }
}

void direct_temporal_mv_col_type2(mb_info* mb, slice_context* s, int* direct_ok) {
    temporal_refs t;
    temporal_all_refs(mb, s, &t, direct_ok);
    std::memset(mb->sub_shape, 0, sizeof mb->sub_shape);
    mb->mb_class = 0;
    bool intra_halves = true;
    for (int half = 0; half < 2; ++half) {
        const mb_info* src = t.src[2 * half];
        const uint8_t* blocks = half == 0 ? kTopHalf : kBottomHalf;
        if (src->intra) {
            for (int i = 0; i < 8; ++i) mb->mv_l0[blocks[i]] = mb->mv_l1[blocks[i]] = zero_mv;
            continue;
        }
        intra_halves = false;
        if (src->part_shape == 0) {
            temporal_put(mb, s, 2 * half, col_vector(s, t, 2 * half, src, 8 * half), blocks, 8);
            continue;
        }
        mb->mb_class = 1;
        for (int j = 0; j < 2; ++j) {
            const int k = 2 * half + j;
            temporal_put(mb, s, k, col_vector(s, t, k, src, kType2Block[k]), kQuadBlocks[k], 4);
        }
    }
    mb->part_shape = intra_halves ? 0 : (mb->mb_class == 1 ? 3 : 1);
}

void direct_temporal_mv_8x8(mb_info* mb, int k, int no_col_motion, slice_context* s, int use_l1) {
    mb->direct_8x8[k] = 1;
    const mb_info* col = s->col_mb;
    if (s->col_structure != 0) {
        // The corner block of the half, whatever the inference flag says.
        mb->sub_shape[k] = 0;
        const int odd = (mb->pos_y >> 4) & 1;
        const mb_info* src = s->col_structure == 2 ? (k < 2 ? col_top(s, col) : col) : col;
        const int blk = s->col_structure == 2 ? kType2Block[k] : kType1Block[k] + 8 * odd;
        packed_mv v = zero_mv;
        if (!src->intra && !no_col_motion)
            v = adapt((use_l1 ? src->mv_l1 : src->mv_l0)[blk], s->col_structure);
        temporal_put(mb, s, k, v, kQuadBlocks[k], 4);
        return;
    }
    int shape = (s->direct_8x8_inference_flag || col->mb_class == 0) ? 0 : col->sub_shape[k];
    mb->sub_shape[k] = static_cast<uint8_t>(shape);
    if (col->intra || no_col_motion) {
        mb->sub_shape[k] = 0;
        fill_quad(mb->mv_l0, k, zero_mv);
        fill_quad(mb->mv_l1, k, zero_mv);
        return;
    }
    if (shape > 3) {
        s->error = -11;
        return;
    }
    const packed_mv* cv = use_l1 ? col->mv_l1 : col->mv_l0;
    const temporal_scale sc = scale_of(s, mb->ref_idx_l0[k]);
    const int f = kFirst[k];
    for (int j = 0; j < 4; ++j) {
        const int blk = f + kQuad[j];
        int from;
        switch (shape) {
            case 0:
                from = s->direct_8x8_inference_flag ? kCorner[k] : f;
                break;
            case 1:
                from = f + (kQuad[j] & 4);  // first block of the row
                break;
            case 2:
                from = f + (kQuad[j] & 1);  // top block of the column
                break;
            default:
                from = blk;
        }
        scaled_pair(sc, cv[from], &mb->mv_l0[blk], &mb->mv_l1[blk]);
    }
}

void direct_mv_16x16(mb_info* mb, slice_context* s, int* direct_ok) {
    *direct_ok = 1;
    if (!s->direct_spatial_mv_pred_flag) {
        direct_temporal_mv(mb, s, direct_ok);
        return;
    }
    switch (s->col_structure) {
        case 1:
            direct_spatial_mv_col_type1(mb, s);
            return;
        case 2:
            direct_spatial_mv_col_type2(mb, s);
            return;
        default:
            break;
    }
    const mb_info* col = s->col_mb;
    if (col->intra || col->mb_class == 0 || col_pic_long_term(s))
        direct_spatial_mv(mb, s);
    else
        direct_spatial_mv_col8x8(mb, s);
}

}  // namespace vcodec
