#include "video_codec/encoder/params.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "video_codec/encoder/param_text.h"

namespace vcodec {

namespace {

using int_field = int32_t orvh_enc_params::*;

struct int_key {
    const char* key;
    int_field field;
};

// Parse order up to "cqm.flags"; aliases stand before the key they share a
// field with. "rc.framerate" and the log file name are handled apart.
const int_key kParseHead[] = {
    {"profile_idc", &orvh_enc_params::profile_idc},
    {"level_idc", &orvh_enc_params::level_idc},
    {"sym_mode", &orvh_enc_params::sym_mode},
    {"intra_pred", &orvh_enc_params::intra_pred},
    {"interlace_mode", &orvh_enc_params::interlace_mode},
    {"interlace_flags", &orvh_enc_params::interlace_flags},
    {"direct_mode", &orvh_enc_params::direct_mode},
    {"poc_type", &orvh_enc_params::poc_type},
    {"calc_snr", &orvh_enc_params::calc_snr},
    {"high_compression_mode", &orvh_enc_params::high_compression_mode},
    {"sps_id", &orvh_enc_params::sps_id},
    {"pps_id", &orvh_enc_params::pps_id},
    {"cabac.init_method", &orvh_enc_params::cabac_init_method},
    {"cabac.model_num", &orvh_enc_params::cabac_model_num},
    {"rc.bframes", &orvh_enc_params::gop_bframes},
    {"gop.bframes", &orvh_enc_params::gop_bframes},
    {"rc.emulate_b_by_p", &orvh_enc_params::gop_emulate_b},
    {"gop.emulate_b", &orvh_enc_params::gop_emulate_b},
    {"rc.keyframes", &orvh_enc_params::gop_keyframes},
    {"gop.keyframes", &orvh_enc_params::gop_keyframes},
    {"gop.idr_period", &orvh_enc_params::gop_idr_period},
    {"gop.num_units", &orvh_enc_params::gop_num_units},
    {"gop.time_scale", &orvh_enc_params::gop_time_scale},
};

const int_key kParseRateControl[] = {
    {"rc.type", &orvh_enc_params::rc_type},
    {"rc.kbps", &orvh_enc_params::rc_kbps},
    {"rc.qp_intra", &orvh_enc_params::rc_qp_intra},
    {"rc.qp_modulation", &orvh_enc_params::rc_qp_modulation},
    {"rc.scene_detect", &orvh_enc_params::rc_scene_detect},
    {"rc.qp_delta_p", &orvh_enc_params::rc_qp_delta_p},
    {"rc.qp_delta_b", &orvh_enc_params::rc_qp_delta_b},
    {"rc.mb_update", &orvh_enc_params::rc_mb_update},
    {"rc.vbr.auto_qp", &orvh_enc_params::rc_auto_qp},
    {"rc.auto_qp", &orvh_enc_params::rc_auto_qp},
    {"rc.vbr.qp_min", &orvh_enc_params::rc_qp_min},
    {"rc.qp_min", &orvh_enc_params::rc_qp_min},
    {"rc.vbr.qp_max", &orvh_enc_params::rc_qp_max},
    {"rc.qp_max", &orvh_enc_params::rc_qp_max},
};

const int_key kParseBody[] = {
    {"rc.cbr.delay_ms", &orvh_enc_params::rc_cbr_delay_ms},
    {"rc.cbr_delay_ms", &orvh_enc_params::rc_cbr_delay_ms},
    {"rc.vbr_delay_ms", &orvh_enc_params::rc_vbr_delay_ms},
    {"me.pel_resolution", &orvh_enc_params::me_pel_resolution},
    {"me.flags", &orvh_enc_params::me_flags},
    {"me.sad_type", &orvh_enc_params::me_sad_type},
    {"me.subdiv", &orvh_enc_params::me_subdiv},
    {"me.range", &orvh_enc_params::me_range},
    {"me.max_refs", &orvh_enc_params::me_max_refs},
    {"me.use_idr_long_term", &orvh_enc_params::me_use_idr_long_term},
    {"me.scale", &orvh_enc_params::me_scale},
    {"rd.enable_i", &orvh_enc_params::rd_enable_i},
    {"rd.enable_p", &orvh_enc_params::rd_enable_p},
    {"rd.enable_b", &orvh_enc_params::rd_enable_b},
    {"slice.mode", &orvh_enc_params::slice_mode},
    {"slice.param", &orvh_enc_params::slice_param},
    {"slice.i_param", &orvh_enc_params::slice_i_param},
    {"slice.b_param", &orvh_enc_params::slice_b_param},
    {"slice.fmo_type", &orvh_enc_params::slice_fmo_type},
    {"deblock.flag", &orvh_enc_params::deblock_flag},
    {"deblock.disable", &orvh_enc_params::deblock_disable},
    {"deblock.alpha_c0", &orvh_enc_params::deblock_alpha_c0},
    {"deblock.beta_c0", &orvh_enc_params::deblock_beta_c0},
    {"auto_config", &orvh_enc_params::auto_config},
    {"codec.quality", &orvh_enc_params::codec_quality},
    {"input.material", &orvh_enc_params::input_material},
    {"input.noisy", &orvh_enc_params::input_noisy},
    {"output.bitrate", &orvh_enc_params::output_bitrate},
    {"output.detect", &orvh_enc_params::output_detect},
    {"output.interval", &orvh_enc_params::output_interval},
    {"output.target", &orvh_enc_params::output_target},
    {"mt.disable", &orvh_enc_params::mt_disable},
    {"mt.num_threads", &orvh_enc_params::mt_num_threads},
    {"mt.num_groups", &orvh_enc_params::mt_num_groups},
    {"cpu_disable", &orvh_enc_params::cpu_disable},
    {"frext.transform8x8", &orvh_enc_params::frext_transform8x8},
    {"denoise.level", &orvh_enc_params::denoise_level},
    {"denoise.skip_chroma", &orvh_enc_params::denoise_skip_chroma},
    {"denoise.skip_luma", &orvh_enc_params::denoise_skip_luma},
    {"denoise.force_fields", &orvh_enc_params::denoise_force_fields},
    {"error_resilience.enable", &orvh_enc_params::error_resilience_enable},
    {"error_resilience.initial_expected_loss_percent",
     &orvh_enc_params::error_resilience_initial_expected_loss_percent},
    {"error_resilience.intra_update_method",
     &orvh_enc_params::error_resilience_intra_update_method},
    {"error_resilience.full_motion_update_period",
     &orvh_enc_params::error_resilience_full_motion_update_period},
    {"error_resilience.fast_motion_update_period",
     &orvh_enc_params::error_resilience_fast_motion_update_period},
    {"error_resilience.me_region_width_in_mbs",
     &orvh_enc_params::error_resilience_me_region_width_in_mbs},
    {"error_resilience.me_region_height_in_mbs",
     &orvh_enc_params::error_resilience_me_region_height_in_mbs},
    {"fmo.num_slice_groups", &orvh_enc_params::fmo_num_slice_groups},
    {"fmo.type", &orvh_enc_params::fmo_type},
    {"fmo.type0_mb_lines_in_group_run", &orvh_enc_params::fmo_type0_mb_lines_in_group_run},
    {"fmo.internal_group_slice_mode", &orvh_enc_params::fmo_internal_group_slice_mode},
    {"fmo.internal_group_slice_param", &orvh_enc_params::fmo_internal_group_slice_param},
    {"fmo.internal_group_slice_i_param", &orvh_enc_params::fmo_internal_group_slice_i_param},
    {"rtp.packet_mode", &orvh_enc_params::rtp_packet_mode},
    {"rtp.payload_size", &orvh_enc_params::rtp_payload_size},
    {"wp.enable_p", &orvh_enc_params::wp_enable_p},
    {"wp.enable_b", &orvh_enc_params::wp_enable_b},
    {"cqm.method", &orvh_enc_params::cqm_method},
    {"cqm.flags", &orvh_enc_params::cqm_flags},
};

const char* const kCqmKeys4x4[6] = {"cqm.intra4x4y", "cqm.intra4x4u", "cqm.intra4x4v",
                                    "cqm.inter4x4y", "cqm.inter4x4u", "cqm.inter4x4v"};
const char* const kCqmKeys8x8[2] = {"cqm.intra8x8y", "cqm.inter8x8y"};

// After the scaling lists, up to the point where the VUI presets are stored.
const int_key kParseFlags[] = {
    {"arib_flag", &orvh_enc_params::arib_flag},
    {"delimiter_flag", &orvh_enc_params::delimiter_flag},
    {"sei.pic_timing_flag", &orvh_enc_params::sei_pic_timing_flag},
    {"level_limits_flag", &orvh_enc_params::level_limits_flag},
};

// The VUI keys in record order; the parser stores its presets after the first five.
const int_key kVuiKeys[] = {
    {"vui.aspect_ratio_idc", &orvh_enc_params::vui_aspect_ratio_idc},
    {"vui.sar_width", &orvh_enc_params::vui_sar_width},
    {"vui.sar_height", &orvh_enc_params::vui_sar_height},
    {"vui.fixed_frame_rate_flag", &orvh_enc_params::vui_fixed_frame_rate_flag},
    {"vui.low_delay_hrd_flag", &orvh_enc_params::vui_low_delay_hrd_flag},
    {"vui.overscan_info_present_flag", &orvh_enc_params::vui_overscan_info_present_flag},
    {"vui.overscan_appropriate_flag", &orvh_enc_params::vui_overscan_appropriate_flag},
    {"vui.video_signal_type_present_flag", &orvh_enc_params::vui_video_signal_type_present_flag},
    {"vui.video_format", &orvh_enc_params::vui_video_format},
    {"vui.video_full_range_flag", &orvh_enc_params::vui_video_full_range_flag},
    {"vui.colour_description_present_flag", &orvh_enc_params::vui_colour_description_present_flag},
    {"vui.colour_primaries", &orvh_enc_params::vui_colour_primaries},
    {"vui.transfer_characteristics", &orvh_enc_params::vui_transfer_characteristics},
    {"vui.matrix_coefficients", &orvh_enc_params::vui_matrix_coefficients},
    {"vui.chroma_loc_info_present_flag", &orvh_enc_params::vui_chroma_loc_info_present_flag},
    {"vui.chroma_sample_loc_type_top_field",
     &orvh_enc_params::vui_chroma_sample_loc_type_top_field},
    {"vui.chroma_sample_loc_type_bottom_field",
     &orvh_enc_params::vui_chroma_sample_loc_type_bottom_field},
    {"vui.bitstream_restriction_flag", &orvh_enc_params::vui_bitstream_restriction_flag},
    {"vui.motion_vectors_over_pic_boundaries_flag",
     &orvh_enc_params::vui_motion_vectors_over_pic_boundaries_flag},
    {"vui.max_bytes_per_pic_denom", &orvh_enc_params::vui_max_bytes_per_pic_denom},
    {"vui.max_bits_per_mb_denom", &orvh_enc_params::vui_max_bits_per_mb_denom},
    {"vui.log2_max_mv_length_horizontal", &orvh_enc_params::vui_log2_max_mv_length_horizontal},
    {"vui.log2_max_mv_length_vertical", &orvh_enc_params::vui_log2_max_mv_length_vertical},
    {"vui.num_reorder_frames", &orvh_enc_params::vui_num_reorder_frames},
    {"vui.max_dec_frame_buffering", &orvh_enc_params::vui_max_dec_frame_buffering},
};
constexpr int kVuiBeforePresets = 5;

// Dump order; `hex` marks the bit sets.
struct dump_key {
    const char* key;
    int_field field;
    bool hex;
};

const dump_key kDumpHead[] = {
    {"profile_idc", &orvh_enc_params::profile_idc, false},
    {"level_idc", &orvh_enc_params::level_idc, false},
    {"sym_mode", &orvh_enc_params::sym_mode, false},
    {"intra_pred", &orvh_enc_params::intra_pred, false},
    {"poc_type", &orvh_enc_params::poc_type, false},
    {"calc_snr", &orvh_enc_params::calc_snr, false},
    {"high_compression_mode", &orvh_enc_params::high_compression_mode, true},
    {"interlace_mode", &orvh_enc_params::interlace_mode, false},
    {"interlace_flags", &orvh_enc_params::interlace_flags, false},
    {"direct_mode", &orvh_enc_params::direct_mode, false},
    {"arib_flag", &orvh_enc_params::arib_flag, false},
    {"delimiter_flag", &orvh_enc_params::delimiter_flag, false},
    {"sei.pic_timing_flag", &orvh_enc_params::sei_pic_timing_flag, false},
    {"level_limits_flag", &orvh_enc_params::level_limits_flag, false},
    {"gop.keyframes", &orvh_enc_params::gop_keyframes, false},
    {"gop.idr_period", &orvh_enc_params::gop_idr_period, false},
    {"gop.bframes", &orvh_enc_params::gop_bframes, false},
    {"gop.emulate_b", &orvh_enc_params::gop_emulate_b, false},
    {"gop.num_units", &orvh_enc_params::gop_num_units, false},
    {"gop.time_scale", &orvh_enc_params::gop_time_scale, false},
    {"rc.type", &orvh_enc_params::rc_type, false},
    {"rc.kbps", &orvh_enc_params::rc_kbps, false},
    {"rc.auto_qp", &orvh_enc_params::rc_auto_qp, false},
    {"rc.qp_intra", &orvh_enc_params::rc_qp_intra, false},
    {"rc.qp_delta_p", &orvh_enc_params::rc_qp_delta_p, false},
    {"rc.qp_delta_b", &orvh_enc_params::rc_qp_delta_b, false},
    {"rc.qp_min", &orvh_enc_params::rc_qp_min, false},
    {"rc.qp_max", &orvh_enc_params::rc_qp_max, false},
    {"rc.mb_update", &orvh_enc_params::rc_mb_update, false},
    {"rc.qp_modulation", &orvh_enc_params::rc_qp_modulation, false},
    {"rc.scene_detect", &orvh_enc_params::rc_scene_detect, false},
    {"rc.cbr_delay_ms", &orvh_enc_params::rc_cbr_delay_ms, false},
    {"rc.vbr_delay_ms", &orvh_enc_params::rc_vbr_delay_ms, false},
    {"me.flags", &orvh_enc_params::me_flags, true},
    {"me.subdiv", &orvh_enc_params::me_subdiv, true},
    {"me.range", &orvh_enc_params::me_range, false},
    {"me.max_refs", &orvh_enc_params::me_max_refs, false},
    {"rd.enable_i", &orvh_enc_params::rd_enable_i, false},
    {"rd.enable_p", &orvh_enc_params::rd_enable_p, false},
    {"rd.enable_b", &orvh_enc_params::rd_enable_b, false},
    {"slice.mode", &orvh_enc_params::slice_mode, false},
    {"slice.param", &orvh_enc_params::slice_param, false},
    {"slice.i_param", &orvh_enc_params::slice_i_param, false},
    {"slice.b_param", &orvh_enc_params::slice_b_param, false},
    {"deblock.flag", &orvh_enc_params::deblock_flag, false},
    {"deblock.disable", &orvh_enc_params::deblock_disable, false},
    {"deblock.alpha_c0", &orvh_enc_params::deblock_alpha_c0, false},
    {"deblock.beta_c0", &orvh_enc_params::deblock_beta_c0, false},
    {"cpu_disable", &orvh_enc_params::cpu_disable, true},
    {"mt.disable", &orvh_enc_params::mt_disable, false},
    {"mt.num_threads", &orvh_enc_params::mt_num_threads, false},
    {"mt.num_groups", &orvh_enc_params::mt_num_groups, false},
    {"frext.transform8x8", &orvh_enc_params::frext_transform8x8, false},
    {"denoise.level", &orvh_enc_params::denoise_level, false},
    {"denoise.skip_chroma", &orvh_enc_params::denoise_skip_chroma, false},
    {"denoise.skip_luma", &orvh_enc_params::denoise_skip_luma, false},
    {"denoise.force_fields", &orvh_enc_params::denoise_force_fields, false},
    {"error_resilience.enable", &orvh_enc_params::error_resilience_enable, false},
    {"error_resilience.initial_expected_loss_percent",
     &orvh_enc_params::error_resilience_initial_expected_loss_percent, false},
    {"error_resilience.intra_update_method", &orvh_enc_params::error_resilience_intra_update_method,
     false},
    {"error_resilience.full_motion_update_period",
     &orvh_enc_params::error_resilience_full_motion_update_period, false},
    {"error_resilience.fast_motion_update_period",
     &orvh_enc_params::error_resilience_fast_motion_update_period, false},
    {"error_resilience.me_region_height_in_mbs",
     &orvh_enc_params::error_resilience_me_region_height_in_mbs, false},
    {"fmo.num_slice_groups", &orvh_enc_params::fmo_num_slice_groups, false},
    {"fmo.type", &orvh_enc_params::fmo_type, false},
    {"fmo.type0_mb_lines_in_group_run", &orvh_enc_params::fmo_type0_mb_lines_in_group_run, false},
    {"fmo.internal_group_slice_mode", &orvh_enc_params::fmo_internal_group_slice_mode, false},
    {"fmo.internal_group_slice_param", &orvh_enc_params::fmo_internal_group_slice_param, false},
    {"fmo.internal_group_slice_i_param", &orvh_enc_params::fmo_internal_group_slice_i_param, false},
    {"rtp.packet_mode", &orvh_enc_params::rtp_packet_mode, false},
    {"rtp.payload_size", &orvh_enc_params::rtp_payload_size, false},
};

const dump_key kDumpTail[] = {
    {"wp.enable_p", &orvh_enc_params::wp_enable_p, false},
    {"wp.enable_b", &orvh_enc_params::wp_enable_b, false},
    {"cqm.method", &orvh_enc_params::cqm_method, false},
    {"cqm.flags", &orvh_enc_params::cqm_flags, true},
};

void parse_keys(orvh_enc_params* p, char** lines, const int_key* first, const int_key* last) {
    for (const int_key* k = first; k != last; ++k) param_get_int(lines, k->key, &(p->*k->field));
}

void write_line(FILE* out, const char* key, int32_t value, bool hex) {
    if (!hex)
        std::fprintf(out, "%s = %d\n", key, value);
    else if ((static_cast<uint32_t>(value) >> 16) == 0)
        std::fprintf(out, "%s = 0x%04x\n", key, static_cast<uint32_t>(value));
    else
        std::fprintf(out, "%s = 0x%08x\n", key, static_cast<uint32_t>(value));
}

}  // namespace

void enc_param_defaults(orvh_enc_params* p) {
    std::memset(p, 0, sizeof(*p));
    p->profile_idc = 66;
    p->level_idc = 32;
    p->gop_num_units = 10000;
    p->gop_time_scale = 300000;
    p->gop_keyframes = 30;
    p->gop_bframes = 0;
    p->gop_idr_period = 1;
    p->rc_type = 0;
    p->rc_kbps = 1000;
    p->rc_qp_intra = 30;
    p->rc_qp_modulation = 1;
    p->rc_scene_detect = 70;
    p->rc_auto_qp = 1;
    std::strcpy(p->rc_log_file, "orvh-dualpass.log");
    p->rc_cbr_delay_ms = 0;
    p->rc_qp_delta_p = 4;
    p->rc_qp_delta_b = 4;
    p->rc_mb_update = -1;
    p->me_max_refs = 1;
    p->me_sad_type = 0;
    p->me_range = 16;
    p->me_subdiv = 1;
    p->me_pel_resolution = 2;
    p->wp_enable_p = 0;
    p->wp_enable_b = 0;
    p->cqm_method = 0;
    p->cqm_flags = 0;
    std::memset(&p->cqm_lists, 16, sizeof(p->cqm_lists));
}

void enc_param_parse(orvh_enc_params* p, char** lines) {
    enc_param_defaults(p);
    if (lines == nullptr) return;
    parse_keys(p, lines, std::begin(kParseHead), std::end(kParseHead));
    int32_t frame_rate = 0;
    if (param_get_int(lines, "rc.framerate", &frame_rate) && frame_rate > 0) {
        p->gop_num_units = 10000;  // so the value is frames per second x 10000
        p->gop_time_scale = frame_rate;
    }
    parse_keys(p, lines, std::begin(kParseRateControl), std::end(kParseRateControl));
    param_get_string(lines, "rc.vbr.log_file", p->rc_log_file, sizeof(p->rc_log_file));
    param_get_string(lines, "rc.log_file", p->rc_log_file, sizeof(p->rc_log_file));
    parse_keys(p, lines, std::begin(kParseBody), std::end(kParseBody));
    if (p->cqm_flags != 0) {
        for (int i = 0; i < 6; ++i)
            param_get_int_list(lines, kCqmKeys4x4[i], p->cqm_lists.list4x4[i], 16);
        for (int i = 0; i < 2; ++i)
            param_get_int_list(lines, kCqmKeys8x8[i], p->cqm_lists.list8x8[i], 64);
    }
    parse_keys(p, lines, std::begin(kParseFlags), std::end(kParseFlags));
    parse_keys(p, lines, std::begin(kVuiKeys), std::begin(kVuiKeys) + kVuiBeforePresets);
    p->vui_video_format = 5;  // unspecified
    p->vui_colour_primaries = 2;
    p->vui_transfer_characteristics = 2;
    p->vui_matrix_coefficients = 2;
    parse_keys(p, lines, std::begin(kVuiKeys) + kVuiBeforePresets, std::end(kVuiKeys));
}

std::vector<enc_param_int_key> enc_param_int_keys() {
    auto dumped_as = [](int_field field) -> const char* {
        for (const dump_key& k : kDumpHead)
            if (k.field == field) return k.key;
        for (const int_key& k : kVuiKeys)
            if (k.field == field) return k.key;
        for (const dump_key& k : kDumpTail)
            if (k.field == field) return k.key;
        return "";
    };
    std::vector<enc_param_int_key> keys;
    auto add = [&](const int_key* first, const int_key* last) {
        for (const int_key* k = first; k != last; ++k)
            keys.push_back({k->key, dumped_as(k->field)});
    };
    add(std::begin(kParseHead), std::end(kParseHead));
    keys.push_back({"rc.framerate", ""});  // stored as the time scale
    add(std::begin(kParseRateControl), std::end(kParseRateControl));
    add(std::begin(kParseBody), std::end(kParseBody));
    add(std::begin(kParseFlags), std::end(kParseFlags));
    add(std::begin(kVuiKeys), std::end(kVuiKeys));
    return keys;
}

int enc_param_read_file(orvh_enc_params* p, const char* path) {
    char** lines = param_read_lines(path);
    if (lines == nullptr) return -1;
    enc_param_parse(p, lines);
    param_free_lines(lines);
    return 0;
}

void enc_param_dump(const orvh_enc_params* p) {
    if (!p->dump_enabled) return;
    char path[sizeof(p->dump_path)];
    std::memcpy(path, p->dump_path, sizeof(path));
    path[sizeof(path) - 1] = '\0';  // a caller's unterminated name is cut, not overrun
    FILE* file = path[0] != '\0' ? std::fopen(path, "w") : nullptr;
    FILE* out = file != nullptr ? file : stdout;
    for (const dump_key& k : kDumpHead) write_line(out, k.key, p->*k.field, k.hex);
    for (const int_key& k : kVuiKeys) write_line(out, k.key, p->*k.field, false);
    for (const dump_key& k : kDumpTail) write_line(out, k.key, p->*k.field, k.hex);
    std::fputs("\n", out);
    if (file != nullptr)
        std::fclose(file);
    else
        std::fflush(stdout);
}

}  // namespace vcodec
