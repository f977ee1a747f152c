#include "video_codec/common/predict/intra_pred.h"

#include "video_codec/common/predict/mvpred.h"

namespace vcodec {

namespace {

// A field MB of an MBAFF frame next to a frame pair under constrained intra
// prediction takes rows 0-7 of its left column from the pair's top MB and
// rows 8-15 from its bottom MB, which may differ in availability.
bool left_column_split(const slice_context* slice, const mb_info* mb) {
    return slice->pps && slice->pps->constrained_intra_pred_flag && slice->mbaff_frame_flag &&
           mb->field_mb == 1 && mb->nb_a->field_mb == 0;
}

// The bottom MB of the left pair is intra (its first intra mode is not -1).
bool lower_left_intra(const slice_context* slice) {
    const mb_entropy_info* bottom = slice->left_pair_nb_ctx[1];
    return bottom && bottom->intra_modes[0] >= 0;
}

void update_lower_left(slice_context* slice, int k) {
    const mb_info* mb = slice->cur_mb;
    if (k != 8 || !mb || !left_column_split(slice, mb)) return;
    slice->nb_avail[NB_LEFT] = mb_slice_num(mb->nb_a) == mb->slice_num && lower_left_intra(slice);
}

void report(slice_context* slice, int32_t status) {
    if (status != 0) slice->error = status;
}

}  // namespace

void intra4x4_pred(uint32_t mode, slice_context* slice, const uint8_t* src, int32_t src_stride,
                   uint8_t* dst, int32_t dst_stride, int k) {
    update_lower_left(slice, k);
    const int32_t* avail = slice->nb_avail;
    const intra_sides sides{avail[nb4x4_mb_a[k]] != 0, avail[nb4x4_mb_b[k]] != 0,
                            avail[nb4x4_mb_d[k]] != 0, avail[nb4x4_mb_c[k]] != 0};
    report(slice, intra4x4_predict(mode, sides, src, src_stride, dst, dst_stride));
}

void intra8x8_pred(uint32_t mode, slice_context* slice, const uint8_t* src, int32_t src_stride,
                   uint8_t* dst, int k) {
    update_lower_left(slice, k);
    const int32_t* avail = slice->nb_avail;
    // The above-right side is that of the block's top-right 4x4 block.
    const intra_sides sides{avail[nb4x4_mb_a[k]] != 0, avail[nb4x4_mb_b[k]] != 0,
                            avail[nb4x4_mb_d[k]] != 0, avail[nb4x4_mb_c[k + 1]] != 0};
    report(slice, intra8x8_predict(mode, sides, src, src_stride, dst));
}

void intra16x16_pred(const mb_info* mb, slice_context* slice, const uint8_t* src,
                     int32_t src_stride, uint8_t* dst) {
    bool left = slice->nb_avail[NB_LEFT] != 0;
    const bool top = slice->nb_avail[NB_TOP] != 0;
    if (left_column_split(slice, mb) && mb_slice_num(mb->nb_a) == mb->slice_num &&
        !lower_left_intra(slice)) {
        left = false;
    }
    report(slice, intra16x16_predict(mb->i16_pred_mode, left, top, src, src_stride, dst));
}

void intra_chroma_pred(const mb_info* mb, slice_context* slice, const uint8_t* src,
                       int32_t src_stride, uint8_t* dst) {
    const bool upper = slice->nb_avail[NB_LEFT] != 0;
    const bool top = slice->nb_avail[NB_TOP] != 0;
    bool lower = upper;
    if (left_column_split(slice, mb) && mb_slice_num(mb->nb_a) == mb->slice_num) {
        lower = lower_left_intra(slice);
    }
    report(slice,
           intra_chroma_predict(mb->chroma_pred_mode, upper, lower, top, src, src_stride, dst));
}

}  // namespace vcodec
