// Slice headers as ffmpeg's trace_headers reads them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/codec_encode/mb_coder_test_support.h"
#include "tests/codec_oracle/header_elements.h"
#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/encoder/encoder_test_support.h"

using namespace vcodec;

namespace {

using element_map = std::map<std::string, int64_t>;

// Codes `count` pictures (IDR first, then P unless `all_idr`) and returns the
// slice headers ffmpeg reads, with the NAL header byte of each slice.
struct traced {
    std::vector<element_map> headers;
    std::vector<int> nal_bytes;
};

traced code_and_trace(const orvh_enc_params& params, int count, bool all_idr, int qp,
                      bool keep_deblocking = false) {
    forced_encoder enc(params, keep_deblocking);
    const int w = 16 * enc.width_mbs(), h = 16 * enc.height_mbs();
    for (int pic = 0; pic < count; ++pic) {
        forced_picture fp;
        fp.idr = pic == 0 || all_idr;
        fp.slice_type = fp.idr ? 2 : 0;
        fp.slice_qps = {qp};
        EXPECT_EQ(enc.code_picture(pattern_frame(w, h, pic), fp, [](forced_mb&) {}), 0);
    }
    traced out;
    const std::vector<uint8_t>& s = enc.stream();
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 &&
            ((s[i + 4] & 0x1F) == 1 || (s[i + 4] & 0x1F) == 5))
            out.nal_bytes.push_back(s[i + 4]);
    codec_oracle::TempDir dir;
    const std::string file = dir.file("s.264");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    std::vector<codec_oracle::TraceSection> trace;
    EXPECT_TRUE(codec_oracle::trace_headers(file, &trace, dir.path()));
    for (const auto& section : trace)
        if (section.title == "Slice Header")
            out.headers.push_back(codec_oracle::as_map(section.elements));
    EXPECT_EQ(out.headers.size(), static_cast<size_t>(count));
    return out;
}

orvh_enc_params pipeline() {
    orvh_enc_params p = enc_test::media_pipeline(64, 48, 66, 300000, 0);
    return p;
}

TEST(SliceHeaderOracle, MediaPipelineIdrAndPSlices) {
    const traced t = code_and_trace(pipeline(), 3, false, 28);
    ASSERT_EQ(t.headers.size(), 3u);
    EXPECT_EQ(t.nal_bytes, (std::vector<int>{0x25, 0x21, 0x21}));
    const element_map& idr = t.headers[0];
    EXPECT_EQ(idr.at("first_mb_in_slice"), 0);
    EXPECT_EQ(idr.at("slice_type"), 2);
    EXPECT_EQ(idr.at("pic_parameter_set_id"), 0);
    EXPECT_EQ(idr.at("frame_num"), 0);
    EXPECT_EQ(idr.at("idr_pic_id"), 0);
    EXPECT_EQ(idr.at("pic_order_cnt_lsb"), 0);
    EXPECT_EQ(idr.at("delta_pic_order_cnt_bottom"), 1);
    EXPECT_EQ(idr.at("no_output_of_prior_pics_flag"), 0);
    EXPECT_EQ(idr.at("long_term_reference_flag"), 0);
    for (int i = 1; i < 3; ++i) {
        const element_map& p = t.headers[i];
        EXPECT_EQ(p.at("slice_type"), 0);
        EXPECT_EQ(p.at("frame_num"), i);
        EXPECT_EQ(p.at("pic_order_cnt_lsb"), 2 * i);
        EXPECT_EQ(p.at("num_ref_idx_active_override_flag"), 0);
        EXPECT_EQ(p.at("ref_pic_list_modification_flag_l0"), 0);
        EXPECT_EQ(p.at("adaptive_ref_pic_marking_mode_flag"), 0);
    }
}

TEST(SliceHeaderOracle, IdrPicIdCountsModulo256) {
    const traced t = code_and_trace(pipeline(), 257, true, 30);
    ASSERT_EQ(t.headers.size(), 257u);
    EXPECT_EQ(t.headers[0].at("idr_pic_id"), 0);
    EXPECT_EQ(t.headers[1].at("idr_pic_id"), 1);
    EXPECT_EQ(t.headers[255].at("idr_pic_id"), 255);
    EXPECT_EQ(t.headers[256].at("idr_pic_id"), 0);
}

TEST(SliceHeaderOracle, BottomFieldOrderDeltaFollowsInterlaceFlags) {
    for (const auto& c :
         {std::make_pair(0x00, 1), std::make_pair(0x04, -1), std::make_pair(0x14, 0)}) {
        orvh_enc_params p = pipeline();
        p.interlace_flags = c.first;
        const traced t = code_and_trace(p, 1, false, 28);
        ASSERT_EQ(t.headers.size(), 1u);
        EXPECT_EQ(t.headers[0].at("delta_pic_order_cnt_bottom"), c.second) << c.first;
    }
}

TEST(SliceHeaderOracle, BroadcastFlagAddsFiveAndComparesOverrideWithOne) {
    orvh_enc_params p = pipeline();
    p.arib_flag = 1;
    const traced t = code_and_trace(p, 2, false, 28);
    ASSERT_EQ(t.headers.size(), 2u);
    EXPECT_EQ(t.headers[0].at("slice_type"), 7);
    EXPECT_EQ(t.headers[1].at("slice_type"), 5);
    EXPECT_EQ(t.headers[1].at("num_ref_idx_active_override_flag"), 0);
}

TEST(SliceHeaderOracle, SliceQpDeltaAgainstPicInitQp) {
    orvh_enc_params p = pipeline();
    p.rc_qp_intra = 34;
    p.rc_qp_delta_p = 0;
    const traced t = code_and_trace(p, 1, false, 30);
    ASSERT_EQ(t.headers.size(), 1u);
    EXPECT_EQ(t.headers[0].at("slice_qp_delta"), -4);
}

TEST(SliceHeaderOracle, DeblockingFields) {
    orvh_enc_params off = pipeline();
    off.deblock_flag = 1;
    off.deblock_disable = 1;
    traced t = code_and_trace(off, 1, false, 28, true);
    ASSERT_EQ(t.headers.size(), 1u);
    EXPECT_EQ(t.headers[0].at("disable_deblocking_filter_idc"), 1);
    EXPECT_EQ(t.headers[0].count("slice_alpha_c0_offset_div2"), 0u);

    orvh_enc_params on = pipeline();
    on.deblock_flag = 1;
    on.deblock_disable = 0;
    on.deblock_alpha_c0 = -3;
    on.deblock_beta_c0 = 2;
    t = code_and_trace(on, 1, false, 28, true);
    ASSERT_EQ(t.headers.size(), 1u);
    EXPECT_EQ(t.headers[0].at("disable_deblocking_filter_idc"), 0);
    EXPECT_EQ(t.headers[0].at("slice_alpha_c0_offset_div2"), -3);
    EXPECT_EQ(t.headers[0].at("slice_beta_offset_div2"), 2);
}

// The reorder to the frame three frame numbers back is written only when the
// store holds that frame.
TEST(SliceHeaderSetup, ThreeBackReorderOnlyWithTheFrameHeld) {
    orvh_enc_params params = pipeline();
    params.error_resilience_enable = 0;
    params.me_max_refs = 3;
    forced_encoder enc(params);
    const int w = 16 * enc.width_mbs(), h = 16 * enc.height_mbs();
    auto code = [&](int pic) {
        forced_picture fp;
        fp.idr = pic == 0;
        fp.slice_type = fp.idr ? 2 : 0;
        ASSERT_EQ(enc.code_picture(pattern_frame(w, h, pic), fp, [](forced_mb&) {}), 0);
    };
    code(0);
    code(1);
    slice_header header{};
    header.frame_num = 2;
    header.num_ref_idx_l0_active = 2;
    slice_use_ref_three_back(enc.codec(), &header);  // frame 255 was never coded
    EXPECT_EQ(header.ref_pic_list_modification_flag_l0, 0);
    EXPECT_EQ(header.num_ref_idx_l0_active, 2);
    code(2);
    code(3);
    header.frame_num = 4;  // frames 1, 2 and 3 are held
    slice_use_ref_three_back(enc.codec(), &header);
    EXPECT_EQ(header.ref_pic_list_modification_flag_l0, 1);
    EXPECT_EQ(header.num_ref_idx_l0_active, 1);
    EXPECT_EQ(header.modification_of_pic_nums_idc[0][0], 0);
    EXPECT_EQ(header.abs_diff_pic_num[0][0], 3);
    EXPECT_EQ(header.modification_of_pic_nums_idc[0][1], 3);
}

}  // namespace
