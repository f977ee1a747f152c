#include "video_codec/encoder/mb_rd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "video_codec/common/enc_pixel/enc_kernels.h"
#include "video_codec/common/enc_pixel/quant.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/intra_pred.h"
#include "video_codec/common/predict/mc.h"
#include "video_codec/decoder/tables.h"
#include "video_codec/encoder/cavlc_bits.h"
#include "video_codec/encoder/error_resilience.h"
#include "video_codec/encoder/mb_analysis.h"
#include "video_codec/encoder/mb_coder.h"
#include "video_codec/encoder/mb_search_support.h"
#include "video_codec/encoder/motion_search.h"
#include "video_codec/encoder/ratecontrol.h"

namespace vcodec {

namespace {

// The decision state of one candidate: the record (with the vectors of both
// lists) and the entropy record the analysis filled (Intra 4x4/8x8 modes
// among others).
struct rd_candidate {
    mb_info mb;
    packed_mv mv[16];
    packed_mv mv1[16];
    mb_entropy_info nb;
    int32_t drop;  // coded without residual
};

void capture(const slice_context* slice, rd_candidate* c) {
    c->drop = 0;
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
    uint32_t last_coded = 0;  // the coded-block bits of the last trial
    int32_t last_cbp = 0;     // and its coded_block_pattern

    // Trial-codes the record as it stands, without the residual `drop`
    // names (MB_DROP_*); keeps it when cheapest.
    int64_t consider(int32_t drop = 0) {
        coder->drop_residual = drop;
        const rd_trial_result r = mb_rd_trial(slice, coder, lambda128);
        last_coded = r.coded;
        last_cbp = r.cbp;
        if (r.cost < best) {
            best = r.cost;
            capture(slice, &winner);
            winner.drop = drop;
        }
        return r.cost;
    }
    // The record with its residual, then without each coded luma quadrant
    // in turn, each kept where it costs less, then with its chroma as coded,
    // without it or (AC coded) with its DC alone, then without any residual.
    // Returns the least cost; `kept` the residual left out there.
    int64_t consider_drops(int32_t* kept) {
        const int64_t cost = consider();
        return consider_drops_after(cost, last_coded, last_cbp, kept);
    }
    // As consider_drops, the record's trial with its residual already made:
    // it cost `cost`, coded the blocks `coded` with coded_block_pattern `cbp`.
    int64_t consider_drops_after(int64_t cost, uint32_t coded, int32_t cbp, int32_t* kept) {
        int64_t least = cost;
        int32_t mask = 0;
        if (coded != 0) {
            static constexpr uint32_t kQuadrant[4] = {0x0033, 0x00CC, 0x3300, 0xCC00};
            for (int q = 0; q < 4; ++q) {
                if (!(coded & kQuadrant[q])) continue;
                const int64_t c = consider(mask | 1 << q);
                if (c < least) {
                    least = c;
                    mask |= 1 << q;
                }
            }
            // With every quadrant left out, no chroma is the trial without
            // any residual.
            const bool all_tried = coded >> 16 && mask == (MB_DROP_ALL & ~MB_DROP_CHROMA);
            if (coded >> 16) {
                const int64_t none = consider(mask | MB_DROP_CHROMA);
                const int64_t dc = cbp >> 4 == 2 ? consider(mask | MB_DROP_CHROMA_AC) : INT64_MAX;
                const int32_t chroma = rd_chroma_drop(least, none, dc);
                if (chroma != 0) {
                    least = chroma == MB_DROP_CHROMA ? none : dc;
                    mask |= chroma;
                }
            }
            if (!all_tried && mask != MB_DROP_ALL) {
                const int64_t c = consider(MB_DROP_ALL);
                if (c < least) {
                    least = c;
                    mask = MB_DROP_ALL;
                }
            }
        }
        *kept = mask;
        return least;
    }
    int32_t finish() {
        apply(slice, winner);
        coder->drop_residual = winner.drop;
        return static_cast<int32_t>(std::min<int64_t>(best >> 7, ME_NO_CANDIDATE - 1));
    }
};

bool transform8_allowed(const slice_context* slice) {
    return slice->pps && slice->pps->transform_8x8_mode_flag;
}

// A macroblock due for refresh is coded no coarser than the cap allows: at a
// high QP the refresh would hold too little of the picture.
void cap_refresh_qp(slice_context* slice, mb_analysis_ctx* ctx) {
    mb_info* mb = slice->cur_mb;
    int32_t capped = mb->mb_qp;
    if (ctx->er && ctx->segment &&
        er_refresh_qp_check(slice->slice_type == 0 ? 1 : 0, ctx->er, mb, slice) &&
        rc_intra_qp_cap(mb->mb_qp, &capped, ctx->segment))
        mb->mb_qp = static_cast<uint8_t>(capped);
}

// The squared error of block `r` coded from `pred` (stride 16) against its
// source plus the lambda-weighted CAVLC bits of its residual and `mode_bits`.
// Leaves the block's coefficient count in the current record.
int64_t intra4x4_block_trial_cost(slice_context* slice, const mb_info* mb, int r,
                                  const uint8_t* src, const uint8_t* pred, int mode_bits,
                                  int32_t lambda128) {
    enc_slice_state* st = slice->enc;
    int16_t wide[64];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            wide[16 * y + x] = static_cast<int16_t>(src[16 * y + x] - pred[16 * y + x]);
    alignas(16) int16_t c[16];
    const bool coded = st->quant_single(c, wide, mb->mb_qp, slice->slice_type == 0 ? 1 : 0,
                                        st->quant->quant_mul4x4[0], st->level_limit) != 0;
    const bool field = slice->structure != 0 || mb->field_mb;
    int32_t levels[16], runs[16];
    const int total = coded ? scan_levels(c, field ? field_scan4x4 : zigzag4x4, levels, runs) : 0;
    const int bits =
        cavlc_residual_block_bits(slice, CAVLC_CAT_LUMA_4x4, r & 3, r >> 2, levels, runs, total);
    alignas(16) uint8_t recon[64];
    if (coded) {
        dequant_4x4(c, mb->mb_qp, st->quant->dequant.level_scale4x4[0], 0);
        dsp_kernel_table.idct4x4_add(recon, pred, c, 16);
    }
    const uint8_t* out = coded ? recon : pred;
    int64_t ssd = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int d = src[16 * y + x] - out[16 * y + x];
            ssd += d * d;
        }
    return ssd + ((int64_t{lambda128} * (bits + mode_bits) + 64) >> 7);
}

// The Intra 4x4 search of the rate-distortion levels: every block in
// decoding order tries all nine modes its neighbours allow, ranked at level
// 1 by coding the block (squared error plus the lambda-weighted residual
// and mode bits) and above by the Hadamard cost of the prediction plus the
// lambda-weighted mode bits (1 for the predicted mode, 3 for any other),
// then is quantised and reconstructed in the neighbour buffer for the
// blocks after it. Returns the cost on the scale of the other intra
// searches (24 lambda, and per block the distortion plus 4 lambda for a
// mode that is not the predicted one).
int32_t intra4x4_search_rd(mb_analysis_ctx* ctx, slice_context* slice, mb_info* mb,
                           int32_t lambda128, bool by_coding) {
    static const pixel_cost_fn hadamard = enc_kernels_portable().satd[SHAPE_4x4];
    enc_slice_state* st = slice->enc;
    // Coding a block counts its bits against the current record's counts.
    by_coding = by_coding && st->cavlc.nb_cur;
    const int lambda = mb_mode_lambda(mb->mb_qp);
    mb->mb_class = 3;
    mb->coded_bits = 0;
    int32_t out = 24 * lambda;
    alignas(16) uint8_t preds[9 * 64];
    const int stride = ctx->luma_stride;
    for (int z = 0; z < 16; ++z) {
        const int r = luma4x4_raster[z];
        uint8_t* block = ctx->pos_y + 4 * (r >> 2) * stride + 4 * (r & 3);
        const uint8_t* src = slice->mb_src_buf + 4 * (r >> 2) * 16 + 4 * (r & 3);
        const int predicted = intra4x4_predicted_mode(slice, mb, r);
        const intra4x4_neighbours n = intra4x4_neighbours_of(slice, r);
        const bool all = n.left && n.above && n.above_left;
        const bool allowed[9] = {n.above, n.left, true, n.above, all, all, all, n.above, n.left};
        int best_mode = 2;
        int64_t best = INT64_MAX;
        for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
            if (!allowed[mode]) continue;
            uint8_t* pred = preds + 64 * mode;
            intra4x4_pred(static_cast<uint32_t>(mode), slice, block, stride, pred, 16, r);
            const int bits = mode == predicted ? 1 : 3;
            const int64_t cost =
                by_coding ? intra4x4_block_trial_cost(slice, mb, r, src, pred, bits, lambda128)
                          : hadamard(src, 16, pred, 16) + ((bits * lambda128) >> 7);
            if (cost < best) best = cost, best_mode = mode;
        }
        const uint8_t* pred = preds + 64 * best_mode;
        out += ctx->kernel4(src, 16, pred, 16) + (best_mode == predicted ? 0 : 4 * lambda);
        int16_t wide[64];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                wide[16 * y + x] = int16_t(src[16 * y + x] - pred[16 * y + x]);
        const bool coded =
            st->quant_single(st->luma_coef[r], wide, mb->mb_qp, slice->slice_type == 0 ? 1 : 0,
                             st->quant->quant_mul4x4[0], st->level_limit) != 0;
        slice->cur_nb_ctx->intra_modes[r] = static_cast<int8_t>(best_mode);
        // The blocks after this one find its coefficient count as coded.
        if (by_coding) intra4x4_block_trial_cost(slice, mb, r, src, pred, 0, 0);
        if (coded) {
            mb->coded_bits |= 1u << r;
            int16_t c[16];
            std::memcpy(c, st->luma_coef[r], sizeof c);
            dequant_4x4(c, mb->mb_qp, st->quant->dequant.level_scale4x4[0], 0);
            dsp_kernel_table.idct4x4_add(block, pred, c, stride);
        } else {
            dsp_kernel_table.copy_4x4(block, stride, pred);
        }
    }
    // Undo the trial reconstruction: the coder predicts and codes again.
    for (int y = 0; y < 16; ++y)
        std::memcpy(ctx->pos_y + y * stride, slice->mb_src_buf + 16 * y, 16);
    return out;
}

// The four interleaved 4x4 run-level lists of a quantised 8x8 block.
struct intra8x8_lists {
    int32_t levels[4][16], runs[4][16];
    int8_t counts[4];
};

// The trial reconstruction of a coded 8x8 block: its quantised coefficients
// `c` split along the macroblock's scan into the lists of its four 4x4
// blocks (raster order), then dequantised (in place) and added to `pred`
// (stride 16) into `recon` (8 samples a row).
void intra8x8_trial_recon(const slice_context* slice, const mb_info* mb, int16_t c[64],
                          const uint8_t* pred, uint8_t recon[64], intra8x8_lists* lists) {
    const bool field = slice->structure != 0 || mb->field_mb;
    for (int k = 0; k < 4; ++k)
        lists->counts[k] = static_cast<int8_t>(scan_levels_8x8(
            c, field ? field_scan8x8 : zigzag8x8, k, 4, lists->levels[k], lists->runs[k]));
    dequant_8x8(c, mb->mb_qp, slice->enc->quant->dequant.level_scale8x8[0]);
    dsp_kernel_table.idct8x8_add(recon, pred, c, 8);
}

// One Intra 8x8 candidate of quadrant q coded on trial from `pred`
// (stride 16): the squared error of its reconstruction against `src`
// (stride 16) plus the lambda-weighted CAVLC bits of its four interleaved
// 4x4 lists and `mode_bits`. The lists are counted where the quadrant's
// first 4x4 block lies, so that block's count in the current record is the
// last list's on return; `counts` gets all four (raster order).
int64_t rd_cost_intra8x8_candidate(slice_context* slice, const mb_info* mb, int q,
                                   const uint8_t* src, const uint8_t* pred, int16_t* res,
                                   int mode_bits, int32_t lambda128, int8_t counts[4]) {
    enc_slice_state* st = slice->enc;
    const int r = quadrant_first_block[q];
    dsp_kernel_table.diff_8x8(res, 16, src, 16, pred, 16);
    alignas(16) int16_t c[64];
    // The intra multipliers in every slice: a decoder scales an intra block
    // by the intra lists, so levels sized for the inter ones would come back
    // wrong by the ratio of the two weights.
    const bool coded = quant_8x8(c, res, slice->slice_type == 0 ? 1 : 0, mb->mb_qp,
                                 st->quant->quant_mul8x8[0], st->level_limit) != 0;
    intra8x8_lists lists{};
    alignas(16) uint8_t recon[64];  // 8 samples a row
    if (coded) {
        intra8x8_trial_recon(slice, mb, c, pred, recon, &lists);
    } else {
        for (int y = 0; y < 8; ++y) std::memcpy(recon + 8 * y, pred + 16 * y, 8);
    }
    int bits = mode_bits;
    for (int k = 0; k < 4; ++k) {
        counts[k] = lists.counts[k];
        bits += st->cavlc.nb_cur
                    ? cavlc_residual_block_bits(slice, CAVLC_CAT_LUMA_4x4, r & 3, r >> 2,
                                                lists.levels[k], lists.runs[k], lists.counts[k])
                    : cavlc_block_bits_4x4(16, lists.levels[k], lists.runs[k], lists.counts[k], 0);
    }
    return ssd_block(recon, 8, src, 16, 8, 8) + ((int64_t{lambda128} * bits + 64) >> 7);
}

// Chooses the mode of quadrant q by trial coding (see intra8x8_mb_search_rd),
// reconstructs it in the picture and adds its cost on the other searches'
// scale to *reported; the chosen candidate's cost.
int64_t intra8x8_block_search_rd(mb_analysis_ctx* ctx, slice_context* slice, mb_info* mb, int q,
                                 int32_t lambda128, int32_t penalty, int32_t* reported) {
    const int r = quadrant_first_block[q], x = r & 3, y = r >> 2;
    const int stride = ctx->luma_stride;
    uint8_t* block = ctx->pos_y + 4 * y * stride + 4 * x;
    const uint8_t* src = slice->mb_src_buf + 16 * 4 * y + 4 * x;
    int16_t* res = ctx->coder->residual[0] + 16 * 4 * y + 4 * x;
    uint8_t* const slots[2] = {ctx->coder->luma_pred_active[0], ctx->coder->luma_pred_active[1]};
    const int predicted = intra8x8_predicted_mode(slice, mb, r);
    // The counts of each slot's candidate: the best's stay with its slot.
    // The first allowed candidate starts the best whatever it costs: a cap
    // on it would let a dearer default win over the candidates measured.
    int8_t counts[2][4];
    const auto best = intra8x8_choose(slice, r, block, stride, slots, [&](int mode, int slot) {
        return rd_cost_intra8x8_candidate(slice, mb, q, src, slots[slot], res,
                                          mode == predicted ? 1 : 3, lambda128, counts[slot]);
    });
    const int best_mode = best.mode;
    const int8_t* best_counts = counts[best.slot];
    const uint8_t* pred = slots[best.slot];
    intra8x8_set_mode(slice, r, best_mode);
    *reported += ctx->kernel8(src, 16, pred, 16) + (best_mode == predicted ? 0 : penalty);
    intra8x8_code_block(slice, mb, q, src, 16, pred, block, stride);
    // The blocks after this one count their bits against its lists as
    // chosen; no later block of the search reads the last one's.
    if (q < 3 && slice->enc->cavlc.nb_cur) {
        int8_t* cur = slice->enc->cavlc.nb_cur->total_coeff;
        cur[r] = best_counts[0];
        cur[r + 1] = best_counts[1];
        cur[r + 4] = best_counts[2];
        cur[r + 5] = best_counts[3];
    }
    return best.cost;
}

int rd_level_of(const slice_context* slice, const mb_analysis_ctx* ctx) {
    return slice->slice_type == 0   ? ctx->rd_level_i
           : slice->slice_type == 1 ? ctx->rd_level_p
                                    : ctx->rd_level_b;
}

// The start of the intra candidates: the macroblock as an intra one (its
// QP capped when due for refresh) and its Intra 16x16 search cost.
int32_t intra16x16_start(slice_context* slice, mb_analysis_ctx* ctx, uint8_t avail[4]) {
    mb_info* mb = slice->cur_mb;
    mb->skip = 0;
    mb->transform_8x8 = 0;
    cap_refresh_qp(slice, ctx);
    return intra16x16_mode_search(ctx, slice, mb, avail, ctx->pos_y);
}

// The intra candidates, each trial-coded: Intra 16x16, and with flags 0x20
// Intra 4x4 and (8x8 transform on) Intra 8x8. The modes come from the
// prediction searches; the coding decides between the kinds.
void intra_candidates(slice_context* slice, mb_analysis_ctx* ctx, rd_search& rd) {
    mb_info* mb = slice->cur_mb;
    uint8_t avail[4];
    const int32_t c16 = intra16x16_start(slice, ctx, avail);
    if (c16 == ME_NO_CANDIDATE) return;
    intra_chroma_mode_search(ctx, slice, mb, avail, ctx->pos_cb, ctx->pos_cr);
    mb->mb_class = 2;
    rd.consider();
    if (!(ctx->flags & 0x20)) return;
    intra4x4_search_rd(ctx, slice, mb, rd.lambda128, rd_level_of(slice, ctx) == 1);
    mb->mb_class = 3;
    mb->transform_8x8 = 0;
    rd.consider();
    if (!transform8_allowed(slice)) return;
    int32_t reported;
    intra8x8_mb_search_rd(ctx, slice, mb, rd.lambda128, &reported);
    mb->mb_class = 3;
    mb->transform_8x8 = 1;
    rd.consider();
    mb->transform_8x8 = 0;
}

// Level 3 of B slices: one intra candidate at most is trial-coded. Intra
// 16x16 and Intra 4x4 are both searched (whatever the flags) when the 16x16
// search cost is within 2.5 times the least inter search cost `inter`; the
// size whose search costs less is coded, and only when its estimate (search
// cost with its header bits) is below `inter`: a trial that cannot win is
// the dearest part of the decision.
void intra_candidate_estimated(slice_context* slice, mb_analysis_ctx* ctx, rd_search& rd,
                               int32_t inter) {
    mb_info* mb = slice->cur_mb;
    uint8_t avail[4];
    const int32_t c16 = intra16x16_start(slice, ctx, avail);
    if (c16 == ME_NO_CANDIDATE || c16 > ((int64_t{320} * inter + 64) >> 7)) return;
    // The 4x4 search's cost carries its mode and header bits already; 16x16
    // pays for its longer mb_type and the chroma mode.
    const int64_t c4 = intra4x4_search(ctx, slice, mb, ctx->flags);
    const bool use4 = c4 <= c16;
    const int64_t estimate = use4 ? c4 : c16 + int64_t{10} * mb_mode_lambda(mb->mb_qp);
    if (estimate >= inter) return;
    intra_chroma_mode_search(ctx, slice, mb, avail, ctx->pos_cb, ctx->pos_cr);
    mb->mb_class = use4 ? 3 : 2;
    mb->transform_8x8 = 0;
    rd.consider();
}

// Pictures nobody refers to get intra candidates only when the flags ask
// for the check (0x8), which levels 1 and 2 always set: level 3 leaves the
// intra trials out there, where no error or loss carries on.
bool intra_checked(const slice_context* slice, const mb_analysis_ctx* ctx) {
    return (ctx->flags & 0x8) || !slice->cur_pic || slice->cur_pic->ref_marking != 0;
}

// Level 3's per-QP early exits, on SSD + lambda x bits: a direct candidate
// below the first ends the decision before any search; a 16x16 candidate
// below the second leaves the two-partition shapes untried; a 16x8
// candidate below the third leaves 8x16 untried.
constexpr int32_t kDirectExit[52] = {
    650,  650,  650,  650,  650,  650,  650,  650,   650,   650,   650,   655,   660,
    665,  670,  675,  680,  685,  690,  700,  720,   760,   800,   850,   915,   1000,
    1090, 1200, 1310, 1550, 1750, 2000, 2370, 2700,  3100,  3500,  4000,  4500,  5000,
    5550, 6200, 6750, 7425, 8025, 8700, 9370, 10000, 10650, 11400, 12100, 12850, 13650};
constexpr int32_t kInter16Exit[52] = {
    680,   680,   680,   680,   680,   680,   680,   680,   680,   680,   680,   685,   690,
    695,   700,   705,   710,   715,   720,   730,   750,   1750,  2750,  3750,  4675,  5325,
    6015,  6650,  7250,  7750,  8250,  8580,  8925,  9200,  9475,  9565,  9770,  9925,  10000,
    10090, 10170, 10240, 10300, 10350, 10390, 10420, 10440, 10450, 10455, 10460, 10465, 10470};
constexpr int32_t kPartitionExit[52] = {
    1370,  1370,  1370,  1370,  1370,  1370,  1370,  1370,  1370,  1370,  1370,  1370,  1370,
    1370,  1370,  1370,  1370,  1370,  1370,  2215,  3060,  3905,  4750,  5595,  6440,  7285,
    8130,  8975,  9820,  10665, 11500, 12565, 13630, 14695, 15760, 16825, 17890, 18955, 20000,
    21065, 22130, 23195, 24255, 25315, 26375, 27440, 28550, 29570, 30635, 31700, 32765, 33830};

bool below(int64_t cost, int32_t threshold) { return cost < int64_t{threshold} * 128; }

// An intra-coded first picture in either list: only both lists together
// predict from it well enough.
bool bi_forced(const slice_context* slice) {
    if (slice->num_ref_l0 <= 0 || slice->num_ref_l1 <= 0) return false;
    const codec_picture* p0 = slice->ref_list[0] ? slice->ref_list[0][0] : nullptr;
    const codec_picture* p1 = slice->ref_list[1] ? slice->ref_list[1][0] : nullptr;
    return (p0 && p0->num_ref_l0 <= 0) || (p1 && p1->num_ref_l0 <= 0);
}

// The two-partition motion `both` (each partition with both lists) with
// directions k % 3 for the first partition and k / 3 for the second (0 list
// 0, 1 list 1, 2 both) into `m`. False when the pair is redundant: both
// partitions on one list with one vector, or the partitions' vectors alike
// in both lists, code as 16x16 does.
bool pair_directions(const b_motion& both, int k, b_motion* m) {
    const int shape = both.part_shape;
    const int second_block = shape == 1 ? 8 : 2;
    const int dir[2] = {k % 3, k / 3};
    const bool same[2] = {both.mv[0][0] == both.mv[0][second_block],
                          both.mv[1][0] == both.mv[1][second_block]};
    if (same[0] && same[1]) return false;
    for (int l = 0; l < 2; ++l)
        if (dir[0] == l && dir[1] == l && same[l]) return false;
    *m = both;
    for (int k8 = 0; k8 < 4; ++k8) {
        const int part = shape == 1 ? k8 >> 1 : k8 & 1;
        for (int l = 0; l < 2; ++l)
            if (dir[part] == 1 - l) m->ref[l][k8] = -1;
    }
    for (int b = 0; b < 16; ++b) {
        const int part = shape == 1 ? b >> 3 : (b & 3) >> 1;
        for (int l = 0; l < 2; ++l)
            if (dir[part] == 1 - l) m->mv[l][b] = 0;
    }
    return true;
}

// Level 2 trial-codes a split only when its search cost is below the least
// so far by less than 1/32 of it.
bool split_worth_trial(int32_t split, int32_t least) {
    return int64_t{split} - least < ((int64_t{4} * least) >> 7);
}

// The four list-0 vectors of an 8x8 block whose first 4x4 block is i.
void set_block_mvs(mb_info* mb, int i, const packed_mv v[4]) {
    mb->mv_l0[i] = v[0];
    mb->mv_l0[i + 1] = v[1];
    mb->mv_l0[i + 4] = v[2];
    mb->mv_l0[i + 5] = v[3];
}

bool sub_shapes_searched(const mb_analysis_ctx* ctx) {
    const me_search_record* recs = ctx->me->banks[ctx->me_bank][0];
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
        me_search_record* recs = ctx->me->banks[ctx->me_bank][mb->ref_idx_l0[k]];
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
            set_block_mvs(mb, i, v);
            const int64_t c = rd.consider();
            if (c < best) {
                best = c;
                best_shape = shape;
                std::copy(v, v + 4, best_mv);
            }
        }
        if (best_shape < 0) continue;
        mb->sub_shape[k] = static_cast<uint8_t>(best_shape);
        set_block_mvs(mb, i, best_mv);
        least = std::min(least, best);
    }
    return least;
}

}  // namespace

int32_t rd_chroma_drop(int64_t full, int64_t none, int64_t dc_only) {
    if (full <= none && full <= dc_only) return 0;
    return none <= dc_only ? MB_DROP_CHROMA : MB_DROP_CHROMA_AC;
}

int32_t rd_lambda128(int qp) {
    qp = std::clamp(qp, 0, 51);
    return static_cast<int32_t>(std::floor(0.85 * std::pow(2.0, (qp - 12) / 3.0) * 128.0));
}

void mb_rd_setup(enc_mb_coder* coder, const slice_context* slice) {
    const int qp = std::clamp<int>(slice->cur_mb->mb_qp, 0, 51);
    coder->lambda_mode = rd_lambda128(qp);
    coder->direct_exit_threshold = kDirectExit[qp];
    coder->inter16_exit_threshold = kInter16Exit[qp];
    coder->partition_exit_threshold = kPartitionExit[qp];
    coder->bits.qp_delta_bits = static_cast<uint8_t>(bw_se_length(qp - slice->enc->prev_qp));
}

rd_trial_result mb_rd_trial(slice_context* slice, enc_mb_coder* coder, int32_t lambda128,
                            uint8_t* last_rows) {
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
    r.coded = slice->cur_mb->coded_bits;
    r.cbp = slice->cur_mb->cbp;
    const int ls = slice->cur_pic->luma_stride, cs = slice->cur_pic->chroma_stride;
    const uint8_t* src = slice->mb_src_buf;
    r.ssd = ssd_block(coder->luma_dst, ls, src, 16, 16, 16) +
            ssd_block(coder->cb_dst, cs, src + 256, 16, 8, 8) +
            ssd_block(coder->cr_dst, cs, src + 264, 16, 8, 8);
    r.cost = r.ssd * 128 + int64_t{lambda128} * r.bits;
    if (last_rows) {
        std::memcpy(last_rows, coder->luma_dst + 15 * ls, 16);
        std::memcpy(last_rows + 16, coder->cb_dst + 7 * cs, 8);
        std::memcpy(last_rows + 24, coder->cr_dst + 7 * cs, 8);
    }

    *w = writer;
    st->prev_qp = prev_qp;
    if (w->nb_cur) *w->nb_cur = totals;
    if (cabac) std::memcpy(st->ctx, contexts, sizeof contexts);
    apply(slice, before);
    restore_source(slice, coder);
    return r;
}

int32_t intra8x8_mb_search_rd(mb_analysis_ctx* ctx, slice_context* slice, mb_info* mb,
                              int32_t lambda128, int32_t* reported) {
    const int32_t lambda = mb_mode_lambda(mb->mb_qp);
    mb->coded_bits = 0;
    *reported = 6 * lambda;
    int64_t sum = 0;
    for (int q = 0; q < 4; ++q)
        sum += intra8x8_block_search_rd(ctx, slice, mb, q, lambda128, 4 * lambda, reported);
    // Undo the trial reconstruction: the coder predicts and codes again.
    for (int y = 0; y < 16; ++y)
        std::memcpy(ctx->pos_y + y * ctx->luma_stride, slice->mb_src_buf + 16 * y, 16);
    return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

void mb_rd_configure(mb_analysis_ctx* ctx, enc_mb_coder* coder, int rd_i, int rd_p, int rd_b) {
    ctx->rd_level_i = rd_i;
    ctx->rd_level_p = rd_p;
    ctx->rd_level_b = rd_b;
    ctx->coder = coder;
    ctx->rd_shapes = nullptr;
    ctx->rd_b_shapes = nullptr;
    if (rd_i != 0 || rd_p != 0 || rd_b != 0) mbenc_ctx_init(coder);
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
    // Intra is tried whatever won among the inter candidates, skipping too.
    rd_search intra{slice, ctx->coder, rd.lambda128};
    mb->mb_qp = qp;
    if (ctx->er && inter_best != INT64_MAX) er_set_inter_class(ctx->er, inter_winner.mb.mb_class);
    intra_candidates(slice, ctx, intra);
    if (intra.best != INT64_MAX) {
        bool intra_wins = intra.best < inter_best;
        if (ctx->er && inter_best != INT64_MAX) {
            // Error resilience has the last word between the two kinds, also
            // where inter costs less: it refreshes such macroblocks, and
            // learns its motion thresholds from them.
            const int32_t inter_cost =
                static_cast<int32_t>(std::min<int64_t>(inter_best >> 7, 1 << 30));
            const int32_t intra_cost =
                static_cast<int32_t>(std::min<int64_t>(intra.best >> 7, 1 << 30));
            apply(slice, intra.winner);
            er_set_inter_class(ctx->er, inter_winner.mb.mb_class);
            intra_wins = er_decide_intra_rd(ctx->er, mb, slice, inter_winner.mb.mb_class,
                                            inter_cost, intra_cost);
        }
        if (intra_wins) {
            rd.winner = intra.winner;
            rd.best = intra.best;
        }
    }
    if (rd.best == INT64_MAX) return mb_inter_fallback(slice, mb);
    return rd.finish();
}

namespace {

// Level 3: direct first, ending the decision when it is cheap enough; then
// the 16x16 directions whose search cost is least, 16x8 and 8x16 each with
// the one pair of directions their search chose, skipped by the early exits;
// then at most one intra candidate (intra_candidate_estimated).
int32_t b_full_decision(slice_context* slice, mb_analysis_ctx* ctx) {
    mb_info* mb = slice->cur_mb;
    enc_mb_coder* coder = ctx->coder;
    mb_rd_setup(coder, slice);
    mb_gather_mv_neighbours(mb, coder);
    rd_search rd{slice, coder, coder->lambda_mode};
    const uint8_t qp = mb->mb_qp;
    mb->skip = 0;
    mb->intra = 0;
    mb->transform_8x8 = 0;
    std::memset(mb->direct_8x8, 0, 4);
    // Direct without any residual codes as B_Skip. When that beats coding
    // the direct residual, the two-partition shapes are not worth a trial.
    // Direct motion a decoder could not form is never tried.
    bool skip_won = false;
    packed_mv direct_mv[2] = {};
    if (mb_derive_direct(mb, slice)) {
        direct_mv[0] = mb->mv_l0[0];
        direct_mv[1] = mb->mv_l1[0];
        int32_t direct_drop = 0;
        rd.consider_drops(&direct_drop);
        skip_won = direct_drop == MB_DROP_ALL;
        if (below(rd.best, coder->direct_exit_threshold)) {
            // Later macroblocks' searches start from what this one's would
            // have found.
            if (ctx->me)
                me_store_direct_mv(slice, ctx->me->banks[ctx->me_bank], slice->num_ref_l0,
                                   slice->num_ref_l1, direct_mv[0], direct_mv[1]);
            return rd.finish();
        }
    }

    b_shape_candidate shapes[B_CAND_COUNT] = {};
    ctx->rd_b_shapes = shapes;
    // Where B_Skip won, the searches start from its motion.
    me_seed_best16_mv(ctx->coder, slice->num_ref_l0, slice->num_ref_l1, skip_won ? direct_mv[0] : 0,
                      skip_won ? direct_mv[1] : 0);
    mb_analyse_b_seeded(slice, ctx);
    ctx->rd_b_shapes = nullptr;
    int32_t estimate = shapes[B_CAND_DIRECT].valid ? shapes[B_CAND_DIRECT].cost : ME_NO_CANDIDATE;
    const auto load = [&](const b_shape_candidate& s) {
        mb->skip = 0;
        mb->intra = 0;
        mb->mb_qp = qp;
        mb->transform_8x8 = 0;
        b_motion_load(mb, s.motion);
        estimate = std::min(estimate, s.cost);
    };
    // A candidate with residual is tried without parts of it too.
    const auto with_drops = [&](const b_shape_candidate& s) {
        load(s);
        int32_t kept;
        return rd.consider_drops(&kept);
    };

    int32_t least16 = ME_NO_CANDIDATE;
    for (int j = B_CAND_L0; j <= B_CAND_BI; ++j)
        if (shapes[j].valid) least16 = std::min(least16, shapes[j].cost);
    const bool force_bi = bi_forced(slice);
    int64_t c16 = INT64_MAX;
    int best16 = -1;
    uint32_t best16_coded = 0;
    int32_t best16_cbp = 0;
    for (int j = B_CAND_L0; j <= B_CAND_BI; ++j) {
        const b_shape_candidate& s = shapes[j];
        if (!s.valid || (force_bi ? j != B_CAND_BI : s.cost != least16)) continue;
        load(s);
        const int64_t c = rd.consider();
        if (c < c16) {
            c16 = c;
            best16 = j;
            best16_coded = rd.last_coded;
            best16_cbp = rd.last_cbp;
        }
    }
    if (best16 >= 0 && best16_coded != 0) {
        load(shapes[best16]);
        int32_t kept;
        c16 = rd.consider_drops_after(c16, best16_coded, best16_cbp, &kept);
    }
    // The two-partition shapes with the pair of directions their search
    // chose; force_bi: both partitions with both lists, whatever it chose.
    const auto partitions = [&](const b_shape_candidate& s) {
        b_shape_candidate pair = s;
        if (force_bi) pair.motion = s.both;
        return with_drops(pair);
    };
    bool try_16x8 = !skip_won && !below(c16, coder->inter16_exit_threshold);
    bool try_8x16 = try_16x8;
    if (try_16x8 && shapes[B_CAND_16x8].valid &&
        below(partitions(shapes[B_CAND_16x8]), coder->partition_exit_threshold))
        try_8x16 = false;
    if (try_8x16 && shapes[B_CAND_8x16].valid) partitions(shapes[B_CAND_8x16]);

    if (intra_checked(slice, ctx)) {
        mb->mb_qp = qp;
        mb->direct = 0;
        std::memset(mb->direct_8x8, 0, 4);
        intra_candidate_estimated(slice, ctx, rd, estimate);
    }
    return rd.finish();
}

}  // namespace

int32_t mb_analyse_b_rd(slice_context* slice, mb_analysis_ctx* ctx) {
    if (ctx->rd_level_b == 3) return b_full_decision(slice, ctx);
    mb_info* mb = slice->cur_mb;
    mb_gather_mv_neighbours(mb, ctx->coder);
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
        // Level 1 tries each two-partition shape with every pair of
        // directions; the others the pair the search chose.
        const bool every_pair = ctx->rd_level_b == 1 && (j == B_CAND_16x8 || j == B_CAND_8x16);
        for (int k = every_pair ? 0 : -1; k < (every_pair ? 9 : 0); ++k) {
            b_motion m = s.motion;
            if (k >= 0 && !pair_directions(s.both, k, &m)) continue;
            mb->skip = 0;
            mb->intra = 0;
            mb->mb_qp = qp;
            mb->transform_8x8 = 0;
            b_motion_load(mb, m);
            // A direct macroblock without residual comes out as B_Skip.
            rd.consider();
            if (mb_transform8_eligible(slice, mb)) {
                mb->transform_8x8 = 1;
                rd.consider();
                mb->transform_8x8 = 0;
            }
        }
    }
    // Pruned levels skip the intra trials of a macroblock that skipping
    // already codes best.
    if (intra_checked(slice, ctx) && (ctx->rd_level_b < 2 || !rd.winner.mb.skip)) {
        mb->mb_qp = qp;
        mb->direct = 0;
        std::memset(mb->direct_8x8, 0, 4);
        intra_candidates(slice, ctx, rd);
    }
    return rd.finish();
}

}  // namespace vcodec
