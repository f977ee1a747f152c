// Test helpers: parameter sets, slices and SEI messages built by hand, and a
// decoder fixture that feeds them.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "video_codec/decoder/decoder.h"
#include "video_codec/decoder/test_bitwriter.h"

namespace vcodec {

using Nal = std::vector<uint8_t>;

struct SpsOptions {
    int profile_idc = 66;
    int constraint_flags = 0;  // bits: set0 = 8, set1 = 4, set2 = 2, set3 = 1
    int level_idc = 30;
    uint32_t sps_id = 0;
    uint32_t chroma_format_idc = 1;
    int separate_colour_plane = 0;  // written when chroma_format_idc is 3
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    int transform_bypass = 0;
    uint32_t log2_max_frame_num_minus4 = 0;
    uint32_t poc_type = 0;
    uint32_t log2_max_poc_lsb_minus4 = 2;
    uint32_t num_ref_frames = 2;
    int gaps_allowed = 0;  // gaps_in_frame_num_value_allowed_flag
    uint32_t width_mbs = 11;
    uint32_t height_map_units = 9;
    int frame_mbs_only = 1;
    bool mbaff = false;  // mb_adaptive_frame_field_flag when frame_mbs_only is 0
    int crop = 0;
    uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
    bool vui = false;
    bool timing = false;
    uint32_t num_units_in_tick = 1001, time_scale = 60000;
    int hrd_cpb_cnt = 0;  // 0: no NAL HRD
    int hrd_cpb_removal_delay_length = 24, hrd_dpb_output_delay_length = 24,
        hrd_time_offset_length = 0;
    bool pic_struct_present = false;
    bool restriction = false;
    uint32_t max_dec_frame_buffering = 4;
};

inline Nal make_sps(const SpsOptions& o) {
    TestBitWriter w;
    w.u(8, static_cast<uint32_t>(o.profile_idc))
        .u(4, static_cast<uint32_t>(o.constraint_flags))
        .u(4, 0);
    w.u(8, static_cast<uint32_t>(o.level_idc)).ue(o.sps_id);
    if (o.profile_idc >= 100 || o.profile_idc == 44) {
        w.ue(o.chroma_format_idc);
        if (o.chroma_format_idc == 3) w.u(1, static_cast<uint32_t>(o.separate_colour_plane));
        w.ue(o.bit_depth_luma_minus8)
            .ue(o.bit_depth_chroma_minus8)
            .u(1, static_cast<uint32_t>(o.transform_bypass))
            .u(1, 0);
    }
    w.ue(o.log2_max_frame_num_minus4).ue(o.poc_type);
    if (o.poc_type == 0) w.ue(o.log2_max_poc_lsb_minus4);
    w.ue(o.num_ref_frames).u(1, static_cast<uint32_t>(o.gaps_allowed));
    w.ue(o.width_mbs - 1).ue(o.height_map_units - 1);
    w.u(1, static_cast<uint32_t>(o.frame_mbs_only));
    if (!o.frame_mbs_only) w.u(1, o.mbaff ? 1 : 0);
    w.u(1, 1).u(1, static_cast<uint32_t>(o.crop));
    if (o.crop) w.ue(o.crop_left).ue(o.crop_right).ue(o.crop_top).ue(o.crop_bottom);
    w.u(1, o.vui ? 1 : 0);
    if (o.vui) {
        w.u(1, 0).u(1, 0).u(1, 0).u(1, 0);  // aspect, overscan, signal type, chroma loc
        w.u(1, o.timing ? 1 : 0);
        if (o.timing)
            w.u(16, o.num_units_in_tick >> 16)
                .u(16, o.num_units_in_tick & 0xFFFF)
                .u(16, o.time_scale >> 16)
                .u(16, o.time_scale & 0xFFFF)
                .u(1, 1);
        w.u(1, o.hrd_cpb_cnt > 0 ? 1 : 0);
        if (o.hrd_cpb_cnt > 0) {
            w.ue(static_cast<uint32_t>(o.hrd_cpb_cnt - 1)).u(4, 0).u(4, 0);
            for (int i = 0; i < o.hrd_cpb_cnt && i < 40; ++i) w.ue(1000).ue(2000).u(1, 0);
            w.u(5, 23)
                .u(5, static_cast<uint32_t>(o.hrd_cpb_removal_delay_length - 1))
                .u(5, static_cast<uint32_t>(o.hrd_dpb_output_delay_length - 1))
                .u(5, static_cast<uint32_t>(o.hrd_time_offset_length));
        }
        w.u(1, 0);  // VCL HRD
        if (o.hrd_cpb_cnt > 0) w.u(1, 0);
        w.u(1, o.pic_struct_present ? 1 : 0).u(1, o.restriction ? 1 : 0);
        if (o.restriction) w.u(1, 1).ue(0).ue(0).ue(9).ue(9).ue(0).ue(o.max_dec_frame_buffering);
    }
    w.trailing();
    return w.nal(3, 7);
}

struct PpsOptions {
    uint32_t pps_id = 0;
    uint32_t sps_id = 0;
    uint32_t slice_groups = 1;
    uint32_t map_type = 0;
    std::vector<uint32_t> map_values;  // run lengths (type 0) or slice_group_id (type 6)
    int32_t pic_init_qp_minus26 = 0;
    int weighted_pred = 0;
    int weighted_bipred_idc = 0;
    int redundant_pic_cnt_present = 0;
    uint32_t num_ref_idx_l0_default_minus1 = 0;
    bool extension = false;
};

inline Nal make_pps(const PpsOptions& o) {
    TestBitWriter w;
    w.ue(o.pps_id).ue(o.sps_id).u(1, 0).u(1, 0).ue(o.slice_groups - 1);
    if (o.slice_groups > 1) {
        w.ue(o.map_type);
        if (o.map_type == 0)
            for (uint32_t v : o.map_values) w.ue(v - 1);
        if (o.map_type == 6) {
            w.ue(static_cast<uint32_t>(o.map_values.size()) - 1);
            const int bits = o.slice_groups > 4 ? 3 : o.slice_groups > 2 ? 2 : 1;
            for (uint32_t v : o.map_values) w.u(bits, v);
        }
    }
    w.ue(o.num_ref_idx_l0_default_minus1).ue(0).u(1, static_cast<uint32_t>(o.weighted_pred));
    w.u(2, static_cast<uint32_t>(o.weighted_bipred_idc)).se(o.pic_init_qp_minus26).se(0).se(3);
    w.u(1, 1).u(1, 0).u(1, static_cast<uint32_t>(o.redundant_pic_cnt_present));
    if (o.extension) w.u(1, 1).u(1, 0).se(-4);
    w.trailing();
    return w.nal(3, 8);
}

struct SliceOptions {
    uint32_t first_mb = 0;
    uint32_t slice_type = 7;  // I (all slices of the picture)
    uint32_t pps_id = 0;
    uint32_t frame_num = 0;
    bool idr = true;
    uint32_t idr_pic_id = 0;
    uint32_t poc_lsb = 0;
    int nal_ref_idc = 3;
    int override_refs = -1;  // num_ref_idx_l0_active_minus1 when >= 0
    uint32_t luma_log2_weight_denom = 0;
    int32_t luma_weight = 1;  // when weights are present
    uint32_t redundant_pic_cnt = 0;
    int redundant_pic_cnt_present = 0;
    int weighted = 0;
    int32_t qp_delta = 0;
};

// A slice header followed by a little slice data (never decoded here).
inline Nal make_slice(const SliceOptions& o, int log2_frame_num = 4, int log2_poc_lsb = 6) {
    TestBitWriter w;
    w.ue(o.first_mb).ue(o.slice_type).ue(o.pps_id).u(log2_frame_num, o.frame_num);
    if (o.idr) w.ue(o.idr_pic_id);
    w.u(log2_poc_lsb, o.poc_lsb);
    if (o.redundant_pic_cnt_present) w.ue(o.redundant_pic_cnt);
    const uint32_t type = o.slice_type % 5;
    if (type == 1) w.u(1, 1);  // direct_spatial_mv_pred_flag
    if (type == 0 || type == 1) {
        w.u(1, o.override_refs >= 0 ? 1 : 0);
        if (o.override_refs >= 0) {
            w.ue(static_cast<uint32_t>(o.override_refs));
            if (type == 1) w.ue(0);
        }
        w.u(1, 0);
        if (type == 1) w.u(1, 0);
        if (o.weighted && type == 0) {
            w.ue(o.luma_log2_weight_denom).ue(0);
            const int refs = o.override_refs >= 0 ? o.override_refs + 1 : 1;
            for (int i = 0; i < refs; ++i) w.u(1, 1).se(o.luma_weight).se(0).u(1, 0);
        }
    }
    if (o.nal_ref_idc != 0) {
        if (o.idr)
            w.u(1, 0).u(1, 0);
        else
            w.u(1, 0);
    }
    w.se(o.qp_delta);
    w.ue(0).se(0).se(0);  // deblocking control present in make_pps
    w.u(8, 0xA5).u(8, 0x5A).trailing();
    return w.nal(o.nal_ref_idc, o.idr ? 5 : 1);
}

// SEI NAL unit with the given messages (type, payload bytes).
inline Nal make_sei(const std::vector<std::pair<int, std::vector<uint8_t>>>& messages) {
    TestBitWriter w;
    for (const auto& [type, payload] : messages) {
        int t = type;
        while (t >= 255) {
            w.u(8, 255);
            t -= 255;
        }
        w.u(8, static_cast<uint32_t>(t));
        int s = static_cast<int>(payload.size());
        while (s >= 255) {
            w.u(8, 255);
            s -= 255;
        }
        w.u(8, static_cast<uint32_t>(s));
        for (uint8_t b : payload) w.u(8, b);
    }
    w.trailing();
    return w.nal(0, 6);
}

class DecoderFixture : public ::testing::Test {
  protected:
    void open(uint32_t flags = 0, int skip_nonref = 0) {
        orvh_dec_settings s{};
        s.flags = flags;
        s.skip_nonref = skip_nonref;
        ASSERT_EQ(orvh_dec_open(&dec_, &s), 0);
        orvh_dec_set_option(dec_, 0);
    }
    void TearDown() override { orvh_dec_close(dec_); }
    int feed(const Nal& nal, int32_t ta = -1, int32_t tb = -1) {
        return orvh_dec_feed_ts(dec_, nal.data(), static_cast<int32_t>(nal.size()), ORVH_FEED_RTP,
                                ta, tb);
    }
    // Decodes what is queued; returns the results of the calls until 0 or a
    // negative status, and the pictures returned.
    int decode(std::vector<orvh_picture>* pictures = nullptr) {
        for (;;) {
            orvh_picture pic{};
            int r = orvh_dec_decode_frame(dec_, &pic);
            if (r <= 0) return r;
            if (pictures) pictures->push_back(pic);
        }
    }
    codec_context* dec_ = nullptr;
};

}  // namespace vcodec
