#include "video_codec/encoder/slice_header_writer.h"

#include <algorithm>

#include "video_codec/common/dpb.h"
#include "video_codec/common/param_sets.h"
#include "video_codec/common/ref_lists.h"
#include "video_codec/encoder/error_resilience.h"
#include "video_codec/encoder/field_coding.h"
#include "video_codec/encoder/param_set_writer.h"
#include "video_codec/encoder/quant_matrices.h"

namespace vcodec {

namespace {

void set_three_back_commands(slice_header* h) {
    h->ref_pic_list_modification_flag_l0 = 1;
    h->modification_of_pic_nums_idc[0][0] = 0;
    h->abs_diff_pic_num[0][0] = 3;  // abs_diff_pic_num_minus1 2
    h->modification_of_pic_nums_idc[0][1] = 3;
}

// The frame three frame numbers back is a reference the store holds.
bool three_back_held(const codec_context* codec, const slice_header* h) {
    const int max = codec->dpb.max_frame_num > 0 ? codec->dpb.max_frame_num : 1;
    const int wanted = ((h->frame_num - 3) % max + max) % max;
    return ref_find_frame(&codec->dpb, wanted) != nullptr;
}

}  // namespace

void slice_limit_refs_to_last_i(const codec_context* codec, slice_header* h) {
    const dpb_context& dpb = codec->dpb;
    for (int i = 0; i < dpb.num_ref_frames; ++i) {
        const codec_picture* ref = dpb.ref_frames[dpb.num_ref_frames - 1 - i];
        if (ref && ref->slice_type == 2) {
            h->num_ref_idx_l0_active =
                static_cast<uint8_t>(std::min<int>(h->num_ref_idx_l0_active, i + 1));
            return;
        }
    }
}

void slice_pick_far_reference(const codec_context* codec, slice_header* h,
                              const codec_picture* pic) {
    const dpb_context& dpb = codec->dpb;
    if (pic->frame || dpb.num_ref_frames < 2) return;
    const codec_picture* a = dpb.ref_frames[dpb.num_ref_frames - 1];
    const codec_picture* b = dpb.ref_frames[dpb.num_ref_frames - 2];
    if (int64_t{a->poc} - pic->poc > int64_t{pic->poc} - b->poc && three_back_held(codec, h))
        set_three_back_commands(h);
}

void slice_use_ref_three_back(const codec_context* codec, slice_header* h) {
    if (codec->dpb.num_ref_frames < 2 || !three_back_held(codec, h)) return;
    set_three_back_commands(h);
    h->num_ref_idx_l0_active = 1;
}

void slice_reset_weight_table(pred_weight_record* w) {
    w->luma_log2_weight_denom = 5;
    w->chroma_log2_weight_denom = 5;
    for (int i = 0; i < CODEC_MAX_REFS; ++i) {
        w->luma_weight_l0_flag[i] = w->chroma_weight_l0_flag[i] = 0;
        w->luma_weight_l1_flag[i] = w->chroma_weight_l1_flag[i] = 0;
        for (int c = 0; c < 3; ++c) {
            w->weight_l0[i][c] = w->weight_l1[i][c] = 32;
            w->offset_l0[i][c] = w->offset_l1[i][c] = 0;
        }
    }
}

void enc_refresh_idr_lists(codec_context* codec, const codec_picture* pic,
                           enc_header_state* state) {
    if (!pic->idr_flag || !state->quant) return;
    const enc_picture_planes planes{{pic->y, pic->u, pic->v},
                                    {pic->luma_stride, pic->chroma_stride, pic->chroma_stride},
                                    pic->width,
                                    pic->height};
    quant_matrices_refresh_idr(state->quant, &planes);
    if (codec->active_sps && codec->active_sps->seq_scaling_matrix_present_flag)
        write_sps(codec, state->quant->nals);
    if (codec->active_pps && codec->active_pps->pic_scaling_matrix_present_flag)
        pps_encode(codec, state->quant->nals);
}

int enc_slice_header_setup(codec_context* codec, slice_context* slice, slice_header* h,
                           codec_picture* pic, codec_picture** list0, codec_picture** list1,
                           enc_header_state* state) {
    const orvh_enc_params* params = state->params;
    enc_refresh_idr_lists(codec, pic, state);
    h->pic_parameter_set_id = 0;
    int status = activate_parameter_sets(codec, slice, 0);
    if (status != CODEC_OK) return status;
    enc_frame_picture_units(codec);
    const pps_record* pps = codec->active_pps;
    const bool reference = pic->ref_marking != 0;

    h->slice_type = static_cast<uint8_t>(pic->slice_type);
    h->idr_flag = static_cast<uint8_t>(pic->idr_flag ? 1 : 0);
    h->field_pic_flag = pic->frame ? 1 : 0;
    h->bottom_field_flag = picture_is_bottom_field(pic) ? 1 : 0;

    int n = codec->dpb.num_ref_frames;
    if (h->field_pic_flag) {
        n *= 2;
        if (reference && h->bottom_field_flag == (params->interlace_mode == 1 ? 1 : 0)) --n;
    }
    int l0 = std::min(pps->num_ref_idx_l0_default_active, n);
    int l1 = 0;
    h->num_ref_idx_l0_active = static_cast<uint8_t>(l0);
    h->ref_pic_list_modification_flag_l0 = h->ref_pic_list_modification_flag_l1 = 0;
    if (l0 > 1 && reference && params->gop_idr_period != 1 && !h->field_pic_flag)
        slice_limit_refs_to_last_i(codec, h);
    l0 = h->num_ref_idx_l0_active;
    if (h->slice_type == 1) {
        h->direct_spatial_mv_pred_flag = static_cast<uint8_t>(params->direct_mode ? 1 : 0);
        l1 = pps->num_ref_idx_l1_default_active;
        // Both lists may hold the same picture when only one is held.
        if (n < l0 + l1) l0 = std::max(n - l1, 1);
        if (params->me_flags & 0x10) l0 = l1 = 1;
    } else if (!reference) {
        l0 = h->field_pic_flag ? std::min(l0 + 2, n) : n;
    }
    h->num_ref_idx_l0_active = static_cast<uint8_t>(std::max(l0, 0));
    h->num_ref_idx_l1_active = static_cast<uint8_t>(std::max(l1, 0));

    if (h->idr_flag) {
        h->frame_num = 0;
        state->frame_num = 0;
        h->idr_pic_id = static_cast<uint16_t>(state->idr_seen ? (state->idr_pic_id + 1) % 256 : 0);
        state->idr_pic_id = h->idr_pic_id;
        state->idr_seen = 1;
    } else {
        h->frame_num = static_cast<uint16_t>(state->frame_num);
    }
    h->pic_order_cnt_lsb = static_cast<uint16_t>(pic->poc & 0xFF);
    h->delta_pic_order_cnt_bottom = (params->interlace_flags & 0x4) ? -1 : 1;
    if (params->interlace_flags & 0x10) h->delta_pic_order_cnt_bottom = 0;

    if (h->slice_type == 0) {
        if (reference && !h->field_pic_flag && params->gop_bframes >= 2)
            slice_pick_far_reference(codec, h, pic);
        int hint = 0;
        if (state->er) er_slice_hint(state->er, &hint);
        if (hint) slice_use_ref_three_back(codec, h);
    }
    if (h->idr_flag) {
        h->no_output_of_prior_pics_flag = 0;
        h->long_term_reference_flag = static_cast<uint8_t>(params->me_use_idr_long_term ? 1 : 0);
    } else {
        h->adaptive_ref_pic_marking_mode_flag = 0;
    }
    h->cabac_init_idc = 0;
    h->disable_deblocking_filter_idc = 0;
    h->filter_offset_a = h->filter_offset_b = 0;
    if (pps->deblocking_filter_control_present_flag) {
        h->disable_deblocking_filter_idc = static_cast<uint8_t>(params->deblock_disable);
        h->filter_offset_a = static_cast<int8_t>(2 * params->deblock_alpha_c0);
        h->filter_offset_b = static_cast<int8_t>(2 * params->deblock_beta_c0);
    }
    h->is_reference = reference ? 1 : 0;
    state->slice_words[0] = state->slice_words[1] = 0;
    status = init_picture(codec, slice, h, pic, list0, list1, reference ? 1 : 0);
    if (h->slice_type == 1)
        for (int i = 0; i < h->num_ref_idx_l1_active; ++i)
            list0[h->num_ref_idx_l0_active + i] = list1[i];
    slice_reset_weight_table(&slice->wp);
    return status;
}

void write_ref_pic_list_modification(enc_bit_writer* bw, const slice_header* h, int list) {
    const int flag =
        list == 0 ? h->ref_pic_list_modification_flag_l0 : h->ref_pic_list_modification_flag_l1;
    bw_put(bw, 1, static_cast<uint32_t>(flag));
    if (!flag) return;
    for (int i = 0; i < CODEC_MAX_REFS; ++i) {
        const int idc = h->modification_of_pic_nums_idc[list][i];
        bw_ue(bw, static_cast<uint32_t>(idc));
        if (idc == 0 || idc == 1)
            bw_ue(bw, static_cast<uint32_t>(h->abs_diff_pic_num[list][i] - 1));
        else if (idc == 2)
            bw_ue(bw, h->long_term_pic_num[list][i]);
        else
            return;
    }
}

void write_slice_header(const codec_context* codec, const slice_header* h, enc_bit_writer* bw,
                        int first_mb_in_slice, int slice_qp, int reference,
                        const pred_weight_record* weights, const orvh_enc_params* params) {
    const sps_record* sps = codec->active_sps;
    const pps_record* pps = codec->active_pps;
    const int slice_type = h->slice_type;
    const bool p = slice_type == 0, b = slice_type == 1;
    bw_put(bw, 8, (reference ? 0x20u : 0u) | (h->idr_flag ? 5u : 1u));
    bw_ue(bw, static_cast<uint32_t>(first_mb_in_slice));
    bw_ue(bw, static_cast<uint32_t>(slice_type + (params->arib_flag ? 5 : 0)));
    bw_ue(bw, h->pic_parameter_set_id);
    bw_put(bw, sps->log2_max_frame_num, h->frame_num);
    if (!sps->frame_mbs_only_flag) {
        bw_put(bw, 1, h->field_pic_flag);
        if (h->field_pic_flag) bw_put(bw, 1, h->bottom_field_flag);
    }
    if (h->idr_flag) bw_ue(bw, h->idr_pic_id);
    if (sps->pic_order_cnt_type == 0) {
        bw_put(bw, sps->log2_max_pic_order_cnt_lsb, h->pic_order_cnt_lsb);
        if (pps->pic_order_present_flag && !h->field_pic_flag)
            bw_se(bw, h->delta_pic_order_cnt_bottom);
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        bw_se(bw, h->delta_pic_order_cnt[0]);
        if (pps->pic_order_present_flag && !h->field_pic_flag) bw_se(bw, h->delta_pic_order_cnt[1]);
    }
    if (b) bw_put(bw, 1, h->direct_spatial_mv_pred_flag);
    if (p || b) {
        const int default_l0 = params->arib_flag == 1 ? 1 : pps->num_ref_idx_l0_default_active;
        const bool override = h->num_ref_idx_l0_active != default_l0 ||
                              (b && h->num_ref_idx_l1_active != pps->num_ref_idx_l1_default_active);
        bw_put(bw, 1, override ? 1 : 0);
        if (override) {
            bw_ue(bw, static_cast<uint32_t>(h->num_ref_idx_l0_active - 1));
            if (b) bw_ue(bw, static_cast<uint32_t>(h->num_ref_idx_l1_active - 1));
        }
        write_ref_pic_list_modification(bw, h, 0);
        if (b) write_ref_pic_list_modification(bw, h, 1);
    }
    if ((pps->weighted_pred_flag && p) || (pps->weighted_bipred_idc == 1 && b)) {
        bw_ue(bw, static_cast<uint32_t>(weights->luma_log2_weight_denom));
        bw_ue(bw, static_cast<uint32_t>(weights->chroma_log2_weight_denom));
        for (int list = 0; list < (b ? 2 : 1); ++list) {
            const int count = list == 0 ? h->num_ref_idx_l0_active : h->num_ref_idx_l1_active;
            const uint8_t* luma_flag =
                list == 0 ? weights->luma_weight_l0_flag : weights->luma_weight_l1_flag;
            const uint8_t* chroma_flag =
                list == 0 ? weights->chroma_weight_l0_flag : weights->chroma_weight_l1_flag;
            const int16_t(*w)[3] = list == 0 ? weights->weight_l0 : weights->weight_l1;
            const int16_t(*o)[3] = list == 0 ? weights->offset_l0 : weights->offset_l1;
            for (int i = 0; i < count; ++i) {
                bw_put(bw, 1, luma_flag[i]);
                if (luma_flag[i]) {
                    bw_se(bw, w[i][0]);
                    bw_se(bw, o[i][0]);
                }
                bw_put(bw, 1, chroma_flag[i]);
                if (chroma_flag[i])
                    for (int c = 1; c < 3; ++c) {
                        bw_se(bw, w[i][c]);
                        bw_se(bw, o[i][c]);
                    }
            }
        }
    }
    if (reference) {
        if (h->idr_flag) {
            bw_put(bw, 1, h->no_output_of_prior_pics_flag);
            bw_put(bw, 1, h->long_term_reference_flag);
        } else {
            bw_put(bw, 1, h->adaptive_ref_pic_marking_mode_flag);
        }
    }
    if (pps->entropy_coding_mode_flag && slice_type != 2) bw_ue(bw, h->cabac_init_idc);
    bw_se(bw, slice_qp - pps->pic_init_qp);
    if (pps->deblocking_filter_control_present_flag) {
        bw_ue(bw, h->disable_deblocking_filter_idc);
        if (h->disable_deblocking_filter_idc != 1) {
            bw_se(bw, h->filter_offset_a / 2);
            bw_se(bw, h->filter_offset_b / 2);
        }
    }
}

}  // namespace vcodec
