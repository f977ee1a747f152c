#include "tests/codec_oracle/header_elements.h"

using namespace vcodec;

namespace codec_oracle {

std::string base_name(const std::string& name) { return name.substr(0, name.find('[')); }

std::string idx(const std::string& name, int i) { return name + "[" + std::to_string(i) + "]"; }
std::string idx(const std::string& name, int i, int j) {
    return idx(name, i) + "[" + std::to_string(j) + "]";
}

Elements filtered(const Elements& trace, const std::set<std::string>& ignore) {
    Elements out;
    for (const auto& e : trace)
        if (!ignore.count(base_name(e.first))) out.push_back(e);
    return out;
}

std::map<std::string, int64_t> as_map(const Elements& elements) {
    std::map<std::string, int64_t> m;
    for (const auto& e : elements) m.emplace(e.first, e.second);
    return m;
}

void add_hrd(Elements& e, const hrd_record& h) {
    e.emplace_back("cpb_cnt_minus1", h.cpb_cnt - 1);
    e.emplace_back("bit_rate_scale", h.bit_rate_scale);
    e.emplace_back("cpb_size_scale", h.cpb_size_scale);
    for (int i = 0; i < h.cpb_cnt; ++i) {
        e.emplace_back(idx("bit_rate_value_minus1", i), h.bit_rate_value[i] - 1);
        e.emplace_back(idx("cpb_size_value_minus1", i), h.cpb_size_value[i] - 1);
        e.emplace_back(idx("cbr_flag", i), h.cbr_flag[i]);
    }
    e.emplace_back("initial_cpb_removal_delay_length_minus1",
                   h.initial_cpb_removal_delay_length - 1);
    e.emplace_back("cpb_removal_delay_length_minus1", h.cpb_removal_delay_length - 1);
    e.emplace_back("dpb_output_delay_length_minus1", h.dpb_output_delay_length - 1);
    e.emplace_back("time_offset_length", h.time_offset_length);
}

Elements sps_elements(const sps_record& s) {
    Elements e;
    e.emplace_back("profile_idc", s.profile_idc);
    for (int i = 0; i < 4; ++i)
        e.emplace_back("constraint_set" + std::to_string(i) + "_flag", s.constraint_set_flags[i]);
    e.emplace_back("level_idc", s.level_idc);
    e.emplace_back("seq_parameter_set_id", s.seq_parameter_set_id);
    if (s.profile_idc >= 100) {
        e.emplace_back("chroma_format_idc", s.chroma_format_idc);
        e.emplace_back("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
        e.emplace_back("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
        e.emplace_back("qpprime_y_zero_transform_bypass_flag",
                       s.qpprime_y_zero_transform_bypass_flag);
        e.emplace_back("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
        if (s.seq_scaling_matrix_present_flag)
            for (int i = 0; i < 8; ++i)
                e.emplace_back(idx("seq_scaling_list_present_flag", i),
                               s.seq_scaling_list_present_flag[i]);
    }
    e.emplace_back("log2_max_frame_num_minus4", s.log2_max_frame_num - 4);
    e.emplace_back("pic_order_cnt_type", s.pic_order_cnt_type);
    if (s.pic_order_cnt_type == 0) {
        e.emplace_back("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb - 4);
    } else if (s.pic_order_cnt_type == 1) {
        e.emplace_back("delta_pic_order_always_zero_flag", s.delta_pic_order_always_zero_flag);
        e.emplace_back("offset_for_non_ref_pic", s.offset_for_non_ref_pic);
        e.emplace_back("offset_for_top_to_bottom_field", s.offset_for_top_to_bottom_field);
        e.emplace_back("num_ref_frames_in_pic_order_cnt_cycle",
                       s.num_ref_frames_in_pic_order_cnt_cycle);
        for (int i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i)
            e.emplace_back(idx("offset_for_ref_frame", i), s.offset_for_ref_frame[i]);
    }
    e.emplace_back("max_num_ref_frames", s.num_ref_frames);
    e.emplace_back("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
    e.emplace_back("pic_width_in_mbs_minus1", s.pic_width_in_mbs - 1);
    e.emplace_back("pic_height_in_map_units_minus1", s.pic_height_in_map_units - 1);
    e.emplace_back("frame_mbs_only_flag", s.frame_mbs_only_flag);
    if (!s.frame_mbs_only_flag)
        e.emplace_back("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
    e.emplace_back("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
    e.emplace_back("frame_cropping_flag", s.frame_cropping_flag);
    if (s.frame_cropping_flag) {
        e.emplace_back("frame_crop_left_offset", s.frame_crop_left_offset);
        e.emplace_back("frame_crop_right_offset", s.frame_crop_right_offset);
        e.emplace_back("frame_crop_top_offset", s.frame_crop_top_offset);
        e.emplace_back("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
    }
    e.emplace_back("vui_parameters_present_flag", s.vui_parameters_present_flag);
    if (!s.vui_parameters_present_flag) return e;
    const vui_record& v = s.vui;
    e.emplace_back("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
    if (v.aspect_ratio_info_present_flag) {
        e.emplace_back("aspect_ratio_idc", v.aspect_ratio_idc);
        if (v.aspect_ratio_idc == 255) {
            e.emplace_back("sar_width", v.sar_width);
            e.emplace_back("sar_height", v.sar_height);
        }
    }
    e.emplace_back("overscan_info_present_flag", v.overscan_info_present_flag);
    if (v.overscan_info_present_flag)
        e.emplace_back("overscan_appropriate_flag", v.overscan_appropriate_flag);
    e.emplace_back("video_signal_type_present_flag", v.video_signal_type_present_flag);
    if (v.video_signal_type_present_flag) {
        e.emplace_back("video_format", v.video_format);
        e.emplace_back("video_full_range_flag", v.video_full_range_flag);
        e.emplace_back("colour_description_present_flag", v.colour_description_present_flag);
        if (v.colour_description_present_flag) {
            e.emplace_back("colour_primaries", v.colour_primaries);
            e.emplace_back("transfer_characteristics", v.transfer_characteristics);
            e.emplace_back("matrix_coefficients", v.matrix_coefficients);
        }
    }
    e.emplace_back("chroma_loc_info_present_flag", v.chroma_loc_info_present_flag);
    if (v.chroma_loc_info_present_flag) {
        e.emplace_back("chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field);
        e.emplace_back("chroma_sample_loc_type_bottom_field",
                       v.chroma_sample_loc_type_bottom_field);
    }
    e.emplace_back("timing_info_present_flag", v.timing_info_present_flag);
    if (v.timing_info_present_flag) {
        e.emplace_back("num_units_in_tick", static_cast<uint32_t>(v.num_units_in_tick));
        e.emplace_back("time_scale", static_cast<uint32_t>(v.time_scale));
        e.emplace_back("fixed_frame_rate_flag", v.fixed_frame_rate_flag);
    }
    e.emplace_back("nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag);
    if (v.nal_hrd_parameters_present_flag) add_hrd(e, v.nal_hrd);
    e.emplace_back("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag);
    if (v.vcl_hrd_parameters_present_flag) add_hrd(e, v.vcl_hrd);
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)
        e.emplace_back("low_delay_hrd_flag", v.low_delay_hrd_flag);
    e.emplace_back("pic_struct_present_flag", v.pic_struct_present_flag);
    e.emplace_back("bitstream_restriction_flag", v.bitstream_restriction_flag);
    if (v.bitstream_restriction_flag) {
        e.emplace_back("motion_vectors_over_pic_boundaries_flag",
                       v.motion_vectors_over_pic_boundaries_flag);
        e.emplace_back("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom);
        e.emplace_back("max_bits_per_mb_denom", v.max_bits_per_mb_denom);
        e.emplace_back("log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal);
        e.emplace_back("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical);
        e.emplace_back("max_num_reorder_frames", v.num_reorder_frames);
        e.emplace_back("max_dec_frame_buffering", v.max_dec_frame_buffering);
    }
    return e;
}

Elements pps_elements(const pps_record& p, bool extension) {
    Elements e;
    e.emplace_back("pic_parameter_set_id", p.pic_parameter_set_id);
    e.emplace_back("seq_parameter_set_id", p.seq_parameter_set_id);
    e.emplace_back("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
    e.emplace_back("bottom_field_pic_order_in_frame_present_flag", p.pic_order_present_flag);
    e.emplace_back("num_slice_groups_minus1", p.num_slice_groups - 1);
    if (p.num_slice_groups > 1) {
        e.emplace_back("slice_group_map_type", p.slice_group_map_type);
        if (p.slice_group_map_type == 0)
            for (int i = 0; i < p.num_slice_groups; ++i)
                e.emplace_back(idx("run_length_minus1", i), p.run_length[i] - 1);
    }
    e.emplace_back("num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_default_active - 1);
    e.emplace_back("num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_default_active - 1);
    e.emplace_back("weighted_pred_flag", p.weighted_pred_flag);
    e.emplace_back("weighted_bipred_idc", p.weighted_bipred_idc);
    e.emplace_back("pic_init_qp_minus26", p.pic_init_qp - 26);
    e.emplace_back("pic_init_qs_minus26", p.pic_init_qs - 26);
    e.emplace_back("chroma_qp_index_offset", p.chroma_qp_index_offset);
    e.emplace_back("deblocking_filter_control_present_flag",
                   p.deblocking_filter_control_present_flag);
    e.emplace_back("constrained_intra_pred_flag", p.constrained_intra_pred_flag);
    e.emplace_back("redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag);
    if (extension) {
        e.emplace_back("transform_8x8_mode_flag", p.transform_8x8_mode_flag);
        e.emplace_back("pic_scaling_matrix_present_flag", p.pic_scaling_matrix_present_flag);
        if (p.pic_scaling_matrix_present_flag)
            for (int i = 0; i < (p.transform_8x8_mode_flag ? 8 : 6); ++i)
                e.emplace_back(idx("pic_scaling_list_present_flag", i),
                               p.pic_scaling_list_present_flag[i]);
        e.emplace_back("second_chroma_qp_index_offset", p.second_chroma_qp_index_offset);
    }
    return e;
}

}  // namespace codec_oracle
