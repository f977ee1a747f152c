#include "video_codec/encoder/param_set_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "video_codec/common/param_sets.h"
#include "video_codec/decoder/bitstream.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/encoder/encoder_test_support.h"
#include "video_codec/encoder/param_check.h"
#include "video_codec/encoder/params.h"
#include "video_codec/encoder/status.h"

using namespace vcodec;

namespace {

// The encoder's sets written for `params` and read back by a decoder.
class WrittenSets {
  public:
    explicit WrittenSets(orvh_enc_params params) : params_(params) {
        codec_ = static_cast<codec_context*>(std::calloc(1, sizeof(codec_context)));
        dec_ = orvh_dec_open_default();
        EXPECT_GE(enc_param_check(&params_), 0);
        EXPECT_EQ(enc_build_sps(codec_, &params_, &nals_), ENC_OK);
        EXPECT_EQ(write_pps(codec_, &params_, &nals_), ENC_OK);
    }
    ~WrittenSets() {
        codec_ctx_free(codec_);
        orvh_dec_close(dec_);
    }
    WrittenSets(const WrittenSets&) = delete;
    WrittenSets& operator=(const WrittenSets&) = delete;

    const sps_record& sps() const { return *codec_->active_sps; }
    const pps_record& pps() const { return *codec_->active_pps; }
    // The decoder's reading of the SPS NAL.
    const sps_record& read_sps() {
        orvh_nal_unit unit{nals_.sps_length, nals_.sps, -1, -1};
        orvh_sps_info info{};
        EXPECT_EQ(orvh_dec_sps_info_from_nal(dec_, &unit, &info), 0);
        return *dec_->sps[params_.sps_id];
    }
    const pps_record& read_pps() {
        read_sps();
        orvh_nal_unit unit{nals_.pps_length, nals_.pps, -1, -1};
        uint8_t ten[10];
        EXPECT_EQ(orvh_dec_pps_info_from_nal(dec_, &unit, ten), 0);
        return *dec_->pps[params_.pps_id];
    }
    const enc_param_set_nals& nals() const { return nals_; }
    codec_context* codec() { return codec_; }

  private:
    orvh_enc_params params_;
    codec_context* codec_;
    codec_context* dec_;
    enc_param_set_nals nals_;
};

#define EXPECT_SAME(field) EXPECT_EQ(a.field, b.field) << #field

void expect_same_hrd(const hrd_record& a, const hrd_record& b) {
    EXPECT_SAME(cpb_cnt);
    EXPECT_SAME(bit_rate_scale);
    EXPECT_SAME(cpb_size_scale);
    for (int i = 0; i < a.cpb_cnt; ++i) {
        EXPECT_SAME(bit_rate_value[i]);
        EXPECT_SAME(cpb_size_value[i]);
        EXPECT_SAME(cbr_flag[i]);
    }
    EXPECT_SAME(initial_cpb_removal_delay_length);
    EXPECT_SAME(cpb_removal_delay_length);
    EXPECT_SAME(dpb_output_delay_length);
    EXPECT_SAME(time_offset_length);
}

// Every element the SPS carries, field for field.
void expect_same_sps(const sps_record& a, const sps_record& b) {
    EXPECT_SAME(profile_idc);
    for (int i = 0; i < 4; ++i) EXPECT_SAME(constraint_set_flags[i]);
    EXPECT_SAME(level_idc);
    EXPECT_SAME(seq_parameter_set_id);
    EXPECT_SAME(chroma_format_idc);
    EXPECT_SAME(seq_scaling_matrix_present_flag);
    for (int i = 0; i < 8 && a.seq_scaling_matrix_present_flag; ++i) {
        EXPECT_SAME(seq_scaling_list_present_flag[i]);
        if (i < 6)
            for (int j = 0; j < 16; ++j) EXPECT_SAME(scaling_list_4x4[i][j]);
        else
            for (int j = 0; j < 64; ++j) EXPECT_SAME(scaling_list_8x8[i - 6][j]);
    }
    EXPECT_SAME(log2_max_frame_num);
    EXPECT_SAME(pic_order_cnt_type);
    EXPECT_SAME(log2_max_pic_order_cnt_lsb);
    EXPECT_SAME(num_ref_frames);
    EXPECT_SAME(gaps_in_frame_num_value_allowed_flag);
    EXPECT_SAME(pic_width_in_mbs);
    EXPECT_SAME(pic_height_in_map_units);
    EXPECT_SAME(frame_height_in_mbs);
    EXPECT_SAME(frame_mbs_only_flag);
    EXPECT_SAME(mb_adaptive_frame_field_flag);
    EXPECT_SAME(direct_8x8_inference_flag);
    EXPECT_SAME(frame_cropping_flag);
    EXPECT_SAME(frame_crop_left_offset);
    EXPECT_SAME(frame_crop_right_offset);
    EXPECT_SAME(frame_crop_top_offset);
    EXPECT_SAME(frame_crop_bottom_offset);
    EXPECT_SAME(vui_parameters_present_flag);
    EXPECT_SAME(max_dpb_frames);
    const vui_record& va = a.vui;
    const vui_record& vb = b.vui;
    EXPECT_EQ(va.aspect_ratio_info_present_flag, vb.aspect_ratio_info_present_flag);
    if (va.aspect_ratio_info_present_flag) {
        EXPECT_EQ(va.aspect_ratio_idc, vb.aspect_ratio_idc);
        if (va.aspect_ratio_idc == 255) {
            EXPECT_EQ(va.sar_width, vb.sar_width);
            EXPECT_EQ(va.sar_height, vb.sar_height);
        }
    }
    EXPECT_EQ(va.overscan_info_present_flag, vb.overscan_info_present_flag);
    EXPECT_EQ(va.video_signal_type_present_flag, vb.video_signal_type_present_flag);
    EXPECT_EQ(va.chroma_loc_info_present_flag, vb.chroma_loc_info_present_flag);
    EXPECT_EQ(va.timing_info_present_flag, vb.timing_info_present_flag);
    EXPECT_EQ(va.num_units_in_tick, vb.num_units_in_tick);
    EXPECT_EQ(va.time_scale, vb.time_scale);
    EXPECT_EQ(va.fixed_frame_rate_flag, vb.fixed_frame_rate_flag);
    EXPECT_EQ(va.nal_hrd_parameters_present_flag, vb.nal_hrd_parameters_present_flag);
    if (va.nal_hrd_parameters_present_flag) {
        expect_same_hrd(va.nal_hrd, vb.nal_hrd);
        EXPECT_EQ(va.low_delay_hrd_flag, vb.low_delay_hrd_flag);
    }
    EXPECT_EQ(va.vcl_hrd_parameters_present_flag, vb.vcl_hrd_parameters_present_flag);
    EXPECT_EQ(va.pic_struct_present_flag, vb.pic_struct_present_flag);
    EXPECT_EQ(va.bitstream_restriction_flag, vb.bitstream_restriction_flag);
    if (va.bitstream_restriction_flag) {
        EXPECT_EQ(va.motion_vectors_over_pic_boundaries_flag,
                  vb.motion_vectors_over_pic_boundaries_flag);
        EXPECT_EQ(va.max_bytes_per_pic_denom, vb.max_bytes_per_pic_denom);
        EXPECT_EQ(va.max_bits_per_mb_denom, vb.max_bits_per_mb_denom);
        EXPECT_EQ(va.log2_max_mv_length_horizontal, vb.log2_max_mv_length_horizontal);
        EXPECT_EQ(va.log2_max_mv_length_vertical, vb.log2_max_mv_length_vertical);
        EXPECT_EQ(va.num_reorder_frames, vb.num_reorder_frames);
        EXPECT_EQ(va.max_dec_frame_buffering, vb.max_dec_frame_buffering);
    }
}

void expect_same_pps(const pps_record& a, const pps_record& b) {
    EXPECT_SAME(pic_parameter_set_id);
    EXPECT_SAME(seq_parameter_set_id);
    EXPECT_SAME(entropy_coding_mode_flag);
    EXPECT_SAME(pic_order_present_flag);
    EXPECT_SAME(num_slice_groups);
    if (a.num_slice_groups > 1) {
        EXPECT_SAME(slice_group_map_type);
        for (int i = 0; i < a.num_slice_groups && a.slice_group_map_type == 0; ++i)
            EXPECT_SAME(run_length[i]);
    }
    EXPECT_SAME(num_ref_idx_l0_default_active);
    EXPECT_SAME(num_ref_idx_l1_default_active);
    EXPECT_SAME(weighted_pred_flag);
    EXPECT_SAME(weighted_bipred_idc);
    EXPECT_SAME(pic_init_qp);
    EXPECT_SAME(pic_init_qs);
    EXPECT_SAME(chroma_qp_index_offset);
    EXPECT_SAME(deblocking_filter_control_present_flag);
    EXPECT_SAME(constrained_intra_pred_flag);
    EXPECT_SAME(redundant_pic_cnt_present_flag);
    EXPECT_SAME(transform_8x8_mode_flag);
    EXPECT_SAME(pic_scaling_matrix_present_flag);
    EXPECT_SAME(second_chroma_qp_index_offset);
}

#undef EXPECT_SAME

orvh_enc_params media_640x480() { return enc_test::media_pipeline(640, 480, 66, 384000, 300); }

TEST(EncParamSetWriterTest, MediaPipelineSets) {
    WrittenSets sets(media_640x480());
    const sps_record& sps = sets.read_sps();
    EXPECT_EQ(sets.nals().sps[0], 0x27);
    EXPECT_EQ(sps.profile_idc, 66);
    EXPECT_EQ(sps.constraint_set_flags[0], 1);
    EXPECT_EQ(sps.constraint_set_flags[1] | sps.constraint_set_flags[2], 0);
    EXPECT_EQ(sps.level_idc, 32);
    EXPECT_EQ(sps.seq_parameter_set_id, 0);
    EXPECT_EQ(sps.log2_max_frame_num, 8);
    EXPECT_EQ(sps.pic_order_cnt_type, 0);
    EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb, 8);
    EXPECT_EQ(sps.num_ref_frames, 1);
    EXPECT_EQ(sps.pic_width_in_mbs, 40);
    EXPECT_EQ(sps.pic_height_in_map_units, 30);
    EXPECT_EQ(sps.frame_mbs_only_flag, 1);
    EXPECT_EQ(sps.direct_8x8_inference_flag, 1);
    EXPECT_EQ(sps.frame_cropping_flag, 0);
    EXPECT_EQ(sps.vui.aspect_ratio_info_present_flag, 0);
    EXPECT_EQ(sps.vui.timing_info_present_flag, 1);
    EXPECT_EQ(sps.vui.num_units_in_tick, 10000);
    EXPECT_EQ(sps.vui.time_scale, 303030);
    EXPECT_EQ(sps.vui.fixed_frame_rate_flag, 0);
    EXPECT_EQ(sps.vui.nal_hrd_parameters_present_flag, 0);
    expect_same_sps(sets.sps(), sps);

    const pps_record& pps = sets.read_pps();
    EXPECT_EQ(sets.nals().pps[0], 0x28);
    EXPECT_EQ(pps.pic_parameter_set_id, 0);
    EXPECT_EQ(pps.seq_parameter_set_id, 0);
    EXPECT_EQ(pps.entropy_coding_mode_flag, 0);
    EXPECT_EQ(pps.pic_order_present_flag, 1);
    EXPECT_EQ(pps.num_slice_groups, 1);
    EXPECT_EQ(pps.num_ref_idx_l0_default_active, 1);
    EXPECT_EQ(pps.weighted_pred_flag | pps.weighted_bipred_idc, 0);
    EXPECT_EQ(pps.pic_init_qp, 26 + 8);
    EXPECT_EQ(pps.deblocking_filter_control_present_flag, 0);
    EXPECT_EQ(pps.constrained_intra_pred_flag, 1);
    expect_same_pps(sets.pps(), pps);
}

TEST(EncParamSetWriterTest, EdgeCasesReadBackFieldForField) {
    struct Case {
        const char* what;
        void (*change)(orvh_enc_params*);
        void (*check)(const sps_record&, const pps_record&);
    };
    const Case cases[] = {
        {"1280x720 without cropping",
         [](orvh_enc_params* p) {
             p->width = 1280;
             p->height = 720;
         },
         [](const sps_record& s, const pps_record&) {
             EXPECT_EQ(s.pic_height_in_map_units - 1, 44);
             EXPECT_EQ(s.frame_cropping_flag, 0);
         }},
        {"1920x1080 cropped",
         [](orvh_enc_params* p) {
             p->width = 1920;
             p->height = 1080;
         },
         [](const sps_record& s, const pps_record&) {
             EXPECT_EQ(s.pic_height_in_map_units - 1, 67);
             EXPECT_EQ(s.frame_cropping_flag, 1);
             EXPECT_EQ(s.frame_crop_bottom_offset, 4);
             EXPECT_EQ(s.frame_crop_right_offset, 0);
         }},
        {"HRD 5/515 and 6/755",
         [](orvh_enc_params* p) {
             p->sei_pic_timing_flag = 1;
             p->rc_type = 1;
             p->rc_kbps = 1000;
             p->rc_vbr_delay_ms = 500;
         },
         [](const sps_record& s, const pps_record&) {
             ASSERT_EQ(s.vui.nal_hrd_parameters_present_flag, 1);
             EXPECT_EQ(s.vui.nal_hrd.bit_rate_scale, 5);
             EXPECT_EQ(s.vui.nal_hrd.bit_rate_value[0] - 1, 515);
             EXPECT_EQ(s.vui.nal_hrd.cpb_size_scale, 6);
             EXPECT_EQ(s.vui.nal_hrd.cpb_size_value[0] - 1, 755);
             EXPECT_EQ(s.vui.nal_hrd.time_offset_length, 24);
             EXPECT_EQ(s.vui.pic_struct_present_flag, 1);
         }},
        {"pic_init_qp_minus26 25",
         [](orvh_enc_params* p) {
             p->rc_qp_intra = 50;
             p->rc_qp_delta_p = 4;
         },
         [](const sps_record&, const pps_record& q) { EXPECT_EQ(q.pic_init_qp - 26, 25); }},
        {"bitstream restriction",
         [](orvh_enc_params* p) {
             p->vui_bitstream_restriction_flag = 1;
             p->vui_motion_vectors_over_pic_boundaries_flag = 1;
             p->vui_max_bytes_per_pic_denom = 2;
             p->vui_max_bits_per_mb_denom = 1;
             p->vui_log2_max_mv_length_horizontal = 11;
             p->vui_log2_max_mv_length_vertical = 9;
             p->vui_num_reorder_frames = 0;
             p->vui_max_dec_frame_buffering = 1;
         },
         [](const sps_record& s, const pps_record&) {
             EXPECT_EQ(s.vui.bitstream_restriction_flag, 1);
             EXPECT_EQ(s.vui.motion_vectors_over_pic_boundaries_flag, 1);
             EXPECT_EQ(s.vui.log2_max_mv_length_horizontal, 11);
             EXPECT_EQ(s.vui.max_dec_frame_buffering, 1);
         }},
        {"VUI signal, aspect ratio and chroma location",
         [](orvh_enc_params* p) {
             p->vui_aspect_ratio_idc = 255;
             p->vui_sar_width = 4;
             p->vui_sar_height = 3;
             p->vui_overscan_info_present_flag = 1;
             p->vui_video_signal_type_present_flag = 1;
             p->vui_video_format = 5;
             p->vui_colour_description_present_flag = 1;
             p->vui_colour_primaries = 1;
             p->vui_chroma_loc_info_present_flag = 1;
             p->vui_chroma_sample_loc_type_top_field = 2;
             p->vui_fixed_frame_rate_flag = 1;
         },
         [](const sps_record& s, const pps_record&) {
             EXPECT_EQ(s.vui.aspect_ratio_idc, 255);
             EXPECT_EQ(s.vui.sar_width, 4);
             EXPECT_EQ(s.vui.video_format, 5);
             EXPECT_EQ(s.vui.chroma_sample_loc_type_top_field, 2);
             EXPECT_EQ(s.vui.fixed_frame_rate_flag, 1);
         }},
        {"High profile, 8x8 transform, deblocking control",
         [](orvh_enc_params* p) {
             p->profile_idc = 100;
             p->frext_transform8x8 = 1;
             p->deblock_flag = 1;
         },
         [](const sps_record& s, const pps_record& q) {
             EXPECT_EQ(s.profile_idc, 100);
             EXPECT_EQ(q.transform_8x8_mode_flag, 1);
             EXPECT_EQ(q.deblocking_filter_control_present_flag, 1);
         }},
        {"broadcast form",
         [](orvh_enc_params* p) {
             p->arib_flag = 2;
             p->width = 320;
             p->height = 240;
         },
         [](const sps_record& s, const pps_record& q) {
             EXPECT_EQ(s.profile_idc, 66);
             EXPECT_EQ(s.level_idc, 12);
             EXPECT_EQ(
                 s.constraint_set_flags[0] & s.constraint_set_flags[1] & s.constraint_set_flags[2],
                 1);
             EXPECT_EQ(s.pic_order_cnt_type, 2);
             EXPECT_EQ(s.vui.pic_struct_present_flag, 0);
             EXPECT_EQ(q.pic_order_present_flag, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orvh_enc_params p = media_640x480();
        c.change(&p);
        WrittenSets sets(p);
        const sps_record& read = sets.read_sps();
        expect_same_sps(sets.sps(), read);
        const pps_record& read_pps = sets.read_pps();
        expect_same_pps(sets.pps(), read_pps);
        c.check(read, read_pps);
    }
}

// Custom scaling lists: in the SPS (all eight) and the PPS (six plus two with
// the 8x8 transform) read back entry for entry, the largest case fits the buffer.
TEST(EncParamSetWriterTest, ScalingListsReadBack) {
    orvh_enc_params p = media_640x480();
    p.profile_idc = 100;
    p.frext_transform8x8 = 1;
    WrittenSets sets(p);
    sps_record* sps = sets.codec()->active_sps;
    pps_record* pps = sets.codec()->active_pps;
    sps->seq_scaling_matrix_present_flag = 1;
    pps->pic_scaling_matrix_present_flag = 1;
    uint32_t seed = 7;
    auto next = [&] { return static_cast<uint8_t>(1 + (seed = seed * 1103515245 + 12345) % 255); };
    for (int i = 0; i < 8; ++i) {
        sps->seq_scaling_list_present_flag[i] = pps->pic_scaling_list_present_flag[i] = 1;
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
            uint8_t* s = i < 6 ? &sps->scaling_list_4x4[i][j] : &sps->scaling_list_8x8[i - 6][j];
            uint8_t* q = i < 6 ? &pps->scaling_list_4x4[i][j] : &pps->scaling_list_8x8[i - 6][j];
            // Alternate extremes so that every delta is as long as it gets.
            *s = j % 2 ? 8 : 136;  // deltas of -128: 17 bits each
            *q = next();
        }
    }
    enc_param_set_nals nals{};
    ASSERT_EQ(write_sps(sets.codec(), &nals), ENC_OK);
    ASSERT_EQ(pps_encode(sets.codec(), &nals), ENC_OK);
    EXPECT_GT(nals.sps_length, 460);

    codec_context* dec = orvh_dec_open_default();
    orvh_nal_unit sps_unit{nals.sps_length, nals.sps, -1, -1};
    orvh_sps_info info{};
    ASSERT_EQ(orvh_dec_sps_info_from_nal(dec, &sps_unit, &info), 0);
    expect_same_sps(*sps, *dec->sps[0]);
    orvh_nal_unit pps_unit{nals.pps_length, nals.pps, -1, -1};
    uint8_t ten[10];
    ASSERT_EQ(orvh_dec_pps_info_from_nal(dec, &pps_unit, ten), 0);
    const pps_record& read = *dec->pps[0];
    expect_same_pps(*pps, read);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(read.scaling_list_4x4[i][j], pps->scaling_list_4x4[i][j]);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 64; ++j)
            EXPECT_EQ(read.scaling_list_8x8[i][j], pps->scaling_list_8x8[i][j]);
    orvh_dec_close(dec);
}

TEST(EncParamSetWriterTest, ScalingListDeltaWraps) {
    uint8_t list[16];
    std::fill(std::begin(list), std::end(list), 200);
    uint8_t buffer[64];
    enc_bit_writer bw;
    bw_init(&bw, buffer, sizeof buffer);
    write_scaling_list(&bw, list, 16);
    bw_trailing(&bw);
    bit_reader br;
    bitreader_init(&br, buffer, bw_bytes(&bw));
    EXPECT_EQ(read_se(&br), -64);                             // 200 - 8 - 256
    for (int i = 1; i < 16; ++i) EXPECT_EQ(read_se(&br), 0);  // never ended early
}

// The writers stop at the end of their buffer and latch the overflow.
TEST(EncParamSetWriterTest, TooSmallBufferIsReported) {
    orvh_enc_params p = media_640x480();
    WrittenSets sets(p);
    EXPECT_GT(sets.nals().sps_length, 8);
    EXPECT_GT(sets.nals().pps_length, 3);
    uint8_t tiny[4];
    enc_bit_writer bw;
    bw_init(&bw, tiny, sizeof tiny);
    write_vui(&bw, &sets.sps().vui);
    EXPECT_EQ(bw.overflow, 1);
    EXPECT_EQ(bw_bytes(&bw), 4);
}

}  // namespace
