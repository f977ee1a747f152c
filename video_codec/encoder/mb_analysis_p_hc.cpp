#include "video_codec/encoder/mb_analysis_p_hc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "video_codec/common/predict/mc.h"
#include "video_codec/common/predict/mvpred.h"
#include "video_codec/encoder/mb_analysis_hc_shared.h"

namespace vcodec {

namespace {

using namespace hc_detail;

// The vector-cost tables are known at these differences; between them each
// rises on a straight line in log2(|d| + 2), which the 16x16 table follows
// within a unit (24 log2(|d| + 2) - 17).
constexpr int kKnots = 10;
constexpr int kKnotD[kKnots] = {0, 1, 2, 3, 4, 8, 16, 32, 64, 127};
constexpr int16_t kKnotCost[HC_MV_TABLES][kKnots] = {
    {7, 21, 31, 39, 45, 63, 83, 105, 128, 151},     // 16x16
    {9, 26, 38, 48, 55, 76, 99, 125, 151, 178},     // 16x8 and 8x16
    {11, 34, 50, 63, 73, 101, 133, 168, 204, 241},  // 8x8
    {12, 38, 55, 69, 79, 109, 143, 179, 217, 255},  // 8x4 and 4x8
    {14, 43, 63, 78, 90, 124, 162, 202, 244, 287},  // 4x4
};
constexpr int16_t kFarCost[HC_MV_TABLES] = {152, 178, 241, 255, 287};  // |d| >= 128

struct cost_tables {
    int16_t cost[HC_MV_TABLES][129];
};

const cost_tables& tables() {
    static const cost_tables built = [] {
        cost_tables t{};
        for (int k = 0; k < HC_MV_TABLES; ++k) {
            int i = 0;
            for (int d = 0; d < 128; ++d) {
                while (i + 2 < kKnots && d > kKnotD[i + 1]) ++i;
                const double u0 = std::log2(kKnotD[i] + 2.0), u1 = std::log2(kKnotD[i + 1] + 2.0);
                const double f = (std::log2(d + 2.0) - u0) / (u1 - u0);
                const double v = kKnotCost[k][i] + f * (kKnotCost[k][i + 1] - kKnotCost[k][i]);
                t.cost[k][d] = static_cast<int16_t>(std::lround(v));
            }
            t.cost[k][128] = kFarCost[k];
        }
        return t;
    }();
    return built;
}

struct partition_choice {
    int mode;  // 0 16x16, 1 16x8, 2 8x16
    int ref[2];
    packed_mv mv[2];
};

// The P_Skip vector priced as a 16x16 partition of reference 0: its
// prediction's distortion and vector cost, less a bonus of 72 (at least 1).
int64_t p_eval_skip_vector_hc(slice_context* slice, const mb_analysis_ctx* ctx, mb_info* mb,
                              packed_mv* v) {
    std::memset(mb->ref_idx_l0, 0, sizeof mb->ref_idx_l0);
    std::memset(mb->ref_idx_l1, -1, sizeof mb->ref_idx_l1);
    mb->mb_class = 0;
    mb->part_shape = 0;
    *v = mv_pred_pskip(mb, slice);
    mc_luma_16x16(mb, slice);
    const int64_t d = ctx->kernel16(slice->mb_src_buf, 16, slice->pred_buf, 16);
    const packed_mv p = mv_pred_l0(0, 4, 1, mb, slice);
    const int64_t c = d + hc_mv_cost(HC_MV_16x16, mv_x(*v) - mv_x(p)) +
                      hc_mv_cost(HC_MV_16x16, mv_y(*v) - mv_y(p));
    return c <= 72 ? 1 : c - 72;
}

// One partition mode from the stored results of each reference (stopping at
// the first without the shape): the cost, and the choice in `out`.
int64_t p_eval_partition_hc(mb_info* mb, slice_context* slice, motion_table bm, int nrefs,
                            int lambda, int kind, partition_choice* out) {
    static const int kSlot[3] = {SHAPE_16x16, SHAPE_16x8, SHAPE_8x16};
    const int slot = kSlot[kind];
    const int table = kind == 0 ? HC_MV_16x16 : HC_MV_16x8;
    const int width = kind == 2 ? 2 : 4;
    const int x = mb->pos_x, y = mb->pos_y;
    int64_t best = ME_NO_CANDIDATE;
    int kept_ref = 0;
    packed_mv kept = 0;
    bool found = false;
    for (int r = 0; r < nrefs && bm[r][slot]; ++r) {
        mb->ref_idx_l0[0] = static_cast<int8_t>(r);
        const packed_mv p = mv_pred_l0(kind, width, 1, mb, slice);
        const bm_entry& e = entry_at(bm[r][slot], x, y);
        const int64_t c = entry_cost(e, table, p) + lambda * (2 * r + 1);
        // Equal costs go to the later reference.
        if (c <= best) {
            best = c;
            kept_ref = r;
            kept = mv_pack(e.mvx, e.mvy);
            found = true;
        }
    }
    out->mode = kind;
    out->ref[0] = out->ref[1] = kept_ref;
    out->mv[0] = out->mv[1] = kept;
    if (kind == 0)
        return found && kept == 0 && kept_ref == 0 ? best - 16 * mb_mode_lambda(mb->mb_qp) : best;

    // The second partition's predictor sees the first one's choice.
    const int target = kind == 1 ? 4 : 1;        // 4x4 block beside it
    const int second_entry = kind == 1 ? 2 : 1;  // its 8x8 reference entry
    const int sx = x + (kind == 2 ? 8 : 0), sy = y + (kind == 1 ? 8 : 0);
    mb->mv_l0[0] = mb->mv_l0[target] = kept;
    mb->ref_idx_l0[0] = static_cast<int8_t>(kept_ref);
    int64_t best2 = ME_NO_CANDIDATE;
    for (int r = 0; r < nrefs && bm[r][slot]; ++r) {
        mb->ref_idx_l0[second_entry] = static_cast<int8_t>(r);
        const packed_mv p = mv_pred_l0(kind, width, 0, mb, slice);
        const bm_entry& e = entry_at(bm[r][slot], sx, sy);
        const int64_t c = entry_cost(e, table, p) + lambda * (2 * r + 1);
        if (c <= best2) {
            best2 = c;
            out->ref[1] = r;
            out->mv[1] = mv_pack(e.mvx, e.mvy);
        }
    }
    return best + best2;
}

// The one- and two-partition modes, starting from the P_Skip vector: a
// cheap enough P_Skip vector ends the search at once.
int64_t p_eval_partitions_hc(mb_info* mb, slice_context* slice, const mb_analysis_ctx* ctx,
                             motion_table bm, int nrefs, int lambda,
                             partition_choice* best_choice) {
    packed_mv v = 0;
    int64_t best = p_eval_skip_vector_hc(slice, ctx, mb, &v);
    *best_choice = partition_choice{0, {0, 0}, {v, v}};
    if (best <= 4 * hc_mv_cost(HC_MV_16x16, 0)) return best;
    for (int kind = 0; kind < 3; ++kind) {
        partition_choice c{};
        const int64_t cost = p_eval_partition_hc(mb, slice, bm, nrefs, lambda, kind, &c);
        if (cost < best) {
            best = cost;
            *best_choice = c;
        }
    }
    return best;
}

// Reference and sub-shape of each 8x8 block, left in the macroblock as each
// block is decided (later blocks' predictors see it): the sum of the costs.
int64_t p_eval_sub8x8_hc(mb_info* mb, slice_context* slice, motion_table bm, int nrefs,
                         int lambda) {
    const mb_info* nbs[6];
    mv_pred_nb_mbs(mb, slice, nbs);
    int64_t total = 0;
    for (int k = 0; k < 4; ++k) {
        const int f = kFirst4x4[k];
        const int bx = mb->pos_x + 8 * (k & 1), by = mb->pos_y + 8 * (k >> 1);
        int64_t best = ME_NO_CANDIDATE;
        int kept_ref = 0, kept_shape = 0;
        bool found = false;
        for (int r = 0; r < nrefs; ++r) {
            mb->ref_idx_l0[k] = static_cast<int8_t>(r);
            for (int s = 0; s < 4; ++s) {
                const sub_shape_desc& d = kSubShapes[s];
                const block_motion_field* field = bm[r][d.slot];
                if (!field) continue;
                const bm_entry* e[4];
                for (int i = 0; i < d.parts; ++i)
                    e[i] = &entry_at(field, bx + d.dx[i], by + d.dy[i]);
                for (int w = 0; w < d.write_count; ++w) {
                    const bm_entry* src = e[d.writes[w][1]];
                    mb->mv_l0[f + d.writes[w][0]] = mv_pack(src->mvx, src->mvy);
                }
                int64_t c = p_subshape_penalty(s, mb->mb_qp) + lambda * (2 * r + 1);
                for (int i = 0; i < d.parts; ++i)
                    c += entry_cost(*e[i], d.table,
                                    mv_pred_median_l0(f + d.first[i], d.width, k, mb, nbs, slice));
                // Equal costs keep the earlier reference and shape.
                if (c < best) {
                    best = c;
                    kept_ref = r;
                    kept_shape = s;
                    found = true;
                }
            }
        }
        mb->ref_idx_l0[k] = static_cast<int8_t>(kept_ref);
        mb->sub_shape[k] = static_cast<uint8_t>(kept_shape);
        const sub_shape_desc& d = kSubShapes[kept_shape];
        for (int b = 0; b < 4; ++b) {
            packed_mv v = 0;
            if (found) {
                const int i = kCoverOf[kept_shape][b];
                const bm_entry& e = entry_at(bm[kept_ref][d.slot], bx + d.dx[i], by + d.dy[i]);
                v = mv_pack(e.mvx, e.mvy);
            }
            mb->mv_l0[f + kOffset4x4[b]] = v;
        }
        total += best;
    }
    return total;
}

}  // namespace

int32_t hc_mv_cost(int table, int32_t d) {
    const int32_t a = d < 0 ? (d < -128 ? 128 : -d) : std::min(d, 128);
    return tables().cost[std::clamp(table, 0, HC_MV_TABLES - 1)][a];
}

int32_t hc_subshape_base(int qp) { return qp < 12 ? 0 : std::max(mb_mode_lambda(qp) - 1, 0); }

int32_t p_mb_decide_hc(slice_context* slice, mb_analysis_ctx* ctx) {
    mb_info* mb = slice->cur_mb;
    mb->skip = 0;
    mb->coded_bits = 0;
    const int nrefs = std::clamp<int>(slice->num_ref_l0, 0, ME_MAX_REFS);
    motion_table bm = ctx->bm_results;
    if (!bm || nrefs < 1) return mb_inter_fallback(slice, mb);
    const int lambda = nrefs > 1 ? mb_mode_lambda(mb->mb_qp) : 0;

    partition_choice choice{};
    const int64_t partitions = p_eval_partitions_hc(mb, slice, ctx, bm, nrefs, lambda, &choice);
    int64_t sub8x8 = ME_NO_CANDIDATE;
    if (bm[0][SHAPE_8x8] || bm[0][SHAPE_8x4] || bm[0][SHAPE_4x8] || bm[0][SHAPE_4x4])
        sub8x8 = p_eval_sub8x8_hc(mb, slice, bm, nrefs, lambda);
    // Equal costs choose 8x8; its motion is already in the macroblock.
    if (sub8x8 <= partitions && sub8x8 < ME_NO_CANDIDATE) {
        mb->mb_class = 1;
        mb->part_shape = 3;
        return to_cost(sub8x8);
    }
    mb->mb_class = 0;
    mb->part_shape = static_cast<uint8_t>(choice.mode);
    std::memset(mb->sub_shape, 0, sizeof mb->sub_shape);
    std::memset(mb->ref_idx_l1, -1, sizeof mb->ref_idx_l1);
    for (int b = 0; b < 16; ++b) {
        const int part = choice.mode == 1 ? (b >= 8) : choice.mode == 2 ? ((b & 3) >= 2) : 0;
        mb->mv_l0[b] = choice.mv[part];
    }
    for (int k = 0; k < 4; ++k) {
        const int part = choice.mode == 1 ? (k >= 2) : choice.mode == 2 ? (k & 1) : 0;
        mb->ref_idx_l0[k] = static_cast<int8_t>(choice.ref[part]);
    }
    return to_cost(partitions);
}

mb_analysis_fn enc_select_p_analysis(uint32_t hc_flags, int32_t me_flags, bool reference) {
    if (me_flags & (reference ? 1 : 2)) return mb_analyse_p_search;
    return (hc_flags & (reference ? 0x1u : 0x4u)) ? p_mb_decide_hc : mb_analyse_p;
}

}  // namespace vcodec
