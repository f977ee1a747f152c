// Macroblock analysis of B slices: direct prediction (B_Skip or
// B_Direct_16x16 once coded), a 16x16 search on every active reference of
// each list and the average of the two lists' best blocks, the 16x8 and 8x16
// partitions and B_8x8 each part from list 0, list 1, both or (8x8) direct,
// then the intra check. The decision is left in the slice's current mb_info
// for encode_mb. Also the weighted sources that P and B searches compare
// weighted references with.
#include <algorithm>
#include <cstring>

#include "video_codec/common/predict/direct.h"
#include "video_codec/common/predict/mc.h"
#include "video_codec/common/predict/mvpred.h"
#include "video_codec/common/predict/weighted.h"
#include "video_codec/encoder/mb_analysis.h"
#include "video_codec/encoder/mb_search_support.h"

namespace vcodec {

namespace {

// mb_type bits of each choice, roughly, in units of the mode lambda.
// An intra type follows a long B mb_type prefix, then its own modes.
enum {
    kDirectBits = 1,
    kOneListBits = 3,
    kBiBits = 5,
    kTwoPartitionBits = 7,
    kEightByEightBits = 9,
    kIntraBits = 9
};

// The best prediction of one partition from one list: the reference index
// inside the list (-1 for none), its vector, the vector plus reference cost
// and the search cost with the reference cost.
struct list_best {
    int8_t ref = -1;
    packed_mv mv = 0;
    int32_t side = 0;
    int32_t cost = ME_NO_CANDIDATE;
};

// Where one partition's searches run: the shape's records, the block
// arguments of me_search_block, the 8x8 quadrants it covers and the
// search level of its top-right neighbour.
struct partition_place {
    int shape;
    int k, s;
    int quadrants;
    int level;
};

// Runs the partition's search on every active reference of list 0 and then
// list 1, each reference starting from its seed; `pred(list)` gives the
// vector predictor once the candidate's reference index is in mb. Each
// reference costs its `ref_penalty` (list 1 after list 0's). Ties keep list 0
// and the lower index.
template <typename Pred>
void search_lists(mb_info* mb, const slice_context* slice, me_search_record (*recs)[SHAPE_COUNT],
                  const partition_place& at, const packed_mv* seeds, packed_mv* seeds_out,
                  const int32_t* ref_penalty, Pred pred, list_best best[2]) {
    const int counts[2] = {slice->num_ref_l0, slice->num_ref_l1};
    for (int list = 0; list < 2; ++list) {
        int8_t* own = list ? mb->ref_idx_l1 : mb->ref_idx_l0;
        int8_t* other = list ? mb->ref_idx_l0 : mb->ref_idx_l1;
        const int first = list ? counts[0] : 0;
        best[list] = list_best{};
        for (int r = 0; r < counts[list] && first + r < ME_MAX_REFS; ++r) {
            me_search_record* rec = &recs[first + r][at.shape];
            if (!rec->enable || !rec->planes) continue;
            for (int q = 0; q < 4; ++q)
                if (at.quadrants >> q & 1) {
                    own[q] = static_cast<int8_t>(r);
                    other[q] = -1;
                }
            int32_t c = 0, mvc = 0;
            const int32_t ref_cost = ref_penalty[first + r];
            const int32_t g = me_search_block(rec, at.k, at.s, seeds[first + r], pred(list), &c,
                                              &mvc, nullptr, at.level) +
                              ref_cost;
            const packed_mv mv = me_record_mv_at(rec, at.k, at.s);
            if (seeds_out) seeds_out[first + r] = mv;
            if (g < best[list].cost) best[list] = {static_cast<int8_t>(r), mv, mvc + ref_cost, g};
        }
    }
}

// Each list's prediction of its best reference for the w x h area at
// `offset` (rows 16 apart) of the buffers, from sample (x, y).
void fetch_lists(me_search_record (*recs)[SHAPE_COUNT], const slice_context* slice, int shape,
                 const list_best best[2], int x, int y, uint8_t* p0, uint8_t* p1) {
    me_fetch_prediction(&recs[best[0].ref][shape], x + mv_x(best[0].mv), y + mv_y(best[0].mv), p0);
    me_fetch_prediction(&recs[slice->num_ref_l0 + best[1].ref][shape], x + mv_x(best[1].mv),
                        y + mv_y(best[1].mv), p1);
}

// The records of every reference of both lists for `shape` start the
// macroblock, each with its reference's weights. False when the shape is
// off for a reference.
bool begin_records(me_search_record (*recs)[SHAPE_COUNT], const slice_context* slice, int shape,
                   int x, int y) {
    const int total = std::min(slice->num_ref_l0 + slice->num_ref_l1, int(ME_MAX_REFS));
    for (int j = 0; j < total; ++j) {
        me_search_record* rec = &recs[j][shape];
        if (!rec->enable || !rec->planes) return false;
        mb_begin_search_record(slice, rec, x, y, 0, 0, 0, 0, 0);
        me_record_set_weight(rec, slice, j);
    }
    return total > 0;
}

// One 16x16 partition: list 0 (use 1), list 1 (2) or both (3), from
// references r0 and r1 of the lists.
void set_16x16(mb_info* mb, int use, int r0, int r1, packed_mv mv0, packed_mv mv1) {
    mb->mb_class = 0;
    mb->part_shape = 0;
    mb->direct = 0;
    std::memset(mb->sub_shape, 0, 4);
    std::memset(mb->direct_8x8, 0, 4);
    std::memset(mb->ref_idx_l0, (use & 1) ? r0 : -1, 4);
    std::memset(mb->ref_idx_l1, (use & 2) ? r1 : -1, 4);
    for (int b = 0; b < 16; ++b) {
        mb->mv_l0[b] = (use & 1) ? mv0 : 0;
        mb->mv_l1[b] = (use & 2) ? mv1 : 0;
    }
}

// The predictions of one area (w x h samples at offset `at`, rows 16 apart)
// as the decoder forms them: the average of both lists into avg, and with
// explicit weights each list's block weighted in place (references r0 and
// r1 of the lists, luma).
void combine_area(const slice_context* s, int r0, int r1, uint8_t* p0, uint8_t* p1, uint8_t* avg,
                  int at, int w, int h) {
    const pred_weight_record& wp = s->wp;
    const int d = wp.luma_log2_weight_denom;
    const int w0 = wp.weight_l0[r0][0], w1 = wp.weight_l1[r1][0];
    const int o0 = wp.offset_l0[r0][0], o1 = wp.offset_l1[r1][0];
    const int round = d >= 1 ? 1 << (d - 1) : 0;
    auto clip = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int i = at + 16 * r + c;
            const int a = p0[i], b = p1[i];
            if (!s->wp_active) {
                avg[i] = static_cast<uint8_t>((a + b + 1) >> 1);
                continue;
            }
            avg[i] = clip(((a * w0 + b * w1 + (1 << d)) >> (d + 1)) + ((o0 + o1 + 1) >> 1));
            p0[i] = clip(((a * w0 + round) >> d) + o0);
            p1[i] = clip(((b * w1 + round) >> d) + o1);
        }
}

// The partition of shape 1 (16x8) or 2 (8x16) that holds 8x8 block k8, and
// the one that holds 4x4 block b (raster order).
int partition_of_8x8(int shape, int k8) { return shape == 1 ? k8 >> 1 : k8 & 1; }
int partition_of_4x4(int shape, int b) { return shape == 1 ? b >> 3 : (b & 3) >> 1; }

// Partition `part` of shape 1 (16x8) or 2 (8x16): its reference-index
// entries and 4x4 blocks get list use `use` with the lists' best references
// and vectors.
void set_partition(mb_info* mb, int shape, int part, int use, const list_best best[2]) {
    for (int k = 0; k < 4; ++k) {
        if (partition_of_8x8(shape, k) != part) continue;
        mb->ref_idx_l0[k] = static_cast<int8_t>((use & 1) ? best[0].ref : -1);
        mb->ref_idx_l1[k] = static_cast<int8_t>((use & 2) ? best[1].ref : -1);
    }
    for (int b = 0; b < 16; ++b) {
        if (partition_of_4x4(shape, b) != part) continue;
        mb->mv_l0[b] = (use & 1) ? best[0].mv : 0;
        mb->mv_l1[b] = (use & 2) ? best[1].mv : 0;
    }
}

// Both lists' reference indices and vectors of partition `part` of shape 1
// (16x8) or 2 (8x16) from `from` into `to`; the rest of `to` stays.
void copy_partition(b_motion* to, const b_motion& from, int shape, int part) {
    for (int k = 0; k < 4; ++k)
        if (partition_of_8x8(shape, k) == part)
            for (int l = 0; l < 2; ++l) to->ref[l][k] = from.ref[l][k];
    for (int b = 0; b < 16; ++b)
        if (partition_of_4x4(shape, b) == part)
            for (int l = 0; l < 2; ++l) to->mv[l][b] = from.mv[l][b];
}

// The cost of a 16x8 or 8x16 block (stride 16) against the source block at
// the same place, by its two 8x8 halves.
int32_t half_cost(const mb_analysis_ctx* ctx, const uint8_t* src, const uint8_t* pred, int shape) {
    const int step = shape == 1 ? 8 : 8 * 16;
    return ctx->kernel8(src, 16, pred, 16) + ctx->kernel8(src + step, 16, pred + step, 16);
}

// 16x8 and 8x16: per partition the best of list 0, list 1 and both, the
// searches starting from each reference's 16x16 vector. The cost, with the
// partitions' choice left in mb; ME_NO_CANDIDATE when the shape's records
// are off. `both`, when given, gets each partition with both lists' best.
int32_t search_two_partitions(mb_info* mb, slice_context* slice, mb_analysis_ctx* ctx, int shape,
                              const packed_mv* seeds, int32_t lambda, b_motion* both) {
    const int j = shape == 1 ? SHAPE_16x8 : SHAPE_8x16;
    me_set* me = ctx->me;
    // Field macroblocks search their field's bank.
    me_search_record(*recs)[SHAPE_COUNT] = me ? me->banks[ctx->me_bank] : nullptr;
    const uint8_t* src = slice->mb_src_buf;
    const int w = shape == 1 ? 4 : 2;
    int32_t total = 0;
    set_16x16(mb, 3, 0, 0, 0, 0);
    for (int part = 0; part < 2; ++part) {
        const int level = part == 1 && shape == 1 ? 1 : 0;
        const int ox = shape == 2 ? 8 * part : 0, oy = shape == 1 ? 8 * part : 0;
        const int at = ox + 16 * oy;
        const int quadrants = shape == 1 ? 3 << (2 * part) : 5 << part;
        list_best best[2];
        const int first = part == 0 ? 1 : 0;
        search_lists(
            mb, slice, recs, {j, 0, part, quadrants, level}, seeds, nullptr,
            ctx->coder->ref_penalty,
            [&](int list) {
                return list ? mv_pred_l1(shape, w, first, mb, slice)
                            : mv_pred_l0(shape, w, first, mb, slice);
            },
            best);
        if (best[0].ref < 0 || best[1].ref < 0) return ME_NO_CANDIDATE;
        alignas(16) uint8_t p0[256], p1[256], avg[256];
        fetch_lists(recs, slice, j, best, 4 * (mb->pos_x + ox), 4 * (mb->pos_y + oy), p0 + at,
                    p1 + at);
        combine_area(slice, best[0].ref, best[1].ref, p0, p1, avg, at, shape == 1 ? 16 : 8,
                     shape == 1 ? 8 : 16);
        const int32_t costs[3] = {
            half_cost(ctx, src + at, p0 + at, shape) + best[0].side,
            half_cost(ctx, src + at, p1 + at, shape) + best[1].side,
            half_cost(ctx, src + at, avg + at, shape) + best[0].side + best[1].side + lambda,
        };
        int use = 1;
        for (int u = 2; u <= 3; ++u)
            if (costs[u - 1] < costs[use - 1]) use = u;
        total += costs[use - 1];
        if (both) {
            // The partition with both lists, into `both` by way of the record.
            set_partition(mb, shape, part, 3, best);
            b_motion m;
            b_motion_save(mb, &m);
            if (part == 0) *both = m;
            copy_partition(both, m, shape, part);
        }
        // The second partition's predictors read the first one's choice.
        set_partition(mb, shape, part, use, best);
    }
    if (both) {
        both->mb_class = 0;
        both->part_shape = static_cast<uint8_t>(shape);
        both->direct = 0;
    }
    mb->mb_class = 0;
    mb->part_shape = static_cast<uint8_t>(shape);
    mb->direct = 0;
    return total + kTwoPartitionBits * lambda;
}

// B_8x8: per 8x8 block the best of its direct motion (from `direct`, whose
// prediction is in direct_pred), list 0, list 1 and both. The cost, with the
// choice left in mb.
// A null direct_pred: the direct motion cannot be formed, and no block takes it.
int32_t search_8x8(mb_info* mb, slice_context* slice, mb_analysis_ctx* ctx, const b_motion& direct,
                   const uint8_t* direct_pred, const packed_mv* seeds, int32_t lambda) {
    me_set* me = ctx->me;
    // Field macroblocks search their field's bank.
    me_search_record(*recs)[SHAPE_COUNT] = me ? me->banks[ctx->me_bank] : nullptr;
    const uint8_t* src = slice->mb_src_buf;
    // Blocks not yet decided hold the direct motion; no predictor reads them.
    b_motion_load(mb, direct);
    mb->mb_class = 1;
    mb->part_shape = 3;
    mb->direct = 0;
    std::memset(mb->sub_shape, 0, 4);
    std::memset(mb->direct_8x8, 1, 4);
    const mb_info* nbs[6];
    mv_pred_nb_mbs(mb, slice, nbs);
    static constexpr int kFirst[4] = {0, 2, 8, 10};
    int32_t total = 0;
    for (int k = 0; k < 4; ++k) {
        const int first = kFirst[k], ox = 8 * (k & 1), oy = 8 * (k >> 1);
        const int at = ox + 16 * oy;
        const int level = k == 3 ? 1 : 0;
        mb->direct_8x8[k] = 0;
        list_best best[2];
        search_lists(
            mb, slice, recs, {SHAPE_8x8, k, 0, 1 << k, level}, seeds, nullptr,
            ctx->coder->ref_penalty,
            [&](int list) {
                return list ? mv_pred_median_l1(first, 2, k, mb, nbs, slice)
                            : mv_pred_median_l0(first, 2, k, mb, nbs, slice);
            },
            best);
        if (best[0].ref < 0 || best[1].ref < 0) return ME_NO_CANDIDATE;
        alignas(16) uint8_t p0[128], p1[128], avg[128];
        fetch_lists(recs, slice, SHAPE_8x8, best, 4 * (mb->pos_x + ox), 4 * (mb->pos_y + oy), p0,
                    p1);
        combine_area(slice, best[0].ref, best[1].ref, p0, p1, avg, 0, 8, 8);
        // Costs: direct, list 0, list 1, both; sub_mb_type bits beside them.
        const int32_t costs[4] = {
            direct_pred ? ctx->kernel8(src + at, 16, direct_pred + at, 16) + lambda
                        : ME_NO_CANDIDATE,
            ctx->kernel8(src + at, 16, p0, 16) + best[0].side + 3 * lambda,
            ctx->kernel8(src + at, 16, p1, 16) + best[1].side + 3 * lambda,
            ctx->kernel8(src + at, 16, avg, 16) + best[0].side + best[1].side + 5 * lambda,
        };
        int use = 0;
        for (int u = 1; u < 4; ++u)
            if (costs[u] < costs[use]) use = u;
        total += costs[use];
        const int blocks[4] = {first, first + 1, first + 4, first + 5};
        if (use == 0) {
            mb->direct_8x8[k] = 1;
            mb->ref_idx_l0[k] = direct.ref[0][k];
            mb->ref_idx_l1[k] = direct.ref[1][k];
            for (int b : blocks) {
                mb->mv_l0[b] = direct.mv[0][b];
                mb->mv_l1[b] = direct.mv[1][b];
            }
            mb->sub_shape[k] = direct.sub_shape[k];
            continue;
        }
        mb->ref_idx_l0[k] = static_cast<int8_t>((use & 1) ? best[0].ref : -1);
        mb->ref_idx_l1[k] = static_cast<int8_t>((use & 2) ? best[1].ref : -1);
        for (int b : blocks) {
            mb->mv_l0[b] = (use & 1) ? best[0].mv : 0;
            mb->mv_l1[b] = (use & 2) ? best[1].mv : 0;
        }
    }
    return total + kEightByEightBits * lambda;
}

// The candidate `k` kept for the rate-distortion decision, when it runs.
void keep_candidate(mb_analysis_ctx* ctx, int k, const mb_info* mb, int32_t cost) {
    if (!ctx->rd_b_shapes || cost >= ME_NO_CANDIDATE) return;
    b_shape_candidate& c = ctx->rd_b_shapes[k];
    c.valid = 1;
    c.cost = cost;
    b_motion_save(mb, &c.motion);
}

}  // namespace

void b_motion_save(const mb_info* mb, b_motion* m) {
    m->mb_class = mb->mb_class;
    m->part_shape = mb->part_shape;
    m->direct = mb->direct;
    std::memcpy(m->sub_shape, mb->sub_shape, 4);
    std::memcpy(m->direct_8x8, mb->direct_8x8, 4);
    std::memcpy(m->ref[0], mb->ref_idx_l0, 4);
    std::memcpy(m->ref[1], mb->ref_idx_l1, 4);
    std::memcpy(m->mv[0], mb->mv_l0, MB_VECTORS_BYTES);
    std::memcpy(m->mv[1], mb->mv_l1, MB_VECTORS_BYTES);
}

void b_motion_load(mb_info* mb, const b_motion& m) {
    mb->mb_class = m.mb_class;
    mb->part_shape = m.part_shape;
    mb->direct = m.direct;
    std::memcpy(mb->sub_shape, m.sub_shape, 4);
    std::memcpy(mb->direct_8x8, m.direct_8x8, 4);
    std::memcpy(mb->ref_idx_l0, m.ref[0], 4);
    std::memcpy(mb->ref_idx_l1, m.ref[1], 4);
    std::memcpy(mb->mv_l0, m.mv[0], MB_VECTORS_BYTES);
    std::memcpy(mb->mv_l1, m.mv[1], MB_VECTORS_BYTES);
}

int mb_derive_direct(mb_info* mb, slice_context* slice) {
    direct_colocated_mb(mb, slice);
    int ok = 1;
    direct_mv_16x16(mb, slice, &ok);
    mb->direct = 1;
    return ok;
}

int32_t mb_direct_cost(slice_context* slice, mb_analysis_ctx* ctx, int32_t lambda) {
    mb_info* mb = slice->cur_mb;
    if (!mb_derive_direct(mb, slice)) {
        // A decoder cannot form this prediction: neither B_Skip nor any
        // direct block may be coded.
        mb->direct = 0;
        return ME_NO_CANDIDATE;
    }
    (slice->wp_active ? weighted_mc_table : mc_partition_table)[mb->part_shape & 3](mb, slice);
    return ctx->kernel16(slice->mb_src_buf, 16, slice->pred_buf, 16) + kDirectBits * lambda;
}

int32_t mb_analyse_b(slice_context* slice, mb_analysis_ctx* ctx) {
    me_seed_best16_mv(ctx->coder, slice->num_ref_l0, slice->num_ref_l1, 0, 0);
    return mb_analyse_b_seeded(slice, ctx);
}

int32_t mb_analyse_b_seeded(slice_context* slice, mb_analysis_ctx* ctx) {
    mb_info* mb = slice->cur_mb;
    mb->skip = 0;
    mb->intra = 0;
    std::memset(mb->direct_8x8, 0, 4);
    const uint8_t* src = slice->mb_src_buf;
    const int32_t lambda = mb_mode_lambda(mb->mb_qp);

    int32_t best = mb_direct_cost(slice, ctx, lambda);
    const bool direct_ok = best < ME_NO_CANDIDATE;
    b_motion chosen;
    b_motion_save(mb, &chosen);
    keep_candidate(ctx, B_CAND_DIRECT, mb, best);
    const b_motion direct = chosen;
    alignas(16) uint8_t direct_pred[256];
    std::memcpy(direct_pred, slice->pred_buf, sizeof direct_pred);

    me_set* me = ctx->me;
    // Field macroblocks search their field's bank.
    me_search_record(*recs)[SHAPE_COUNT] = me ? me->banks[ctx->me_bank] : nullptr;
    const int x = mb->pos_x, y = mb->pos_y;
    if (me && slice->num_ref_l0 > 0 && slice->num_ref_l1 > 0 &&
        begin_records(recs, slice, SHAPE_16x16, x, y)) {
        // The 16x16 searches start from the vectors the decision seeded and
        // leave theirs there, to seed the partition searches.
        enc_mb_coder* coder = ctx->coder;
        me_ref_penalties_for(coder, slice->num_ref_l0, slice->num_ref_l1, mb->mb_qp);
        packed_mv* seeds = coder->best16_mv;
        list_best best16[2];
        search_lists(
            mb, slice, recs, {SHAPE_16x16, 0, 0, 15, 0}, seeds, seeds, coder->ref_penalty,
            [&](int list) {
                return list ? mv_pred_l1(0, 4, 1, mb, slice) : mv_pred_l0(0, 4, 1, mb, slice);
            },
            best16);
        if (best16[0].ref >= 0 && best16[1].ref >= 0) {
            alignas(16) uint8_t p0[256], p1[256], avg[256];
            fetch_lists(recs, slice, SHAPE_16x16, best16, 4 * x, 4 * y, p0, p1);
            combine_area(slice, best16[0].ref, best16[1].ref, p0, p1, avg, 0, 16, 16);
            const int32_t costs[3] = {
                ctx->kernel16(src, 16, p0, 16) + best16[0].side + kOneListBits * lambda,
                ctx->kernel16(src, 16, p1, 16) + best16[1].side + kOneListBits * lambda,
                ctx->kernel16(src, 16, avg, 16) + best16[0].side + best16[1].side +
                    kBiBits * lambda,
            };
            for (int use = 1; use <= 3; ++use) {
                if (ctx->rd_b_shapes) {
                    set_16x16(mb, use, best16[0].ref, best16[1].ref, best16[0].mv, best16[1].mv);
                    keep_candidate(ctx, B_CAND_L0 + use - 1, mb, costs[use - 1]);
                }
                if (costs[use - 1] >= best) continue;
                best = costs[use - 1];
                set_16x16(mb, use, best16[0].ref, best16[1].ref, best16[0].mv, best16[1].mv);
                b_motion_save(mb, &chosen);
            }
        }
        for (int shape = 1; shape <= 2; ++shape) {
            if (!begin_records(recs, slice, shape == 1 ? SHAPE_16x8 : SHAPE_8x16, x, y)) continue;
            b_motion* both = ctx->rd_b_shapes
                                 ? &ctx->rd_b_shapes[shape == 1 ? B_CAND_16x8 : B_CAND_8x16].both
                                 : nullptr;
            const int32_t cost = search_two_partitions(mb, slice, ctx, shape, seeds, lambda, both);
            keep_candidate(ctx, shape == 1 ? B_CAND_16x8 : B_CAND_8x16, mb, cost);
            if (cost < best) {
                best = cost;
                b_motion_save(mb, &chosen);
            }
        }
        if (begin_records(recs, slice, SHAPE_8x8, x, y)) {
            const int32_t cost = search_8x8(mb, slice, ctx, direct,
                                            direct_ok ? direct_pred : nullptr, seeds, lambda);
            keep_candidate(ctx, B_CAND_8x8, mb, cost);
            if (cost < best) {
                best = cost;
                b_motion_save(mb, &chosen);
            }
        }
    }
    b_motion_load(mb, chosen);
    // The rate-distortion decision trial-codes intra itself.
    if (ctx->rd_b_shapes) return best;

    // Intra: the intra analysis overwrites the motion, which comes back
    // when inter stays cheaper.
    ctx->saved_inter_cost = best;
    const int32_t intra = mb_analyse_intra(slice, ctx);
    // Intra also stands in when no inter candidate can be coded.
    if (intra < ME_NO_CANDIDATE &&
        (best >= ME_NO_CANDIDATE || intra + kIntraBits * lambda < best)) {
        mb->intra = 1;
        mb->direct = 0;
        std::memset(mb->direct_8x8, 0, 4);
        return intra;
    }
    mb->coded_bits = 0;
    mb->intra = 0;
    b_motion_load(mb, chosen);
    return best;
}

void wp_set_inverse_weights(const slice_context* slice, mb_analysis_ctx* ctx, int nrefs) {
    ctx->weighted_slots = 0;
    if (!slice->wp_active || !ctx->me) return;
    const pred_weight_record& wp = slice->wp;
    const int d = wp.luma_log2_weight_denom;
    ctx->inverse_denom = d;
    for (int r = 0; r < std::min(nrefs, int(ME_MAX_REFS)); ++r) {
        const bool b = slice->slice_type == 2 && r >= slice->num_ref_l0;
        const int j = b ? r - slice->num_ref_l0 : r;
        if (j >= CODEC_MAX_REFS) continue;
        const uint8_t flag = b ? wp.luma_weight_l1_flag[j] : wp.luma_weight_l0_flag[j];
        const int w = b ? wp.weight_l1[j][0] : wp.weight_l0[j][0];
        const int o = b ? wp.offset_l1[j][0] : wp.offset_l0[j][0];
        if (!flag || w == 0) continue;
        ctx->inverse_weight[r] = static_cast<int16_t>(((1 << (2 * d)) + (w >> 1)) / w);
        ctx->inverse_offset[r] = static_cast<int16_t>(-(o * (1 << d) + (w >> 1)) / w);
        ctx->weighted_slots |= uint64_t{1} << r;
        for (int k = 0; k < SHAPE_COUNT; ++k)
            ctx->me->banks[0][r][k].source = ctx->weighted_source[r];
    }
}

void mb_weight_sources(const slice_context* slice, mb_analysis_ctx* ctx) {
    if (!ctx->weighted_slots || !slice->wp_active) return;
    const int d = ctx->inverse_denom;
    const int round = d >= 1 ? 1 << (d - 1) : 0;
    const uint8_t* src = slice->mb_src_buf;
    for (int r = 0; r < ME_MAX_REFS; ++r) {
        if (!(ctx->weighted_slots >> r & 1)) continue;
        const int w = ctx->inverse_weight[r], o = ctx->inverse_offset[r];
        uint8_t* out = ctx->weighted_source[r];
        for (int i = 0; i < 256; ++i)
            out[i] = static_cast<uint8_t>(std::clamp(((src[i] * w + round) >> d) + o, 0, 255));
    }
}

}  // namespace vcodec
