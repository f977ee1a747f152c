#include "video_codec/encoder/weight_estimate.h"

#include <algorithm>

#include "video_codec/common/predict/weighted.h"

namespace vcodec {

namespace {

// Mean and deviation of one plane, both in 1/1024 sample units; false for a
// flat plane (the values are then not changed).
bool plane_stats(const uint8_t* data, int32_t stride, int32_t w, int32_t h, int32_t* mean,
                 int32_t* deviation) {
    // 64-bit sums: past 1080p the squares no longer fit in 32 bits.
    uint64_t sum = 0, squares = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
        uint32_t row_sum = 0, row_squares = 0;
        for (int32_t x = 0; x < w; ++x) {
            row_sum += row[x];
            row_squares += uint32_t(row[x]) * row[x];
        }
        sum += row_sum;
        squares += (row_squares + 16) >> 5;
    }
    const uint64_t n = uint64_t(w) * uint64_t(h);
    const uint64_t e = n >> 5;
    if (n == 0 || e == 0) return false;
    const uint64_t m = sum / n;
    const uint64_t mf = ((sum - m * n) * 1024) / n;
    const uint64_t mean_1024 = m * 1024 + mf;
    const uint64_t mean_square = (squares / e) * 1024 + ((squares - (squares / e) * e) * 1024) / e;
    const uint64_t mean_32 = (mean_1024 + 16) >> 5;
    const uint64_t square_of_mean = mean_32 * mean_32;
    if (mean_square <= square_of_mean) return false;
    const int32_t variance = static_cast<int32_t>(mean_square - square_of_mean) * 4;
    // Square root by Newton steps from a rough start.
    int32_t x = ((variance / 1024) + 1024) >> 1;
    for (int i = 0; i < 7; ++i)
        x = static_cast<int32_t>(static_cast<uint32_t>(x + variance / x) >> 1);
    *mean = static_cast<int32_t>(mean_1024);
    *deviation = x * 16;
    return true;
}

// One component's weight and offset at denominator `denom`; false when the
// pair is not worth sending (the identity, or out of range).
bool component_weight(int32_t mc, int32_t dc, int32_t mr, int32_t dr, int denom, int luma_denom,
                      int32_t* weight, int32_t* offset) {
    if (dr == 0) return false;
    const int32_t w = ((dr >> 1) + (dc << denom)) / dr;
    const int32_t o = (mc - ((w * mr) >> denom)) >> 10;
    if (w == 0 || (w == (1 << luma_denom) && o == 0)) return false;
    if (w < -128 || w > 127 || o < -128 || o > 127) return false;
    *weight = w;
    *offset = o;
    return true;
}

// Estimates index `i` into list `list` entry `j`; in list 1 of a B slice the
// pair's weights must also stay within the bi-prediction limit.
bool estimate(const enc_picture_stats& cur, const enc_picture_stats& ref, slice_context* slice,
              int list, int j) {
    if (j < 0 || j >= CODEC_MAX_REFS) return false;
    pred_weight_record& wp = slice->wp;
    bool any = false;
    for (int c = 0; c < 3; ++c) {
        const int denom = c == 0 ? wp.luma_log2_weight_denom : wp.chroma_log2_weight_denom;
        int32_t w = 0, o = 0;
        if (!component_weight(cur.mean[c], cur.deviation[c], ref.mean[c], ref.deviation[c], denom,
                              wp.luma_log2_weight_denom, &w, &o))
            continue;
        if (list == 1) {
            const int32_t sum = wp.weight_l0[j][c] + w;
            const int32_t top = wp.luma_log2_weight_denom == 7 ? 127 : 128;
            if (sum < -127 || sum > top) continue;
        }
        int16_t(*weights)[3] = list == 0 ? wp.weight_l0 : wp.weight_l1;
        int16_t(*offsets)[3] = list == 0 ? wp.offset_l0 : wp.offset_l1;
        weights[j][c] = static_cast<int16_t>(w);
        offsets[j][c] = static_cast<int16_t>(o);
        uint8_t* flags = c == 0 ? (list == 0 ? wp.luma_weight_l0_flag : wp.luma_weight_l1_flag)
                                : (list == 0 ? wp.chroma_weight_l0_flag : wp.chroma_weight_l1_flag);
        flags[j] = 1;
        any = true;
    }
    return any;
}

}  // namespace

void picture_compute_stats(const codec_picture* pic, enc_picture_stats* stats) {
    if (stats->valid) return;
    const int32_t w = pic->width, h = pic->height;
    plane_stats(pic->y, pic->luma_stride, w, h, &stats->mean[0], &stats->deviation[0]);
    plane_stats(pic->u, pic->chroma_stride, w / 2, h / 2, &stats->mean[1], &stats->deviation[1]);
    plane_stats(pic->v, pic->chroma_stride, w / 2, h / 2, &stats->mean[2], &stats->deviation[2]);
    stats->valid = 1;
}

bool wp_estimate_p(const enc_picture_stats& cur, const enc_picture_stats& ref, slice_context* slice,
                   int index) {
    return estimate(cur, ref, slice, 0, index);
}

bool wp_estimate_b(const enc_picture_stats& cur, const enc_picture_stats& ref, slice_context* slice,
                   int index) {
    if (index < slice->num_ref_l0) return estimate(cur, ref, slice, 0, index);
    return estimate(cur, ref, slice, 1, index - slice->num_ref_l0);
}

void enc_estimate_weights(codec_context* codec, slice_context* slice, codec_picture* pic,
                          enc_picture_info* info) {
    const pps_record* pps = codec->active_pps;
    const bool b = slice->slice_type == 2;
    slice->wp_active = slice->slice_type == 1 ? pps->weighted_pred_flag != 0
                       : b                    ? pps->weighted_bipred_idc == 1
                                              : false;
    if (!slice->wp_active) return;
    // Rate control says whether the picture is a fade: elsewhere the weights
    // only cost bits and searches, with no brightness change to follow.
    const enc_state* e = codec->enc;
    if (!e || !e->rc.fade_flag || !info->rc || e->rc.fade_flag(e->rc.state, info->rc) == 0) {
        slice->wp_active = 0;
        return;
    }
    picture_compute_stats(pic, &info->stats);
    const int count = slice->num_ref_l0 + (b ? slice->num_ref_l1 : 0);
    for (int i = 0; i < std::min(count, int(CODEC_MAX_REFS)); ++i) {
        // B slices: list 1 follows list 0 in the combined list.
        codec_picture* ref = slice->ref_list[0][i];
        enc_picture_info* ri = ref ? enc_info_of(codec, ref) : nullptr;
        if (!ri) continue;
        picture_compute_stats(ref, &ri->stats);
        if (b)
            wp_estimate_b(info->stats, ri->stats, slice, i);
        else
            wp_estimate_p(info->stats, ri->stats, slice, i);
    }
    init_weighted_prediction(pps, slice);
}

}  // namespace vcodec
