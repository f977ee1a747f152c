#include "video_codec/encoder/mb_pair_decision.h"

#include <algorithm>
#include <cstring>

#include "video_codec/common/predict/mbaff_nb.h"
#include "video_codec/encoder/mb_analysis.h"
#include "video_codec/encoder/motion_search.h"

namespace vcodec {

namespace {

constexpr int32_t kPretestMargin = 64;

bool rd_on(const slice_context* slice, const mb_analysis_ctx* ctx) {
    switch (slice->slice_type) {
        case 0:
            return ctx->rd_level_i > 0;
        case 1:
            return ctx->rd_level_p > 0;
        default:
            return ctx->rd_level_b > 0;
    }
}

int32_t decide(slice_context* slice, mb_analysis_ctx* ctx, int* list_mode, uint32_t hc_flags,
               int px, int pr, const mbaff_pair_analyses& a, bool intra) {
    int32_t field_cost[2] = {PAIR_NOT_ANALYSED, PAIR_NOT_ANALYSED};
    int32_t frame_cost[2] = {PAIR_NOT_ANALYSED, PAIR_NOT_ANALYSED};
    const int32_t* const offsets = slice->blk_offset;
    const bool intra_slice = slice->slice_type == 0;
    if (intra_slice != intra) return PAIR_NOT_ANALYSED;

    int frame_likely = 1, field_likely = 1;
    if (!(hc_flags & PAIR_ANALYSE_BOTH)) {
        const codec_picture* frame = slice->cur_pic;
        const int32_t s = frame->luma_stride;
        const uint8_t* p = frame->y + int64_t(32) * pr * s + 16 * px;
        mbaff_field_pretest(p, s, mbaff_pair_line_below(slice, ctx, px, pr), a.sad16, &frame_likely,
                            &field_likely);
    }
    // The field analysis runs first: the lists end in the form of the last
    // structure analysed. A structure analysed alone wins whatever it costs,
    // so a caller without an analysis for that case leaves its costs to the
    // coding (the pair's cost slots then stay 0).
    const bool both = field_likely && frame_likely;
    auto analyse = [&](int field, int32_t* cost) {
        if (a.analyse)
            a.analyse(a.user, slice, ctx, list_mode, hc_flags, field, &cost[0], &cost[1]);
        else if (!both)
            cost[0] = cost[1] = 0;
    };
    if (field_likely) analyse(1, field_cost);
    if (frame_likely) analyse(0, frame_cost);
    if (!intra && field_likely != frame_likely && a.sync_other)
        a.sync_other(a.user, slice, ctx, 16 * px, field_likely ? 32 * pr : 16 * pr, field_likely);
    if (rd_on(slice, ctx)) slice->blk_offset = offsets;

    // Equal totals keep the pair in frame form. The sums fit: each cost is
    // at most PAIR_NOT_ANALYSED or a macroblock's bounded cost.
    const int64_t field_total = int64_t(field_cost[0]) + field_cost[1];
    const int64_t frame_total = int64_t(frame_cost[0]) + frame_cost[1];
    const int field = field_total < frame_total ? 1 : 0;
    const mbaff_pair_records r = mbaff_pair_records_of(slice, px, pr);
    for (mb_info* mb : {r.frame[0], r.frame[1], r.field[0], r.field[1]})
        if (mb) mb->field_mb = static_cast<uint8_t>(field);
    const int32_t* win = field ? field_cost : frame_cost;
    if (ctx->me) {
        ctx->me->pair_cost[0] = win[0];
        ctx->me->pair_cost[1] = win[1];
    }
    return win[0] + win[1];
}

}  // namespace

int mbaff_field_pretest(const uint8_t* p, int32_t stride, const uint8_t* below, pixel_cost_fn sad16,
                        int* frame_likely, int* field_likely) {
    const int32_t c = sad16(p, 2 * stride, p + stride, 2 * stride);
    int32_t d;
    if (below && below == p + int64_t(32) * stride) {
        d = sad16(p, 2 * stride, p + 2 * stride, 2 * stride);
    } else {
        // The line below lies elsewhere, or below the picture, where the
        // pair's last line stands in for it.
        alignas(16) uint8_t next[16 * 16];
        for (int k = 0; k < 15; ++k) std::memcpy(next + 16 * k, p + (2 * k + 2) * stride, 16);
        std::memcpy(next + 16 * 15, below ? below : p + 31 * stride, 16);
        d = sad16(p, 2 * stride, next, 16);
    }
    // Field-likely as soon as the lines of one field are more alike than the
    // two fields: moving content codes better in fields well before the
    // fields differ by half as much again, and the margin (a quarter level
    // per sample) keeps flat noisy pairs, where both forms cost alike, in
    // frame form.
    const int field = d < c - kPretestMargin ? 1 : 0;
    *field_likely = field;
    *frame_likely = 1 - field;
    return *frame_likely;
}

const uint8_t* mbaff_pair_line_below(const slice_context* slice, const mb_analysis_ctx* ctx, int px,
                                     int pr) {
    if (32 * (pr + 1) >= slice->frame_height) return nullptr;
    const int32_t below = (pr + 1) * (slice->pic_width >> 4) + px;
    if (ctx->run_edge_line && below >= ctx->run_edge_pair) return ctx->run_edge_line + 16 * px;
    const codec_picture* frame = slice->cur_pic;
    return frame->y + int64_t(32) * (pr + 1) * frame->luma_stride + 16 * px;
}

mbaff_pair_records mbaff_pair_records_of(const slice_context* slice, int px, int pr) {
    mbaff_pair_records r{};
    for (int i = 0; i < 2; ++i) {
        r.frame[i] = mbaff_record(slice, px, pr, i, 0);
        const mb_info* arr = i ? slice->mb_array_bottom_field : slice->mb_array_top_field;
        r.field[i] = arr ? mbaff_record(slice, px, pr, i, 1) : nullptr;
    }
    return r;
}

int32_t mbaff_pair_decide_i(slice_context* slice, mb_analysis_ctx* ctx, int* list_mode,
                            uint32_t hc_flags, int px, int pr, const mbaff_pair_analyses& a) {
    return decide(slice, ctx, list_mode, hc_flags, px, pr, a, true);
}

int32_t mbaff_pair_decide_p(slice_context* slice, mb_analysis_ctx* ctx, int* list_mode,
                            uint32_t hc_flags, int px, int pr, const mbaff_pair_analyses& a) {
    return decide(slice, ctx, list_mode, hc_flags, px, pr, a, false);
}

int32_t mbaff_pair_decide_b(slice_context* slice, mb_analysis_ctx* ctx, int* list_mode,
                            uint32_t hc_flags, int px, int pr, const mbaff_pair_analyses& a) {
    return decide(slice, ctx, list_mode, hc_flags, px, pr, a, false);
}

void me_pair_sync_other_structure(slice_context* slice, mb_analysis_ctx* ctx, int x, int y,
                                  int field_analysed) {
    me_set* me = ctx->me;
    if (!me) return;
    // Counts in the other structure's form: a frame reference is two fields.
    auto other = [&](int n) { return field_analysed ? n / 2 : 2 * n; };
    const int n0 = other(slice->num_ref_l0);
    const int n1 = slice->slice_type == 2 ? other(slice->num_ref_l1) : 0;
    const int total = std::min(n0 + n1, static_cast<int>(ME_MAX_REFS));
    for (int r = 0; r < total; ++r) {
        const packed_mv* v = &me->pair_mv[r < n0 ? 0 : 2];
        if (field_analysed) {
            me_fill_mb_vectors_pair(me->banks[0][r], x, y, v[0]);
            me_fill_mb_vectors_pair(me->banks[0][r], x, y + 16, v[1]);
        } else {
            me_fill_mb_vectors(me->banks[1][r], x, y, v[0]);
            me_fill_mb_vectors(me->banks[2][r], x, y, v[1]);
        }
    }
}

}  // namespace vcodec
