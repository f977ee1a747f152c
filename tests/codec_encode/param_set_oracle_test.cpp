// The encoder's SPS and PPS as ffmpeg's trace_headers reads them must hold
// exactly the encoder's records, for the media pipeline's settings and the
// cases that change the sets' shape (cropping, HRD, VUI, High profile with
// scaling lists, the broadcast form).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/codec_oracle/header_elements.h"
#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/common/param_sets.h"
#include "video_codec/encoder/param_check.h"
#include "video_codec/encoder/param_set_writer.h"
#include "video_codec/encoder/params.h"
#include "video_codec/encoder/status.h"

using namespace vcodec;

namespace {

using codec_oracle::Elements;

// An IDR slice header for the sets (the tool parses headers only, so a few
// bytes of slice data follow).
std::vector<uint8_t> idr_slice(const sps_record& sps, const pps_record& pps) {
    std::vector<uint8_t> nal(64);
    enc_bit_writer bw;
    bw_init(&bw, nal.data(), static_cast<int32_t>(nal.size()));
    bw_put(&bw, 8, 0x65);
    bw_ue(&bw, 0);  // first_mb_in_slice
    bw_ue(&bw, 7);  // I, all slices
    bw_ue(&bw, pps.pic_parameter_set_id);
    bw_put(&bw, sps.log2_max_frame_num, 0);
    if (!sps.frame_mbs_only_flag) bw_put(&bw, 1, 0);  // field_pic_flag
    bw_ue(&bw, 0);                                    // idr_pic_id
    if (sps.pic_order_cnt_type == 0) {
        bw_put(&bw, sps.log2_max_pic_order_cnt_lsb, 0);
        if (pps.pic_order_present_flag) bw_se(&bw, 0);
    }
    bw_put(&bw, 2, 0);  // no_output_of_prior_pics_flag, long_term_reference_flag
    bw_se(&bw, 0);      // slice_qp_delta
    if (pps.deblocking_filter_control_present_flag) bw_ue(&bw, 1);
    bw_put(&bw, 16, 0xA5A5);
    bw_trailing(&bw);
    nal.resize(static_cast<size_t>(bw_bytes(&bw)));
    return nal;
}

void append_nal(std::string* stream, const uint8_t* data, int length) {
    stream->append("\0\0\0\1", 4);
    stream->append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// Every delta_scale that trace_headers prints, in order.
std::vector<int64_t> deltas(const codec_oracle::TraceSection& section) {
    std::vector<int64_t> out;
    for (const auto& e : section.elements)
        if (codec_oracle::base_name(e.first) == "delta_scale") out.push_back(e.second);
    return out;
}

// The deltas the lists must be written with: every entry, wrapped into -128..127.
std::vector<int64_t> scaling_deltas(int present, int count, const uint8_t* flags,
                                    const uint8_t (*lists4x4)[16], const uint8_t (*lists8x8)[64]) {
    std::vector<int64_t> out;
    for (int i = 0; i < count && present; ++i) {
        if (!flags[i]) continue;
        const uint8_t* list = i < 6 ? lists4x4[i] : lists8x8[i - 6];
        int last = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
            const int d = list[j] - last;
            out.push_back(d > 127 ? d - 256 : d < -128 ? d + 256 : d);
            last = list[j];
        }
    }
    return out;
}

struct Case {
    const char* name;
    void (*change)(orvh_enc_params*);
    void (*lists)(codec_context*);  // custom scaling lists set on the records, or null
};

orvh_enc_params media_pipeline(int width, int height) {
    orvh_enc_params p{};
    orvh_enc_default_params(&p);
    p.width = width;
    p.height = height;
    p.gop_time_scale = 10000000 / 66;
    p.gop_num_units = 10000;
    p.rc_type = 1;
    p.rc_kbps = 384;
    p.rc_vbr_delay_ms = 500;
    p.error_resilience_enable = 1;
    return p;
}

void custom_lists(codec_context* codec) {
    sps_record* sps = codec->active_sps;
    pps_record* pps = codec->active_pps;
    sps->seq_scaling_matrix_present_flag = 1;
    pps->pic_scaling_matrix_present_flag = 1;
    for (int i = 0; i < 8; ++i) {
        sps->seq_scaling_list_present_flag[i] = 1;
        pps->pic_scaling_list_present_flag[i] = i % 2;
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
            const auto v = static_cast<uint8_t>(j == 0 ? 200 : 4 + (j * 37 + i * 11) % 250);
            (i < 6 ? sps->scaling_list_4x4[i][j] : sps->scaling_list_8x8[i - 6][j]) = v;
            (i < 6 ? pps->scaling_list_4x4[i][j] : pps->scaling_list_8x8[i - 6][j]) =
                static_cast<uint8_t>(255 - v);
        }
    }
}

const Case kCases[] = {
    {"media_640x480", [](orvh_enc_params*) {}, nullptr},
    {"hd_720",
     [](orvh_enc_params* p) {
         p->width = 1280;
         p->height = 720;
     },
     nullptr},
    {"full_hd_cropped",
     [](orvh_enc_params* p) {
         p->width = 1920;
         p->height = 1080;
         p->level_idc = 40;
     },
     nullptr},
    {"hrd",
     [](orvh_enc_params* p) {
         p->sei_pic_timing_flag = 1;
         p->rc_kbps = 1000;
     },
     nullptr},
    {"init_qp_51",
     [](orvh_enc_params* p) {
         p->rc_qp_intra = 50;
         p->rc_qp_delta_p = 4;
     },
     nullptr},
    {"vui_and_restriction",
     [](orvh_enc_params* p) {
         p->vui_aspect_ratio_idc = 255;
         p->vui_sar_width = 16;
         p->vui_sar_height = 11;
         p->vui_video_signal_type_present_flag = 1;
         p->vui_colour_description_present_flag = 1;
         p->vui_colour_primaries = 1;
         p->vui_transfer_characteristics = 1;
         p->vui_matrix_coefficients = 1;
         p->vui_bitstream_restriction_flag = 1;
         p->vui_motion_vectors_over_pic_boundaries_flag = 1;
         p->vui_log2_max_mv_length_horizontal = 11;
         p->vui_log2_max_mv_length_vertical = 11;
         p->vui_max_dec_frame_buffering = 1;
     },
     nullptr},
    {"high_scaling_lists",
     [](orvh_enc_params* p) {
         p->profile_idc = 100;
         p->frext_transform8x8 = 1;
         p->deblock_flag = 1;
     },
     custom_lists},
    {"broadcast",
     [](orvh_enc_params* p) {
         p->arib_flag = 2;
         p->width = 320;
         p->height = 240;
     },
     nullptr},
};

class ParamSetOracleTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParamSetOracleTest, TraceHeadersReadsTheRecords) {
    const Case& c = GetParam();
    orvh_enc_params p = media_pipeline(640, 480);
    c.change(&p);
    ASSERT_GE(enc_param_check(&p), 0);
    auto* codec = static_cast<codec_context*>(std::calloc(1, sizeof(codec_context)));
    enc_param_set_nals nals{};
    ASSERT_EQ(enc_build_sps(codec, &p, &nals), ENC_OK);
    ASSERT_EQ(write_pps(codec, &p, &nals), ENC_OK);
    if (c.lists) {
        c.lists(codec);
        ASSERT_EQ(write_sps(codec, &nals), ENC_OK);
        ASSERT_EQ(pps_encode(codec, &nals), ENC_OK);
    }
    const sps_record& sps = *codec->active_sps;
    const pps_record& pps = *codec->active_pps;

    codec_oracle::TempDir dir;
    std::string stream;
    append_nal(&stream, nals.sps, nals.sps_length);
    append_nal(&stream, nals.pps, nals.pps_length);
    const std::vector<uint8_t> slice = idr_slice(sps, pps);
    append_nal(&stream, slice.data(), static_cast<int>(slice.size()));
    const std::string file = dir.file("sets.264");
    std::ofstream(file, std::ios::binary) << stream;

    std::vector<codec_oracle::TraceSection> trace;
    ASSERT_TRUE(codec_oracle::trace_headers(file, &trace, dir.path()));
    const std::set<std::string> ignore = {"forbidden_zero_bit",
                                          "nal_ref_idc",
                                          "nal_unit_type",
                                          "rbsp_stop_one_bit",
                                          "rbsp_alignment_zero_bit",
                                          "constraint_set4_flag",
                                          "constraint_set5_flag",
                                          "reserved_zero_2bits",
                                          "delta_scale"};
    int seen = 0;
    for (const auto& section : trace) {
        if (section.title == "Sequence Parameter Set") {
            ++seen;
            EXPECT_EQ(codec_oracle::sps_elements(sps),
                      codec_oracle::filtered(section.elements, ignore));
            EXPECT_EQ(deltas(section), scaling_deltas(sps.seq_scaling_matrix_present_flag, 8,
                                                      sps.seq_scaling_list_present_flag,
                                                      sps.scaling_list_4x4, sps.scaling_list_8x8));
            if (c.lists) {
                EXPECT_EQ(deltas(section).front(), -64);  // 200 - 8 - 256
            }
        } else if (section.title == "Picture Parameter Set") {
            ++seen;
            EXPECT_EQ(codec_oracle::pps_elements(pps, sps.profile_idc == 100),
                      codec_oracle::filtered(section.elements, ignore));
            EXPECT_EQ(deltas(section), scaling_deltas(pps.pic_scaling_matrix_present_flag,
                                                      pps.transform_8x8_mode_flag ? 8 : 6,
                                                      pps.pic_scaling_list_present_flag,
                                                      pps.scaling_list_4x4, pps.scaling_list_8x8));
        }
    }
    EXPECT_EQ(seen, 2);
    codec_ctx_free(codec);
}

INSTANTIATE_TEST_SUITE_P(Sets, ParamSetOracleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
