#include "video_codec/encoder/param_set_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "video_codec/common/param_sets.h"
#include "video_codec/decoder/parse_ps.h"
#include "video_codec/encoder/param_check.h"
#include "video_codec/encoder/status.h"

namespace vcodec {

namespace {

constexpr int kBroadcastForm = 2;

int coded_width(const orvh_enc_params* p) { return (p->width + 15) & ~15; }
int coded_height(const orvh_enc_params* p) {
    // Without frame_mbs_only_flag the height counts in macroblock pairs.
    const int align = p->interlace_mode != 0 || (p->interlace_flags & 0x8) ? 32 : 16;
    return (p->height + align - 1) / align * align;
}

// The NAL's length, or ENC_ERR_NO_MEMORY when it did not fit.
int finish_nal(enc_bit_writer* bw, int32_t* length) {
    bw_trailing(bw);
    if (bw->overflow) {
        *length = 0;
        return ENC_ERR_NO_MEMORY;
    }
    *length = bw_bytes(bw);
    return ENC_OK;
}

}  // namespace

void sps_set_hrd(hrd_record* hrd, const orvh_enc_params* params) {
    std::memset(hrd, 0, sizeof(*hrd));
    const bool cbr = params->rc_type == 2 || params->rc_type == 3;
    const int64_t delay_ms = cbr ? params->rc_cbr_delay_ms : params->rc_vbr_delay_ms;
    const int64_t kbps = params->rc_kbps + params->rc_kbps / 32;
    int64_t cpb = delay_ms * kbps;
    cpb += (cpb + 1) / 2;
    if (params->arib_flag == 1) cpb = std::min<int64_t>(cpb, 9999999);

    int64_t rate = params->rc_type == 0 ? 1000 : kbps;
    int rate_shift = 10;
    while (rate > 1024) {
        rate = (rate >> 1) + 1;
        ++rate_shift;
    }
    cpb >>= 8;
    int cpb_shift = 8;
    while (cpb > 1024) {
        cpb = (cpb >> 1) + 1;
        ++cpb_shift;
    }
    hrd->cpb_cnt = 1;
    hrd->bit_rate_scale = static_cast<uint8_t>(rate_shift - 6);
    hrd->cpb_size_scale = static_cast<uint8_t>(cpb_shift - 4);
    // A zero rate or buffer would write value_minus1 -1: keep the smallest codable value.
    hrd->bit_rate_value[0] = static_cast<int32_t>(std::max<int64_t>(rate, 1));
    hrd->cpb_size_value[0] = static_cast<int32_t>(std::max<int64_t>(cpb, 1));
    hrd->cbr_flag[0] = 0;
    hrd->initial_cpb_removal_delay_length = 24;
    hrd->cpb_removal_delay_length = 24;
    hrd->dpb_output_delay_length = 24;
    hrd->time_offset_length = 24;
}

void sps_set_vui(sps_record* sps, const orvh_enc_params* params) {
    vui_record* vui = &sps->vui;
    std::memset(vui, 0, sizeof(*vui));
    const bool broadcast = params->arib_flag == kBroadcastForm;
    if (params->vui_aspect_ratio_idc > 0 && !broadcast) {
        vui->aspect_ratio_info_present_flag = 1;
        vui->aspect_ratio_idc = params->vui_aspect_ratio_idc;
        vui->sar_width = params->vui_sar_width;
        vui->sar_height = params->vui_sar_height;
    }
    vui->overscan_info_present_flag = params->vui_overscan_info_present_flag;
    vui->overscan_appropriate_flag = params->vui_overscan_appropriate_flag;
    vui->video_signal_type_present_flag = params->vui_video_signal_type_present_flag;
    vui->video_format = params->vui_video_format;
    vui->video_full_range_flag = params->vui_video_full_range_flag;
    vui->colour_description_present_flag = params->vui_colour_description_present_flag;
    vui->colour_primaries = params->vui_colour_primaries;
    vui->transfer_characteristics = params->vui_transfer_characteristics;
    vui->matrix_coefficients = params->vui_matrix_coefficients;
    vui->chroma_loc_info_present_flag = params->vui_chroma_loc_info_present_flag;
    vui->chroma_sample_loc_type_top_field = params->vui_chroma_sample_loc_type_top_field;
    vui->chroma_sample_loc_type_bottom_field = params->vui_chroma_sample_loc_type_bottom_field;
    vui->timing_info_present_flag = 1;
    vui->num_units_in_tick = params->gop_num_units;
    vui->time_scale = 2 * params->gop_time_scale;
    vui->fixed_frame_rate_flag = params->vui_fixed_frame_rate_flag;
    vui->nal_hrd_parameters_present_flag = params->sei_pic_timing_flag != 0;
    if (vui->nal_hrd_parameters_present_flag) {
        sps_set_hrd(&vui->nal_hrd, params);
        vui->low_delay_hrd_flag =
            params->vui_fixed_frame_rate_flag ? 0 : params->vui_low_delay_hrd_flag;
    }
    vui->pic_struct_present_flag = !broadcast && params->sei_pic_timing_flag != 0;
    vui->bitstream_restriction_flag = params->vui_bitstream_restriction_flag;
    vui->motion_vectors_over_pic_boundaries_flag =
        params->vui_motion_vectors_over_pic_boundaries_flag;
    vui->max_bytes_per_pic_denom = params->vui_max_bytes_per_pic_denom;
    vui->max_bits_per_mb_denom = params->vui_max_bits_per_mb_denom;
    vui->log2_max_mv_length_horizontal = params->vui_log2_max_mv_length_horizontal;
    vui->log2_max_mv_length_vertical = params->vui_log2_max_mv_length_vertical;
    vui->num_reorder_frames = params->vui_num_reorder_frames;
    vui->max_dec_frame_buffering = params->vui_max_dec_frame_buffering;
}

int enc_build_sps(codec_context* codec, const orvh_enc_params* params, enc_param_set_nals* nals) {
    auto* sps = static_cast<sps_record*>(std::calloc(1, sizeof(sps_record)));
    if (!sps) return ENC_ERR_NO_MEMORY;
    const bool broadcast = params->arib_flag == kBroadcastForm;
    const int width = coded_width(params), height = coded_height(params);
    sps->chroma_format_idc = 1;
    sps->seq_parameter_set_id = static_cast<uint8_t>(params->sps_id);
    sps->log2_max_frame_num = 8;
    sps->direct_8x8_inference_flag = 1;
    if (broadcast) {
        sps->profile_idc = 66;
        sps->constraint_set_flags[0] = sps->constraint_set_flags[1] = 1;
        sps->constraint_set_flags[2] = 1;
        sps->level_idc = 12;
        sps->pic_order_cnt_type = 2;
        sps->num_ref_frames = static_cast<uint8_t>(params->me_max_refs);
        sps->frame_mbs_only_flag = 1;
    } else {
        sps->profile_idc = static_cast<uint8_t>(params->profile_idc);
        sps->constraint_set_flags[0] = params->profile_idc == 66;
        sps->constraint_set_flags[1] = params->profile_idc == 77;
        sps->constraint_set_flags[2] = params->profile_idc == 88;
        sps->level_idc = static_cast<uint8_t>(params->level_idc);
        sps->pic_order_cnt_type = 0;
        sps->log2_max_pic_order_cnt_lsb = 8;
        sps->num_ref_frames = static_cast<uint8_t>(enc_ref_frames_needed(params));
        sps->frame_mbs_only_flag =
            params->interlace_mode == 0 && (params->interlace_flags & 0x8) == 0;
        sps->mb_adaptive_frame_field_flag = params->interlace_mode == 3;
    }
    sps->pic_width_in_mbs = static_cast<uint16_t>(width / 16);
    const int height_mbs = height / 16;
    sps->pic_height_in_map_units =
        static_cast<uint16_t>(sps->frame_mbs_only_flag ? height_mbs : height_mbs / 2);
    sps->frame_height_in_mbs =
        static_cast<uint16_t>((2 - sps->frame_mbs_only_flag) * sps->pic_height_in_map_units);
    if (width != params->width || height != params->height) {
        sps->frame_cropping_flag = 1;
        sps->frame_crop_right_offset = static_cast<uint16_t>((width - params->width) / 2);
        const int bottom = (height - params->height) / 2;
        sps->frame_crop_bottom_offset =
            static_cast<uint16_t>(sps->frame_mbs_only_flag ? bottom : bottom / 2);
    }
    sps->vui_parameters_present_flag = 1;
    sps_set_vui(sps, params);
    sps->max_dpb_frames = static_cast<uint8_t>(sps_max_dpb_frames(sps));
    codec->active_sps = codec_store_sps(codec, sps);
    return write_sps(codec, nals);
}

void write_scaling_list(enc_bit_writer* bw, const uint8_t* list, int size) {
    int previous = 8;
    for (int i = 0; i < size; ++i) {
        int delta = list[i] - previous;
        if (delta > 127) delta -= 256;
        if (delta < -128) delta += 256;
        bw_se(bw, delta);
        previous = list[i];
    }
}

void write_hrd(enc_bit_writer* bw, const hrd_record* hrd) {
    const int count = std::max<int>(hrd->cpb_cnt, 1);
    bw_ue(bw, static_cast<uint32_t>(count - 1));
    bw_put(bw, 4, hrd->bit_rate_scale);
    bw_put(bw, 4, hrd->cpb_size_scale);
    for (int i = 0; i < count; ++i) {
        bw_ue(bw, static_cast<uint32_t>(hrd->bit_rate_value[i] - 1));
        bw_ue(bw, static_cast<uint32_t>(hrd->cpb_size_value[i] - 1));
        bw_put(bw, 1, static_cast<uint32_t>(hrd->cbr_flag[i]));
    }
    bw_put(bw, 5, static_cast<uint32_t>(hrd->initial_cpb_removal_delay_length - 1));
    bw_put(bw, 5, static_cast<uint32_t>(hrd->cpb_removal_delay_length - 1));
    bw_put(bw, 5, static_cast<uint32_t>(hrd->dpb_output_delay_length - 1));
    bw_put(bw, 5, static_cast<uint32_t>(hrd->time_offset_length));
}

void write_vui(enc_bit_writer* bw, const vui_record* vui) {
    bw_put(bw, 1, static_cast<uint32_t>(vui->aspect_ratio_info_present_flag));
    if (vui->aspect_ratio_info_present_flag) {
        bw_put(bw, 8, static_cast<uint32_t>(vui->aspect_ratio_idc));
        if (vui->aspect_ratio_idc == 255) {  // Extended_SAR
            bw_put(bw, 16, static_cast<uint32_t>(vui->sar_width));
            bw_put(bw, 16, static_cast<uint32_t>(vui->sar_height));
        }
    }
    bw_put(bw, 1, static_cast<uint32_t>(vui->overscan_info_present_flag));
    if (vui->overscan_info_present_flag)
        bw_put(bw, 1, static_cast<uint32_t>(vui->overscan_appropriate_flag));
    bw_put(bw, 1, static_cast<uint32_t>(vui->video_signal_type_present_flag));
    if (vui->video_signal_type_present_flag) {
        bw_put(bw, 3, static_cast<uint32_t>(vui->video_format));
        bw_put(bw, 1, static_cast<uint32_t>(vui->video_full_range_flag));
        bw_put(bw, 1, static_cast<uint32_t>(vui->colour_description_present_flag));
        if (vui->colour_description_present_flag) {
            bw_put(bw, 8, static_cast<uint32_t>(vui->colour_primaries));
            bw_put(bw, 8, static_cast<uint32_t>(vui->transfer_characteristics));
            bw_put(bw, 8, static_cast<uint32_t>(vui->matrix_coefficients));
        }
    }
    bw_put(bw, 1, static_cast<uint32_t>(vui->chroma_loc_info_present_flag));
    if (vui->chroma_loc_info_present_flag) {
        bw_ue(bw, static_cast<uint32_t>(vui->chroma_sample_loc_type_top_field));
        bw_ue(bw, static_cast<uint32_t>(vui->chroma_sample_loc_type_bottom_field));
    }
    bw_put(bw, 1, static_cast<uint32_t>(vui->timing_info_present_flag));
    if (vui->timing_info_present_flag) {
        bw_put32(bw, static_cast<uint32_t>(vui->num_units_in_tick));
        bw_put32(bw, static_cast<uint32_t>(vui->time_scale));
        bw_put(bw, 1, static_cast<uint32_t>(vui->fixed_frame_rate_flag));
    }
    bw_put(bw, 1, static_cast<uint32_t>(vui->nal_hrd_parameters_present_flag));
    if (vui->nal_hrd_parameters_present_flag) write_hrd(bw, &vui->nal_hrd);
    bw_put(bw, 1, static_cast<uint32_t>(vui->vcl_hrd_parameters_present_flag));
    if (vui->vcl_hrd_parameters_present_flag) write_hrd(bw, &vui->vcl_hrd);
    if (vui->nal_hrd_parameters_present_flag || vui->vcl_hrd_parameters_present_flag)
        bw_put(bw, 1, static_cast<uint32_t>(vui->low_delay_hrd_flag));
    bw_put(bw, 1, static_cast<uint32_t>(vui->pic_struct_present_flag));
    bw_put(bw, 1, static_cast<uint32_t>(vui->bitstream_restriction_flag));
    if (vui->bitstream_restriction_flag) {
        bw_put(bw, 1, static_cast<uint32_t>(vui->motion_vectors_over_pic_boundaries_flag));
        bw_ue(bw, static_cast<uint32_t>(vui->max_bytes_per_pic_denom));
        bw_ue(bw, static_cast<uint32_t>(vui->max_bits_per_mb_denom));
        bw_ue(bw, static_cast<uint32_t>(vui->log2_max_mv_length_horizontal));
        bw_ue(bw, static_cast<uint32_t>(vui->log2_max_mv_length_vertical));
        bw_ue(bw, static_cast<uint32_t>(vui->num_reorder_frames));
        bw_ue(bw, static_cast<uint32_t>(vui->max_dec_frame_buffering));
    }
}

int write_sps(codec_context* codec, enc_param_set_nals* nals) {
    // The encoder keeps one SPS: the active one, or else the one stored.
    sps_record* sps = codec->active_sps;
    for (int i = 0; !sps && i < CODEC_MAX_SPS; ++i) sps = codec->sps[i];
    if (!sps) return ENC_ERR_NO_MEMORY;
    codec->active_sps = sps;

    enc_bit_writer bw;
    bw_init(&bw, nals->sps, ENC_PARAM_SET_NAL_SIZE);
    bw_put(&bw, 8, 0x27);
    bw_put(&bw, 8, sps->profile_idc);
    for (int i = 0; i < 4; ++i) bw_put(&bw, 1, sps->constraint_set_flags[i]);
    bw_put(&bw, 4, 0);
    bw_put(&bw, 8, sps->level_idc);
    bw_ue(&bw, sps->seq_parameter_set_id);
    if (sps->profile_idc == 100) {
        bw_ue(&bw, sps->chroma_format_idc);
        bw_ue(&bw, sps->bit_depth_luma_minus8);
        bw_ue(&bw, sps->bit_depth_chroma_minus8);
        bw_put(&bw, 1, sps->qpprime_y_zero_transform_bypass_flag);
        bw_put(&bw, 1, sps->seq_scaling_matrix_present_flag);
        if (sps->seq_scaling_matrix_present_flag) {
            for (int i = 0; i < 8; ++i) {
                bw_put(&bw, 1, sps->seq_scaling_list_present_flag[i]);
                if (!sps->seq_scaling_list_present_flag[i]) continue;
                if (i < 6)
                    write_scaling_list(&bw, sps->scaling_list_4x4[i], 16);
                else
                    write_scaling_list(&bw, sps->scaling_list_8x8[i - 6], 64);
            }
        }
    }
    bw_ue(&bw, sps->log2_max_frame_num - 4u);
    bw_ue(&bw, sps->pic_order_cnt_type);
    if (sps->pic_order_cnt_type == 0) {
        bw_ue(&bw, sps->log2_max_pic_order_cnt_lsb - 4u);
    } else if (sps->pic_order_cnt_type == 1) {
        bw_put(&bw, 1, sps->delta_pic_order_always_zero_flag);
        bw_se(&bw, sps->offset_for_non_ref_pic);
        bw_se(&bw, sps->offset_for_top_to_bottom_field);
        bw_ue(&bw, sps->num_ref_frames_in_pic_order_cnt_cycle);
        for (int i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i)
            bw_se(&bw, sps->offset_for_ref_frame[i]);
    }
    bw_ue(&bw, sps->num_ref_frames);
    bw_put(&bw, 1, sps->gaps_in_frame_num_value_allowed_flag);
    bw_ue(&bw, sps->pic_width_in_mbs - 1u);
    bw_ue(&bw, sps->pic_height_in_map_units - 1u);
    bw_put(&bw, 1, sps->frame_mbs_only_flag);
    if (!sps->frame_mbs_only_flag) bw_put(&bw, 1, sps->mb_adaptive_frame_field_flag);
    bw_put(&bw, 1, sps->direct_8x8_inference_flag);
    bw_put(&bw, 1, sps->frame_cropping_flag);
    if (sps->frame_cropping_flag) {
        bw_ue(&bw, sps->frame_crop_left_offset);
        bw_ue(&bw, sps->frame_crop_right_offset);
        bw_ue(&bw, sps->frame_crop_top_offset);
        bw_ue(&bw, sps->frame_crop_bottom_offset);
    }
    bw_put(&bw, 1, sps->vui_parameters_present_flag);
    if (sps->vui_parameters_present_flag) write_vui(&bw, &sps->vui);
    return finish_nal(&bw, &nals->sps_length);
}

int write_pps(codec_context* codec, const orvh_enc_params* params, enc_param_set_nals* nals) {
    auto* pps = static_cast<pps_record*>(std::calloc(1, sizeof(pps_record)));
    if (!pps) return ENC_ERR_NO_MEMORY;
    const bool broadcast = params->arib_flag == kBroadcastForm;
    pps->pic_parameter_set_id = static_cast<uint8_t>(params->pps_id);
    pps->seq_parameter_set_id = static_cast<uint8_t>(params->sps_id);
    pps->entropy_coding_mode_flag = params->sym_mode != 0;
    pps->pic_order_present_flag = !broadcast;
    pps->num_slice_groups = static_cast<uint8_t>(std::max(params->fmo_num_slice_groups, 1));
    if (pps->num_slice_groups > 1) {
        pps->slice_group_map_type = static_cast<uint8_t>(params->fmo_type);
        const int width_mbs = (params->width + 15) / 16;
        for (int i = 0; i < pps->num_slice_groups && i < 8; ++i)
            pps->run_length[i] =
                static_cast<uint16_t>(width_mbs * params->fmo_type0_mb_lines_in_group_run);
    }
    pps->num_ref_idx_l0_default_active = params->arib_flag == 1 ? 1 : params->me_max_refs;
    pps->num_ref_idx_l1_default_active =
        params->arib_flag != 1 && (params->interlace_mode == 1 || params->interlace_mode == 2) &&
                params->me_max_refs > 1
            ? 2
            : 1;
    pps->weighted_pred_flag = static_cast<uint8_t>(params->wp_enable_p);
    pps->weighted_bipred_idc = static_cast<uint8_t>(params->wp_enable_b);
    pps->pic_init_qp =
        static_cast<int8_t>(std::min(params->rc_qp_intra + params->rc_qp_delta_p, 51));
    pps->pic_init_qs = 26;
    pps->deblocking_filter_control_present_flag = params->deblock_flag != 0;
    pps->constrained_intra_pred_flag = params->intra_pred != 0;
    pps->transform_8x8_mode_flag = params->frext_transform8x8 != 0;
    pps->last_change_cycle = -1;
    codec_store_pps(codec, pps);
    codec->active_pps = codec->pps[pps->pic_parameter_set_id];
    return pps_encode(codec, nals);
}

int pps_encode(codec_context* codec, enc_param_set_nals* nals) {
    const pps_record* pps = codec->active_pps;
    const sps_record* sps = codec->active_sps;
    if (!pps || !sps) return ENC_ERR_NO_MEMORY;

    enc_bit_writer bw;
    bw_init(&bw, nals->pps, ENC_PARAM_SET_NAL_SIZE);
    bw_put(&bw, 8, 0x28);
    bw_ue(&bw, pps->pic_parameter_set_id);
    bw_ue(&bw, pps->seq_parameter_set_id);
    bw_put(&bw, 1, pps->entropy_coding_mode_flag);
    bw_put(&bw, 1, pps->pic_order_present_flag);
    bw_ue(&bw, pps->num_slice_groups - 1u);
    if (pps->num_slice_groups > 1) {
        const int groups = std::min<int>(pps->num_slice_groups, 8);
        bw_ue(&bw, pps->slice_group_map_type);
        switch (pps->slice_group_map_type) {
            case 0:
                for (int i = 0; i < groups; ++i) bw_ue(&bw, pps->run_length[i] - 1u);
                break;
            case 2:
                for (int i = 0; i + 1 < groups; ++i) {
                    bw_ue(&bw, pps->top_left[i]);
                    bw_ue(&bw, pps->bottom_right[i]);
                }
                break;
            case 3:
            case 4:
            case 5:
                bw_put(&bw, 1, pps->slice_group_change_direction_flag);
                bw_ue(&bw, static_cast<uint32_t>(pps->slice_group_change_rate - 1));
                break;
            default:  // 1 has no elements; 6 is never configured
                break;
        }
    }
    bw_ue(&bw, static_cast<uint32_t>(pps->num_ref_idx_l0_default_active - 1));
    bw_ue(&bw, static_cast<uint32_t>(pps->num_ref_idx_l1_default_active - 1));
    bw_put(&bw, 1, pps->weighted_pred_flag);
    bw_put(&bw, 2, pps->weighted_bipred_idc);
    bw_se(&bw, pps->pic_init_qp - 26);
    bw_se(&bw, pps->pic_init_qs - 26);
    bw_se(&bw, pps->chroma_qp_index_offset);
    bw_put(&bw, 1, pps->deblocking_filter_control_present_flag);
    bw_put(&bw, 1, pps->constrained_intra_pred_flag);
    bw_put(&bw, 1, pps->redundant_pic_cnt_present_flag);
    if (sps->profile_idc == 100) {
        bw_put(&bw, 1, pps->transform_8x8_mode_flag);
        bw_put(&bw, 1, pps->pic_scaling_matrix_present_flag);
        if (pps->pic_scaling_matrix_present_flag) {
            const int lists = pps->transform_8x8_mode_flag ? 8 : 6;
            for (int i = 0; i < lists; ++i) {
                bw_put(&bw, 1, pps->pic_scaling_list_present_flag[i]);
                if (!pps->pic_scaling_list_present_flag[i]) continue;
                if (i < 6)
                    write_scaling_list(&bw, pps->scaling_list_4x4[i], 16);
                else
                    write_scaling_list(&bw, pps->scaling_list_8x8[i - 6], 64);
            }
        }
        bw_se(&bw, pps->second_chroma_qp_index_offset);
    }
    const int status = finish_nal(&bw, &nals->pps_length);
    if (status != ENC_OK) return status;
    return activate_parameter_sets(codec, &codec->slice, pps->pic_parameter_set_id);
}

}  // namespace vcodec
