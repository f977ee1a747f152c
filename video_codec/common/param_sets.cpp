// Parameter-set activation, picture order count (H.264 8.2.1), context teardown.
#include "video_codec/common/param_sets.h"

#include <cstdlib>
#include <cstring>

#include "video_codec/common/dpb.h"
#include "video_codec/common/slice_ctx.h"

namespace vcodec {

int activate_parameter_sets(codec_context* codec, slice_context* slice, int pps_id) {
    if (pps_id < 0 || pps_id >= CODEC_MAX_PPS) return CODEC_ERR_NO_PARAM_SET;
    pps_record* pps = codec->pps[pps_id];
    if (!pps) return CODEC_ERR_NO_PARAM_SET;
    if (pps->status != 0) return pps->status;
    if (pps->seq_parameter_set_id >= CODEC_MAX_SPS) return CODEC_ERR_NO_PARAM_SET;
    sps_record* sps = codec->sps[pps->seq_parameter_set_id];
    if (!sps) return CODEC_ERR_NO_PARAM_SET;
    if (sps->status != 0) return sps->status;

    if (sps != codec->active_sps || pps != codec->active_pps) {
        codec->active_sps = sps;
        codec->active_pps = pps;
        if (codec->scaling_tables_build) codec->scaling_tables_build(codec);
    }
    slice->chroma_format_idc = sps->chroma_format_idc;
    codec->dpb.width = sps->pic_width_in_mbs * 16;
    codec->dpb.height = sps->frame_height_in_mbs * 16;
    codec->dpb.max_frame_num = pow2_capped(sps->log2_max_frame_num);
    codec->mbs_per_unit = sps->pic_width_in_mbs * sps->pic_height_in_map_units;
    slice->direct_8x8_inference_flag = sps->direct_8x8_inference_flag;
    slice->mb_adaptive_frame_field_flag = sps->mb_adaptive_frame_field_flag;
    slice->sps_mbaff_flag = sps->mb_adaptive_frame_field_flag;
    return CODEC_OK;
}

sps_record* codec_store_sps(codec_context* codec, sps_record* sps) {
    sps_record** slot = &codec->sps[sps->seq_parameter_set_id % CODEC_MAX_SPS];
    sps_record* old = *slot;
    if (old == sps) return sps;
    if (old && std::memcmp(old, sps, sizeof(*sps)) == 0) {
        std::free(sps);
        return old;
    }
    // New content under a known id: whatever was active from the old record
    // must be activated afresh (sizes, scaling tables).
    if (old && codec->active_sps == old) codec->active_sps = nullptr;
    std::free(old);
    *slot = sps;
    return sps;
}

static void pps_free(pps_record* pps) {
    if (!pps) return;
    std::free(pps->slice_group_links);
    std::free(pps);
}

pps_record* codec_store_pps(codec_context* codec, pps_record* pps) {
    pps_record** slot = &codec->pps[pps->pic_parameter_set_id];
    pps_record* old = *slot;
    if (old == pps) return pps;
    if (old && std::memcmp(old, pps, sizeof(*pps)) == 0) {
        pps_free(pps);
        return old;
    }
    if (old && codec->active_pps == old) codec->active_pps = nullptr;
    pps_free(old);
    *slot = pps;
    return pps;
}

void slice_header_free(slice_header* header) {
    if (!header) return;
    std::free(header->mmco);
    std::free(header);
}

void codec_ctx_free(codec_context* codec) {
    if (!codec) return;
    if (codec->slice_group_map_free) codec->slice_group_map_free(codec);
    dpb_destroy(&codec->dpb);
    for (auto& sps : codec->sps) {
        std::free(sps);
        sps = nullptr;
    }
    for (auto& pps : codec->pps) {
        pps_free(pps);
        pps = nullptr;
    }
    slice_header_free(codec->cur_header);
    slice_header_free(codec->prev_header);
    slice_ctx_free(&codec->slice);
    std::free(codec);
}

// ---- Picture order count ----

namespace {

bool is_field_view(const codec_picture* pic) { return pic->frame != nullptr; }

// FrameNumOffset of types 1 and 2 for a non-IDR picture.
int32_t frame_num_offset(dpb_context* dpb, int frame_num) {
    if (dpb->mmco5_seen) {
        dpb->prev_frame_num_offset = 0;
        dpb->prev_frame_num = 0;
    }
    if (frame_num < dpb->prev_frame_num)
        return int32_wrap((int64_t)dpb->prev_frame_num_offset + dpb->max_frame_num);
    return dpb->prev_frame_num_offset;
}

// Field counter of types 1 and 2: the frame is complete after one frame
// picture or two fields.
void count_picture(dpb_context* dpb, const codec_picture* pic, int frame_num, bool update_prev) {
    int per_frame = is_field_view(pic) ? 2 : 1;
    if (dpb->field_counter + 1 >= per_frame) {
        dpb->field_counter = 0;
        if (update_prev) dpb->prev_frame_num = frame_num;
        dpb->prev_frame_num_offset = dpb->frame_num_offset;
    } else {
        ++dpb->field_counter;
    }
}

}  // namespace

void poc_type0(codec_context* codec, slice_header* h, codec_picture* pic, int /*is_reference*/) {
    dpb_context* dpb = &codec->dpb;
    const sps_record* sps = codec->active_sps;
    int32_t max_lsb = pow2_capped(sps->log2_max_pic_order_cnt_lsb);
    int32_t prev_msb = dpb->prev_poc_msb;
    int32_t prev_lsb = dpb->prev_poc_lsb;
    if (h->idr_flag || dpb->mmco5_seen) prev_msb = prev_lsb = 0;
    int32_t lsb = h->pic_order_cnt_lsb;
    int32_t msb = prev_msb;
    if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2)
        msb = int32_wrap((int64_t)prev_msb + max_lsb);
    else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2)
        msb = int32_wrap((int64_t)prev_msb - max_lsb);
    if (h->is_reference) {
        dpb->prev_poc_lsb = lsb;
        dpb->prev_poc_msb = msb;
    }
    int32_t poc = int32_wrap((int64_t)msb + lsb);
    pic->poc = poc;
    if (!is_field_view(pic)) {
        // A frame's order count is the smaller of its fields', whether or
        // not it has field views.
        const int32_t bottom = int32_wrap((int64_t)poc + h->delta_pic_order_cnt_bottom);
        if (pic->top_field) {
            pic->top_field->poc = poc;
            pic->bottom_field->poc = bottom;
        }
        if (h->delta_pic_order_cnt_bottom < 0) pic->poc = bottom;
    } else if (dpb->structure <= 2 || pic == pic->frame->top_field) {
        pic->frame->poc = poc;
    }
}

void poc_type1(codec_context* codec, slice_header* h, codec_picture* pic, int is_reference) {
    dpb_context* dpb = &codec->dpb;
    const sps_record* sps = codec->active_sps;
    if (h->idr_flag) {
        dpb->frame_num_offset = 0;
        h->frame_num = 0;
        h->delta_pic_order_cnt[0] = 0;
    } else {
        dpb->frame_num_offset = frame_num_offset(dpb, h->frame_num);
    }
    int n = sps->num_ref_frames_in_pic_order_cnt_cycle;
    int32_t abs = n ? int32_wrap((int64_t)dpb->frame_num_offset + h->frame_num) : 0;
    if (!is_reference && abs > 0) --abs;
    dpb->abs_frame_num = abs;
    int64_t delta = 0;
    for (int i = 0; i < n; ++i) delta += sps->offset_for_ref_frame[i];
    dpb->expected_delta_per_poc_cycle = int32_wrap(delta);
    int64_t expected = 0;
    if (abs > 0) {
        dpb->poc_cycle_cnt = (abs - 1) / n;
        dpb->frame_num_in_poc_cycle = (abs - 1) % n;
        expected = (int64_t)dpb->poc_cycle_cnt * dpb->expected_delta_per_poc_cycle;
        for (int i = 0; i <= dpb->frame_num_in_poc_cycle; ++i)
            expected += sps->offset_for_ref_frame[i];
    }
    if (!is_reference) expected += sps->offset_for_non_ref_pic;
    dpb->expected_poc = int32_wrap(expected);
    if (!is_field_view(pic)) {
        int32_t top = int32_wrap((int64_t)dpb->expected_poc + h->delta_pic_order_cnt[0]);
        int32_t bottom = int32_wrap((int64_t)top + sps->offset_for_top_to_bottom_field +
                                    h->delta_pic_order_cnt[1]);
        pic->poc = top < bottom ? top : bottom;
        if (pic->top_field) {
            pic->top_field->poc = top;
            pic->bottom_field->poc = bottom;
        }
    } else {
        int64_t poc = (int64_t)dpb->expected_poc + h->delta_pic_order_cnt[0];
        if (picture_is_bottom_field(pic)) poc += sps->offset_for_top_to_bottom_field;
        pic->poc = pic->frame->poc = int32_wrap(poc);
    }
    count_picture(dpb, pic, h->frame_num, true);
}

void poc_type2(codec_context* codec, slice_header* h, codec_picture* pic, int is_reference) {
    dpb_context* dpb = &codec->dpb;
    int32_t poc;
    if (h->idr_flag) {
        dpb->frame_num_offset = 0;
        dpb->abs_frame_num = 0;
        h->frame_num = 0;
        poc = 0;
    } else {
        dpb->frame_num_offset = frame_num_offset(dpb, h->frame_num);
        dpb->abs_frame_num = int32_wrap((int64_t)dpb->frame_num_offset + h->frame_num);
        poc = int32_wrap(2 * (int64_t)dpb->abs_frame_num - (is_reference ? 0 : 1));
    }
    pic->poc = poc;
    if (!is_field_view(pic)) {
        if (pic->top_field) pic->top_field->poc = pic->bottom_field->poc = poc;
    } else {
        pic->frame->poc = poc;
    }
    count_picture(dpb, pic, h->frame_num, is_reference != 0);
}

const poc_type_fn poc_types[3] = {poc_type0, poc_type1, poc_type2};

void poc_compute(codec_context* codec, slice_header* header, codec_picture* pic, int is_reference) {
    if (!codec->active_sps) return;
    int type = codec->active_sps->pic_order_cnt_type;
    if (type > 2) type = 0;
    poc_types[type](codec, header, pic, is_reference);
}

}  // namespace vcodec
