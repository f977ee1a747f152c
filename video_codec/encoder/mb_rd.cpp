#include "video_codec/encoder/mb_rd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "video_codec/encoder/error_resilience.h"
#include "video_codec/encoder/mb_analysis.h"
#include "video_codec/encoder/mb_coder.h"
#include "video_codec/encoder/motion_search.h"
#include "video_codec/encoder/ratecontrol.h"

namespace {

// The decision state of one candidate: the record (with the vectors of both
// lists) and the entropy record the analysis filled (Intra 4x4/8x8 modes
// among others).
struct rd_candidate {
    mb_info mb;
    packed_mv mv[16];
    packed_mv mv1[16];
    mb_entropy_info nb;
};

void capture(const slice_context* slice, rd_candidate* c) {
    c->mb = *slice->cur_mb;
    std::memcpy(c->mv, slice->cur_mb->mv_l0, sizeof c->mv);
    std::memcpy(c->mv1, slice->cur_mb->mv_l1, sizeof c->mv1);
    c->nb = *slice->cur_nb_ctx;
}

static_assert(offsetof(mb_info, cbp) == offsetof(mb_info, slice_num) + sizeof(int16_t),
              "the slice word is skipped alone");

void apply(slice_context* slice, const rd_candidate& c) {
    mb_info* mb = slice->cur_mb;
    packed_mv* const l0 = mb->mv_l0;
    packed_mv* const l1 = mb->mv_l1;
    // All but the slice word, which runs coded beside this one read.
    std::memcpy(static_cast<void*>(mb), &c.mb, offsetof(mb_info, slice_num));
    std::memcpy(&mb->cbp, &c.mb.cbp, sizeof(mb_info) - offsetof(mb_info, cbp));
    mb->mv_l0 = l0;
    mb->mv_l1 = l1;
    std::memcpy(l0, c.mv, sizeof c.mv);
    std::memcpy(l1, c.mv1, sizeof c.mv1);
    *slice->cur_nb_ctx = c.nb;
}

int64_t ssd_block(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int w, int h) {
    int64_t sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int d = a[y * a_stride + x] - b[y * b_stride + x];
            sum += d * d;
        }
    return sum;
}

// The source copy (luma 16x16, then Cb and Cr side by side) back into the
// macroblock's area: the analysis reads the source there.
void restore_source(const slice_context* slice, const enc_mb_coder* coder) {
    const int ls = slice->cur_pic->luma_stride, cs = slice->cur_pic->chroma_stride;
    const uint8_t* src = slice->mb_src_buf;
    for (int r = 0; r < 16; ++r) std::memcpy(coder->luma_dst + r * ls, src + 16 * r, 16);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(coder->cb_dst + r * cs, src + 256 + 16 * r, 8);
        std::memcpy(coder->cr_dst + r * cs, src + 264 + 16 * r, 8);
    }
}

struct rd_search {
    slice_context* slice;
    enc_mb_coder* coder;
    int32_t lambda128;
    int64_t best = INT64_MAX;
    rd_candidate winner{};

    // Trial-codes the record as it stands; keeps it when cheapest.
    int64_t consider() {
        const rd_trial_result r = mb_rd_trial(slice, coder, lambda128);
        if (r.cost < best) {
            best = r.cost;
            capture(slice, &winner);
        }
        return r.cost;
    }
    int32_t finish() {
        apply(slice, winner);
        return static_cast<int32_t>(std::min<int64_t>(best >> 7, ME_NO_CANDIDATE - 1));
    }
};

bool transform8_allowed(const slice_context* slice) {
    return slice->pps && slice->pps->transform_8x8_mode_flag;
}

// The intra candidates, each trial-coded: Intra 16x16, and with flags 0x20
// Intra 4x4 and (8x8 transform on) Intra 8x8. The modes come from the
// prediction searches; the coding decides between the kinds.
void intra_candidates(slice_context* slice, mb_analysis_ctx* ctx, rd_search& rd) {
    mb_info* mb = slice->cur_mb;
    mb->skip = 0;
    mb->transform_8x8 = 0;
    // A macroblock due for refresh is coded no coarser than the cap allows:
    // at a high QP the refresh would hold too little of the picture.
    int32_t capped = mb->mb_qp;
    if (ctx->er && ctx->segment &&
        er_refresh_qp_check(slice->slice_type == 0 ? 1 : 0, ctx->er, mb, slice) &&
        rc_intra_qp_cap(mb->mb_qp, &capped, ctx->segment))
        mb->mb_qp = static_cast<uint8_t>(capped);
    uint8_t avail[4];
    if (intra16x16_mode_search(ctx, slice, mb, avail, ctx->pos_y) == ME_NO_CANDIDATE) return;
    intra_chroma_mode_search(ctx, slice, mb, avail, ctx->pos_cb, ctx->pos_cr);
    mb->mb_class = 2;
    rd.consider();
    if (!(ctx->flags & 0x20)) return;
    intra4x4_search(ctx, slice, mb, ctx->flags);
    mb->mb_class = 3;
    mb->transform_8x8 = 0;
    rd.consider();
    if (!transform8_allowed(slice)) return;
    intra8x8_search(ctx, slice, mb);
    mb->mb_class = 3;
    mb->transform_8x8 = 1;
    rd.consider();
    mb->transform_8x8 = 0;
}

// Level 2 trial-codes a split only when its search cost is below the least
// so far by less than 1/32 of it.
bool split_worth_trial(int32_t split, int32_t least) {
    return int64_t{split} - least < ((int64_t{4} * least) >> 7);
}

bool sub_shapes_searched(const mb_analysis_ctx* ctx) {
    const me_search_record* recs = ctx->me->banks[0][0];
    return recs[SHAPE_8x4].enable || recs[SHAPE_4x8].enable || recs[SHAPE_4x4].enable;
}

// The P_8x8 candidate in the record: each 8x8 block in turn takes the
// sub-shape whose trial costs least, with the vectors its search found for
// the block's reference; later blocks keep the search's choice meanwhile.
// Returns the least cost tried.
int64_t choose_sub_shapes(slice_context* slice, mb_analysis_ctx* ctx, rd_search& rd) {
    mb_info* mb = slice->cur_mb;
    int64_t least = INT64_MAX;
    for (int k = 0; k < 4; ++k) {
        const int i = (k & 1) * 2 + (k >> 1) * 8;
        me_search_record* recs = ctx->me->banks[0][mb->ref_idx_l0[k]];
        packed_mv best_mv[4] = {};
        int best_shape = -1;
        int64_t best = INT64_MAX;
        // 4x4 block (column, row) in the 8x8 block -> sub-partition index.
        static constexpr int kPart[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 1, 2, 3}};
        static constexpr int kShape[4] = {SHAPE_8x8, SHAPE_8x4, SHAPE_4x8, SHAPE_4x4};
        for (int shape = 0; shape < 4; ++shape) {
            me_search_record* rec = &recs[kShape[shape]];
            if (!rec->enable) continue;
            packed_mv v[4];
            for (int b = 0; b < 4; ++b) v[b] = me_record_mv_at(rec, k, kPart[shape][b]);
            mb->sub_shape[k] = static_cast<uint8_t>(shape);
            mb->mv_l0[i] = v[0];
            mb->mv_l0[i + 1] = v[1];
            mb->mv_l0[i + 4] = v[2];
            mb->mv_l0[i + 5] = v[3];
            const int64_t c = rd.consider();
            if (c < best) {
                best = c;
                best_shape = shape;
                std::copy(v, v + 4, best_mv);
            }
        }
        if (best_shape < 0) continue;
        mb->sub_shape[k] = static_cast<uint8_t>(best_shape);
        mb->mv_l0[i] = best_mv[0];
        mb->mv_l0[i + 1] = best_mv[1];
        mb->mv_l0[i + 4] = best_mv[2];
        mb->mv_l0[i + 5] = best_mv[3];
        least = std::min(least, best);
    }
    return least;
}

}  // namespace

int32_t rd_lambda128(int qp) {
    qp = std::clamp(qp, 0, 51);
    return static_cast<int32_t>(std::floor(0.85 * std::pow(2.0, (qp - 12) / 3.0) * 128.0));
}

rd_trial_result mb_rd_trial(slice_context* slice, enc_mb_coder* coder, int32_t lambda128) {
    enc_slice_state* st = slice->enc;
    enc_cavlc_writer* w = &st->cavlc;
    const bool cabac = slice->pps && slice->pps->entropy_coding_mode_flag;
    rd_candidate before;
    capture(slice, &before);
    const enc_cavlc_writer writer = *w;
    const int32_t prev_qp = st->prev_qp;
    enc_mb_totals totals{};
    if (w->nb_cur) totals = *w->nb_cur;
    static thread_local cabac_context contexts[CABAC_CONTEXT_COUNT];
    if (cabac) std::memcpy(contexts, st->ctx, sizeof contexts);

    const int64_t start = bw_bits_written(&w->bw) + (cabac ? w->cabac.outstanding : 0);
    encode_mb(slice, slice->cur_mb, coder);
    rd_trial_result r;
    r.bits = bw_bits_written(&w->bw) + (cabac ? w->cabac.outstanding : 0) - start;
    const int ls = slice->cur_pic->luma_stride, cs = slice->cur_pic->chroma_stride;
    const uint8_t* src = slice->mb_src_buf;
    r.ssd = ssd_block(coder->luma_dst, ls, src, 16, 16, 16) +
            ssd_block(coder->cb_dst, cs, src + 256, 16, 8, 8) +
            ssd_block(coder->cr_dst, cs, src + 264, 16, 8, 8);
    r.cost = r.ssd * 128 + int64_t{lambda128} * r.bits;

    *w = writer;
    st->prev_qp = prev_qp;
    if (w->nb_cur) *w->nb_cur = totals;
    if (cabac) std::memcpy(st->ctx, contexts, sizeof contexts);
    apply(slice, before);
    restore_source(slice, coder);
    return r;
}

void mb_rd_configure(mb_analysis_ctx* ctx, enc_mb_coder* coder, int rd_i, int rd_p, int rd_b) {
    ctx->rd_level_i = rd_i;
    ctx->rd_level_p = rd_p;
    ctx->rd_level_b = rd_b;
    ctx->coder = coder;
    ctx->rd_shapes = nullptr;
    ctx->rd_b_shapes = nullptr;
    // RD slices choose the transform size by trial.
    coder->rd_enabled = (rd_p != 0 ? 1 : 0) | (rd_b != 0 ? 2 : 0);
    coder->rd_level = rd_p;
}

int32_t mb_analyse_intra_rd(slice_context* slice, mb_analysis_ctx* ctx) {
    rd_search rd{slice, ctx->coder, rd_lambda128(slice->cur_mb->mb_qp)};
    intra_candidates(slice, ctx, rd);
    if (rd.best == INT64_MAX) return ME_NO_CANDIDATE;
    return rd.finish();
}

int32_t mb_analyse_inter_intra_rd(slice_context* slice, mb_analysis_ctx* ctx) {
    mb_info* mb = slice->cur_mb;
    rd_search rd{slice, ctx->coder, rd_lambda128(mb->mb_qp)};
    p_shape_candidate shapes[4] = {};
    ctx->rd_shapes = shapes;
    const int32_t searched = ctx->entry2(slice, ctx);
    ctx->rd_shapes = nullptr;
    const bool forced = ctx->er && er_refresh_check(ctx->er, mb, slice, mb->mb_class);
    const uint8_t qp = mb->mb_qp;

    int64_t inter = INT64_MAX;
    if (!forced) {
        // P_Skip.
        mb->skip = 1;
        mb->mb_class = 0;
        mb->part_shape = 0;
        mb->transform_8x8 = 0;
        inter = std::min(inter, rd.consider());
        mb->skip = 0;
        // Level 2 measures each split against the least search cost so far.
        int32_t least = shapes[0].valid ? shapes[0].cost : ME_NO_CANDIDATE;
        for (int j = 0; j < 4; ++j) {
            const p_shape_candidate& s = shapes[j];
            if (!s.valid) continue;
            if (ctx->rd_level_p == 2 && j > 0) {
                // A split whose halves found one vector codes as 16x16 does.
                const bool same = (j == 1 && s.mv[0] == s.mv[8]) || (j == 2 && s.mv[0] == s.mv[2]);
                const bool worth = split_worth_trial(s.cost, least);
                least = std::min(least, s.cost);
                if (same || !worth) continue;
            }
            mb->skip = 0;
            mb->intra = 0;
            mb->mb_qp = qp;
            mb->mb_class = s.mb_class;
            mb->part_shape = s.part_shape;
            std::memcpy(mb->sub_shape, s.sub_shape, 4);
            std::memcpy(mb->ref_idx_l0, s.ref, 4);
            std::memcpy(mb->mv_l0, s.mv, sizeof s.mv);
            mb->transform_8x8 = 0;
            if (j == 3 && sub_shapes_searched(ctx))
                inter = std::min(inter, choose_sub_shapes(slice, ctx, rd));
            else
                inter = std::min(inter, rd.consider());
            if (mb_transform8_eligible(slice, mb)) {
                mb->transform_8x8 = 1;
                inter = std::min(inter, rd.consider());
                mb->transform_8x8 = 0;
            }
        }
        if (searched >= ME_NO_CANDIDATE && inter == INT64_MAX) {
            // No searched candidate: the search's stand-in is in the record.
            mb->skip = 0;
            mb->transform_8x8 = 0;
            inter = std::min(inter, rd.consider());
        }
    }
    const rd_candidate inter_winner = rd.winner;
    const int64_t inter_best = rd.best;
    // Pruned levels skip the intra trials of a macroblock that skipping
    // already codes best.
    const bool try_intra =
        forced || ctx->rd_level_p != 2 || inter_best == INT64_MAX || !inter_winner.mb.skip;
    if (try_intra) {
        mb->mb_qp = qp;
        if (ctx->er && inter_best != INT64_MAX)
            er_set_inter_class(ctx->er, inter_winner.mb.mb_class);
        intra_candidates(slice, ctx, rd);
    }
    if (ctx->er && rd.best < inter_best && inter_best != INT64_MAX) {
        // Error resilience has the last word between the two kinds.
        const int32_t inter_cost =
            static_cast<int32_t>(std::min<int64_t>(inter_best >> 7, 1 << 30));
        const int32_t intra_cost = static_cast<int32_t>(std::min<int64_t>(rd.best >> 7, 1 << 30));
        apply(slice, rd.winner);
        er_set_inter_class(ctx->er, inter_winner.mb.mb_class);
        if (!er_decide_intra_rd(ctx->er, mb, slice, inter_winner.mb.mb_class, inter_cost,
                                intra_cost)) {
            rd.winner = inter_winner;
            rd.best = inter_best;
        }
    }
    if (rd.best == INT64_MAX) return mb_inter_fallback(slice, mb);
    return rd.finish();
}

int32_t mb_analyse_b_rd(slice_context* slice, mb_analysis_ctx* ctx) {
    mb_info* mb = slice->cur_mb;
    rd_search rd{slice, ctx->coder, rd_lambda128(mb->mb_qp)};
    b_shape_candidate shapes[B_CAND_COUNT] = {};
    ctx->rd_b_shapes = shapes;
    mb_analyse_b(slice, ctx);
    ctx->rd_b_shapes = nullptr;
    const uint8_t qp = mb->mb_qp;

    // B_Skip: the direct motion without residual (the record holds the
    // analysis' choice, whose per-block direct flags skipping must not keep).
    // Without a direct candidate a decoder could not form it.
    if (shapes[B_CAND_DIRECT].valid) {
        b_motion_load(mb, shapes[B_CAND_DIRECT].motion);
        mb->skip = 1;
        mb->intra = 0;
        mb->transform_8x8 = 0;
        rd.consider();
    }
    int32_t least = ME_NO_CANDIDATE, partitions = ME_NO_CANDIDATE;
    for (int j = 0; j < B_CAND_COUNT; ++j) {
        if (!shapes[j].valid) continue;
        least = std::min(least, shapes[j].cost);
        if (j >= B_CAND_L0 && j <= B_CAND_8x16) partitions = std::min(partitions, shapes[j].cost);
    }
    for (int j = 0; j < B_CAND_COUNT; ++j) {
        const b_shape_candidate& s = shapes[j];
        if (!s.valid) continue;
        // Pruned levels: candidates whose search cost is far above the best
        // are not worth a trial; direct gives up well above the best
        // partition, and B_8x8 is tried only when it beats every partition.
        if (ctx->rd_level_b >= 2) {
            if (s.cost > least + least / 4) continue;
            if (j == B_CAND_DIRECT && (int64_t{s.cost} << 7) > int64_t{partitions} * 140) continue;
            if (j == B_CAND_8x8 && s.cost >= partitions) continue;
        }
        mb->skip = 0;
        mb->intra = 0;
        mb->mb_qp = qp;
        mb->transform_8x8 = 0;
        b_motion_load(mb, s.motion);
        // A direct macroblock without residual comes out as B_Skip.
        rd.consider();
        if (mb_transform8_eligible(slice, mb)) {
            mb->transform_8x8 = 1;
            rd.consider();
            mb->transform_8x8 = 0;
        }
    }
    // Pruned levels skip the intra trials of a macroblock that skipping
    // already codes best.
    if (ctx->rd_level_b < 2 || !rd.winner.mb.skip) {
        mb->mb_qp = qp;
        mb->direct = 0;
        std::memset(mb->direct_8x8, 0, 4);
        intra_candidates(slice, ctx, rd);
    }
    return rd.finish();
}
