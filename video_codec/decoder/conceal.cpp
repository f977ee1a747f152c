// Concealment from history: lost macroblocks take the content of the picture
// completed last, or are rebuilt from their surroundings where there is none.
#include "video_codec/decoder/conceal.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "video_codec/decoder/dec_state.h"

namespace vcodec {

int copy_mb_rect(codec_picture* dst, const codec_picture* src, int x0, int y0, int x1, int y1) {
    if (src == dst || src == nullptr || dst == nullptr || y0 > y1 || x0 > x1) return 0;
    if (x0 < 0 || y0 < 0 || x0 % 2 != 0 || y0 % 2 != 0 ||
        x1 + 16 > std::min(dst->width, src->width) || y1 + 16 > std::min(dst->height, src->height))
        return 0;
    const size_t luma_w = static_cast<size_t>(x1 + 16 - x0);
    for (int r = y0; r < y1 + 16; ++r)
        std::memcpy(dst->y + r * dst->luma_stride + x0, src->y + r * src->luma_stride + x0, luma_w);
    for (int r = y0 / 2; r < (y1 + 16) / 2; ++r) {
        std::memcpy(dst->u + r * dst->chroma_stride + x0 / 2,
                    src->u + r * src->chroma_stride + x0 / 2, luma_w / 2);
        std::memcpy(dst->v + r * dst->chroma_stride + x0 / 2,
                    src->v + r * src->chroma_stride + x0 / 2, luma_w / 2);
    }
    return 1;
}

namespace {

// Copies the raster run start .. end (addresses): the partial first row, the
// full rows between as one rectangle, then the last row.
int copy_mb_run(const conceal_state* state, codec_picture* dst, const codec_picture* src, int start,
                int end) {
    if (src == dst || src == nullptr || end < start) return 0;
    const int cols = state->mb_cols;
    int sx = start % cols, sy = start / cols;
    const int ex = end % cols, ey = end / cols;
    if (sy == ey) return copy_mb_rect(dst, src, 16 * sx, 16 * sy, 16 * ex, 16 * sy);
    if (sx != 0) {
        copy_mb_rect(dst, src, 16 * sx, 16 * sy, 16 * (cols - 1), 16 * sy);
        ++sy;
    }
    const int full_end = ex == cols - 1 ? ey : ey - 1;
    if (full_end >= sy) copy_mb_rect(dst, src, 0, 16 * sy, 16 * (cols - 1), 16 * full_end);
    if (ex != cols - 1) copy_mb_rect(dst, src, 0, 16 * ey, 16 * ex, 16 * ey);
    return 1;
}

}  // namespace

void mark_as_concealed(mb_info* mb, int qp, bool intra, packed_mv mv) {
    mb->intra = intra ? 1 : 0;
    mb->mb_class = intra ? 2 : 0;
    mb->part_shape = 0;
    mb->skip = intra ? 0 : 1;
    mb->cbp = 0;
    mb->coded_bits = 0;
    mb->transform_8x8 = 0;
    mb->mb_qp = static_cast<uint8_t>(qp);
    std::memset(mb->sub_shape, 0, sizeof mb->sub_shape);
    std::memset(mb->ref_idx_l0, intra ? -1 : 0, sizeof mb->ref_idx_l0);
    std::memset(mb->ref_idx_l1, -1, sizeof mb->ref_idx_l1);
    std::fill(mb->mv_l0, mb->mv_l0 + 16, intra ? 0 : mv);
    std::memset(mb->mv_l1, 0, MB_VECTORS_BYTES);
}

void fill_slice_numbers(mb_info* mbs, int count) {
    if (count > 0 && mbs[0].slice_num < 0) mbs[0].slice_num = 0;
    for (int i = 1; i < count; ++i)
        if (mbs[i].slice_num < 0) mbs[i].slice_num = mbs[i - 1].slice_num;
}

bool error_resilient_stream(const encoder_info& info) {
    return info.present && info.er_enable &&
           (info.er_flag || info.er_region_height > 0 || info.er_region_width > 0);
}

void conceal_region(conceal_state* state, codec_picture* pic, int first_mb, int last_mb, bool near,
                    bool far, bool move, bool count) {
    if (pic == nullptr || last_mb < first_mb) return;
    const int cols = state->mb_cols;
    if (first_mb == last_mb) {
        const int x = first_mb % cols, y = first_mb / cols;
        codec_picture*& e = state->entry(x, y);
        if (e != nullptr) {
            copy_mb_rect(pic, e, 16 * x, 16 * y, 16 * x, 16 * y);
            if (move) e = pic;
        } else {
            conceal_rect(state, pic, 16 * x, 16 * y, 16, 16, near, near, far, far);
            if (count) e = pic;
        }
        return;
    }
    int without_content = 0;
    for (int run = first_mb; run <= last_mb;) {
        codec_picture* src = state->good_map[static_cast<size_t>(run)];
        int end = run;
        while (end + 1 <= last_mb && state->good_map[static_cast<size_t>(end + 1)] == src) ++end;
        if (src == nullptr) {
            without_content += end - run + 1;
        } else {
            copy_mb_run(state, pic, src, run, end);
            if (move)
                for (int i = run; i <= end; ++i) state->good_map[static_cast<size_t>(i)] = pic;
        }
        run = end + 1;
    }
    if (without_content == 0) return;
    const int x0 = 16 * (first_mb % cols), y0 = 16 * (first_mb / cols);
    const int x1 = 16 * (last_mb % cols), y1 = 16 * (last_mb / cols);
    const bool one_row = y0 == y1;
    const int band_x = one_row ? x0 : 0;
    const int band_end = one_row ? x1 + 16 : 16 * cols;
    const int rows_end = y1 + 16;
    int x = band_x, y = y0;
    bool first_call = true;
    while (y < rows_end && x < band_end) {
        int out_x = band_end, out_y = rows_end;
        const bool left = (one_row && near) || x > band_x;
        conceal_band(state, pic, x, y, band_end - x, rows_end - y, &out_x, &out_y, left,
                     first_call ? near : true, one_row && far, far);
        // Each pass conceals at least the topmost remaining run, so y grows.
        if (out_y <= y) break;
        x = out_x;
        y = out_y;
        first_call = false;
    }
}

int conceal_picture_from_history(conceal_state* state, codec_picture* pic, mb_info* mbs,
                                 const codec_picture* source, int qp) {
    const int n = state->mb_cols * state->mb_rows;
    int lost = 0;
    for (int i = 0; i < n; ++i) {
        if (mbs[i].slice_num >= 0) {
            state->good_map[static_cast<size_t>(i)] = pic;
        } else {
            state->good_map[static_cast<size_t>(i)] = const_cast<codec_picture*>(source);
            ++lost;
        }
    }
    int regions = 0;
    if (lost > 0) {
        int first = -1, last = -1;
        for (int i = 0; i <= n; ++i) {
            const bool is_lost = i < n && mbs[i].slice_num < 0;
            if (i < n && !is_lost) continue;
            if (first >= 0 && (i == n || i - last > state->mb_cols)) {
                conceal_region(state, pic, first, last, true, true, true, true);
                ++regions;
                first = -1;
            }
            if (i == n) break;
            mark_as_concealed(&mbs[i], qp, true);
            if (first < 0) first = i;
            last = i;
        }
    }
    fill_slice_numbers(mbs, n);
    return regions;
}

namespace {

// The state for pictures of pic's size (made anew after a size change), or
// null when it cannot be allocated.
conceal_state* state_for(codec_context* codec, const codec_picture* pic) {
    dec_state* dec = codec->dec;
    conceal_state* state = dec->concealment;
    if (state != nullptr && state->mb_cols == pic->width / 16 && state->mb_rows == pic->height / 16)
        return state;
    conceal_state_free(codec);
    state = new (std::nothrow) conceal_state;
    if (state == nullptr) return nullptr;
    try {
        conceal_state_init(state, pic->width, pic->height);
    } catch (const std::bad_alloc&) {
        delete state;
        return nullptr;
    }
    dec->concealment = state;
    return state;
}

// Field pictures and frames of field-capable streams keep the simple
// concealment.
bool frame_only_picture(const codec_context* codec, const codec_picture* pic) {
    const sps_record* sps = codec->active_sps;
    return sps != nullptr && sps->frame_mbs_only_flag && codec->dpb.structure == 0 &&
           pic != nullptr && pic->frame == nullptr;
}

}  // namespace

bool conceal_open_picture(codec_context* codec) {
    slice_context* s = &codec->slice;
    codec_picture* pic = codec->dpb.current;
    if (!frame_only_picture(codec, pic) || s->mb_array == nullptr || pic->width != s->pic_width ||
        pic->height != s->pic_height)
        return false;
    conceal_state* state = state_for(codec, pic);
    if (state == nullptr) return false;
    // The source must still be a distinct picture of the same size in the
    // store; a recycled buffer holds no earlier content.
    const codec_picture* source = state->last_picture;
    if (source != nullptr &&
        (source == pic || source->width != pic->width || source->height != pic->height ||
         picture_pool_index(&codec->dpb, source) < 0))
        source = nullptr;
    mb_info* mbs = s->mb_array;
    const int n = state->mb_cols * state->mb_rows;
    // Decoded positions now hold this picture's content, lost ones still the
    // source's (or none before the first completed picture).
    for (int i = 0; i < n; ++i)
        state->good_map[static_cast<size_t>(i)] =
            mbs[i].slice_num >= 0 ? pic : const_cast<codec_picture*>(source);
    const pps_record* pps = codec->active_pps;
    if (pps != nullptr && pps->num_slice_groups > 1 && pps->slice_group_map_type == 1 &&
        conceal_dispersed(state, pic, mbs, source, s->slice_type == 0, s->qp) == 0) {
        fill_slice_numbers(mbs, n);
        return true;
    }
    // A reference P picture of a stream that does not announce error
    // resilience is concealed by motion; the rest by copying.
    const bool by_motion = source != nullptr && s->slice_type == 1 && pic->ref_marking != 0 &&
                           !error_resilient_stream(codec->dec->enc_info);
    if (by_motion) {
        conceal_p_picture(state, pic, mbs, source, s->qp);
        fill_slice_numbers(mbs, n);
    } else {
        conceal_picture_from_history(state, pic, mbs, source, s->qp);
    }
    return true;
}

void conceal_note_picture_done(codec_context* codec, codec_picture* pic) {
    if (!frame_only_picture(codec, pic)) {
        if (codec->dec->concealment != nullptr) codec->dec->concealment->last_picture = nullptr;
        return;
    }
    conceal_state* state = state_for(codec, pic);
    if (state != nullptr) state->last_picture = pic;
}

void conceal_state_free(codec_context* codec) {
    delete codec->dec->concealment;
    codec->dec->concealment = nullptr;
}

}  // namespace vcodec
