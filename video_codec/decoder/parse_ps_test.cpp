#include "video_codec/decoder/parse_ps.h"

#include <gtest/gtest.h>

#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/decoder_test_util.h"
#include "video_codec/decoder/status.h"

using namespace vcodec;

namespace {

class ParamSetTest : public DecoderFixture {
  protected:
    void SetUp() override { open(); }
    int sps(const SpsOptions& o, orvh_sps_info* info = nullptr) {
        Nal nal = make_sps(o);
        orvh_nal_unit unit{static_cast<int32_t>(nal.size()), nal.data(), -1, -1};
        orvh_sps_info local{};
        return orvh_dec_sps_info_from_nal(dec_, &unit, info ? info : &local);
    }
    int pps(const PpsOptions& o) {
        Nal nal = make_pps(o);
        orvh_nal_unit unit{static_cast<int32_t>(nal.size()), nal.data(), -1, -1};
        uint8_t ten[10];
        return orvh_dec_pps_info_from_nal(dec_, &unit, ten);
    }
};

// Each refusal says why, as the caller reads it.
TEST_F(ParamSetTest, SpsAcceptanceAndRefusals) {
    struct Case {
        const char* what;
        SpsOptions o;
        int status;
        const char* text;
    };
    auto with = [](auto change) {
        SpsOptions o;
        change(o);
        return o;
    };
    const Case cases[] = {
        {"extended profile with constraint_set0", with([](SpsOptions& o) {
             o.profile_idc = 88;
             o.constraint_flags = 8;
         }),
         0, ""},
        {"extended profile without constraints", with([](SpsOptions& o) { o.profile_idc = 88; }),
         DEC_ERR_PROFILE, "unsupported profile 88"},
        {"profile 144 with constraint_set1 reads high fields", with([](SpsOptions& o) {
             o.profile_idc = 144;
             o.constraint_flags = 4;
         }),
         0, ""},
        {"seq_parameter_set_id 32", with([](SpsOptions& o) { o.sps_id = 32; }), DEC_ERR_SPS_ID,
         "SPS id 32 out of range"},
        {"log2 MaxFrameNum 17", with([](SpsOptions& o) { o.log2_max_frame_num_minus4 = 13; }),
         DEC_ERR_LOG2_FRAME_NUM, "unsupported frame numbers of 17 bits"},
        {"log2 MaxPicOrderCntLsb 17", with([](SpsOptions& o) { o.log2_max_poc_lsb_minus4 = 13; }),
         DEC_ERR_LOG2_POC_LSB, "unsupported order counts of 17 bits"},
        {"pic_order_cnt_type 3", with([](SpsOptions& o) { o.poc_type = 3; }), DEC_ERR_POC_TYPE,
         "unsupported order count type 3"},
        {"17 reference frames", with([](SpsOptions& o) { o.num_ref_frames = 17; }),
         DEC_ERR_NUM_REF_FRAMES, "unsupported 17 reference frames"},
        {"width wraps 16 bits", with([](SpsOptions& o) { o.width_mbs = 65537; }),
         DEC_ERR_UNSUPPORTED_SPS, "unsupported picture size 1048592x144"},
        {"beyond level 5.1 frame size", with([](SpsOptions& o) {
             o.width_mbs = 300;
             o.height_map_units = 200;
         }),
         DEC_ERR_UNSUPPORTED_SPS, "unsupported picture size 4800x3200"},
        {"8K at level 6.2", with([](SpsOptions& o) {
             o.level_idc = 62;
             o.width_mbs = 512;
             o.height_map_units = 270;
         }),
         DEC_ERR_UNSUPPORTED_SPS, "unsupported picture size 8192x4320"},
        {"cropping everything", with([](SpsOptions& o) {
             o.crop = 1;
             o.crop_left = 50;
             o.crop_right = 50;
         }),
         DEC_ERR_UNSUPPORTED_SPS, "cropping leaves no picture"},
        {"max_dec_frame_buffering 17", with([](SpsOptions& o) {
             o.vui = true;
             o.restriction = true;
             o.max_dec_frame_buffering = 17;
         }),
         DEC_ERR_UNSUPPORTED_SPS, "unsupported buffer of 17 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orvh_dec_close(dec_);
        open();
        EXPECT_EQ(sps(c.o), c.status);
        EXPECT_STREQ(orvh_dec_refusal_text(dec_), c.text);
    }
}

// Sample formats this decoder does not decode are refused for the feature,
// with a text that names it; 4:2:0 8-bit under a 4:4:4 profile decodes.
TEST_F(ParamSetTest, UnsupportedFormatsAreRefusedByName) {
    struct Case {
        int profile;
        uint32_t chroma;
        int separate;
        uint32_t depth_luma, depth_chroma;
        int bypass;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {122, 2, 0, 0, 0, 0, DEC_ERR_CHROMA_FORMAT, "unsupported chroma format 2"},
        {244, 3, 0, 0, 0, 0, DEC_ERR_CHROMA_FORMAT, "unsupported chroma format 3"},
        {44, 3, 0, 0, 0, 0, DEC_ERR_CHROMA_FORMAT, "unsupported chroma format 3"},
        {100, 0, 0, 0, 0, 0, DEC_ERR_CHROMA_FORMAT, "unsupported chroma format 0"},
        {244, 3, 1, 0, 0, 0, DEC_ERR_SEPARATE_PLANES, "unsupported separate colour planes"},
        {110, 1, 0, 2, 2, 0, DEC_ERR_BIT_DEPTH, "unsupported bit depth 10"},
        {110, 1, 0, 0, 1, 0, DEC_ERR_BIT_DEPTH, "unsupported bit depth 9"},
        {244, 1, 0, 0, 0, 1, DEC_ERR_LOSSLESS, "unsupported lossless coding"},
        {244, 1, 0, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        orvh_dec_close(dec_);
        open();
        SpsOptions o;
        o.profile_idc = c.profile;
        o.chroma_format_idc = c.chroma;
        o.separate_colour_plane = c.separate;
        o.bit_depth_luma_minus8 = c.depth_luma;
        o.bit_depth_chroma_minus8 = c.depth_chroma;
        o.transform_bypass = c.bypass;
        EXPECT_EQ(sps(o), c.status);
        EXPECT_STREQ(orvh_dec_refusal_text(dec_), c.text);
        EXPECT_EQ(dec_->sps[0] == nullptr, c.status != 0);
    }
}

TEST_F(ParamSetTest, RefusedSpsLeavesTheSlotAndInfoUnchanged) {
    orvh_sps_info info{};
    EXPECT_EQ(orvh_dec_get_sps_info(dec_, &info), DEC_ERR_NO_SPS);
    SpsOptions good;
    ASSERT_EQ(sps(good), 0);
    SpsOptions bad;
    bad.width_mbs = 70000;
    EXPECT_EQ(sps(bad, &info), DEC_ERR_UNSUPPORTED_SPS);
    EXPECT_EQ(dec_->sps[0]->pic_width_in_mbs, 11);
}

// An SPS cut short keeps whatever sizes it read: they are refused before the
// DPB size is computed from them (16-bit sizes would overflow it).
TEST_F(ParamSetTest, TruncatedSpsWithOversizedPictureIsRefused) {
    SpsOptions huge;
    huge.width_mbs = 40000;
    huge.height_map_units = 40000;
    huge.frame_mbs_only = 0;
    const Nal full = make_sps(huge);
    for (size_t cut = 2; cut <= full.size(); ++cut) {
        Nal nal(full.begin(), full.begin() + static_cast<long>(cut));
        orvh_nal_unit unit{static_cast<int32_t>(nal.size()), nal.data(), -1, -1};
        orvh_sps_info info{};
        EXPECT_NE(orvh_dec_sps_info_from_nal(dec_, &unit, &info), 0) << cut;
        const sps_record* stored = dec_->sps[0];
        if (stored != nullptr) {
            EXPECT_LE(stored->pic_width_in_mbs, DEC_MAX_DIMENSION_MBS) << cut;
        }
    }
}

TEST_F(ParamSetTest, SpsInfoAndCropping) {
    SpsOptions o;
    o.width_mbs = 120;
    o.height_map_units = 68;
    o.level_idc = 40;
    o.crop = 1;
    o.crop_bottom = 4;
    o.vui = true;
    o.timing = true;
    o.pic_struct_present = true;
    orvh_sps_info info{};
    ASSERT_EQ(sps(o, &info), 0);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1088);
    EXPECT_EQ(info.visible_width, 1920);
    EXPECT_EQ(info.visible_height, 1080);
    EXPECT_EQ(info.luma_offset, 0);
    EXPECT_EQ(info.time_scale, 60000);
    EXPECT_EQ(info.num_units_in_tick, 1001);
    EXPECT_EQ(info.frame_flags, 1 | 1 << 8);
    EXPECT_EQ(info.chroma_format_idc, 1);
    // Cropping with a top offset moves the first visible sample.
    o.crop_top = 2;
    o.crop_left = 3;
    ASSERT_EQ(sps(o, &info), 0);
    EXPECT_EQ(info.luma_offset, 32 * 120 * 2 + 6);
    EXPECT_EQ(info.chroma_offset, 8 * 120 * 2 + 3);
    EXPECT_EQ(info.visible_height, 1088 - 12);
}

TEST_F(ParamSetTest, DpbSizeByLevel) {
    struct Case {
        int profile, constraints, level;
        uint32_t w, h;
        bool restriction;
        uint32_t buffering;
        int frames;
    };
    const Case cases[] = {
        {66, 0, 31, 80, 45, false, 0, 5},  // 720p at level 3.1
        {66, 0, 30, 11, 9, false, 0, 16},  // QCIF at level 3, capped
        {66, 0, 30, 11, 9, true, 0, 1},    // max_dec_frame_buffering 0 counts 1
        {100, 0, 11, 11, 9, false, 0, 9},  // High at 11: level 1.1, 345600 bytes
        {77, 1, 11, 11, 9, false, 0, 4},   // Main with constraint_set3: level 1b
    };
    for (const Case& c : cases) {
        SpsOptions o;
        o.profile_idc = c.profile;
        o.constraint_flags = c.constraints;
        o.level_idc = c.level;
        o.width_mbs = c.w;
        o.height_map_units = c.h;
        o.vui = c.restriction;
        o.restriction = c.restriction;
        o.max_dec_frame_buffering = c.buffering;
        o.sps_id = static_cast<uint32_t>(&c - cases);
        ASSERT_EQ(sps(o), 0);
        EXPECT_EQ(dec_->active_sps->max_dpb_frames, c.frames) << "case " << o.sps_id;
    }
}

TEST_F(ParamSetTest, MisalignedVuiKeepsTheSpsWithoutIt) {
    SpsOptions o;
    o.vui = true;
    o.timing = true;
    o.hrd_cpb_cnt = 33;
    orvh_sps_info info{};
    EXPECT_EQ(sps(o, &info), 0) << "the SPS itself is usable";
    ASSERT_NE(dec_->sps[0], nullptr);
    EXPECT_EQ(dec_->sps[0]->status, 0);
    EXPECT_EQ(dec_->sps[0]->vui_parameters_present_flag, 0);
    EXPECT_EQ(info.time_scale, 0);
}

TEST_F(ParamSetTest, PpsRules) {
    SpsOptions main_sps;
    main_sps.profile_idc = 77;
    ASSERT_EQ(sps(main_sps), 0);
    PpsOptions groups;
    groups.slice_groups = 2;
    groups.map_values = {3, 2};
    EXPECT_EQ(pps(groups), DEC_ERR_SLICE_GROUPS);
    EXPECT_EQ(dec_->pps[0]->status, DEC_ERR_SLICE_GROUPS);

    PpsOptions qp;
    qp.pps_id = 1;
    qp.pic_init_qp_minus26 = -27;
    EXPECT_EQ(pps(qp), DEC_ERR_QP_RANGE);
    EXPECT_EQ(dec_->pps[1]->pic_init_qp, 26);
    EXPECT_EQ(dec_->pps[1]->status, DEC_ERR_QP_RANGE);

    PpsOptions bad_sps;
    bad_sps.pps_id = 2;
    bad_sps.sps_id = 40;
    EXPECT_EQ(pps(bad_sps), DEC_ERR_SPS_ID);
    EXPECT_EQ(dec_->pps[2]->status, DEC_ERR_SPS_ID);

    // After a High SPS the extension is read; after profile 110 it is not.
    SpsOptions high;
    high.profile_idc = 100;
    ASSERT_EQ(sps(high), 0);
    PpsOptions ext;
    ext.pps_id = 3;
    ext.extension = true;
    EXPECT_EQ(pps(ext), 0);
    EXPECT_EQ(dec_->pps[3]->transform_8x8_mode_flag, 1);
    EXPECT_EQ(dec_->pps[3]->second_chroma_qp_index_offset, -4);
    PpsOptions plain;
    plain.pps_id = 4;
    EXPECT_EQ(pps(plain), 0);
    EXPECT_EQ(dec_->pps[4]->transform_8x8_mode_flag, 0);
    EXPECT_EQ(dec_->pps[4]->second_chroma_qp_index_offset, 3);
    high.profile_idc = 110;
    ASSERT_EQ(sps(high), 0);
    EXPECT_EQ(pps(ext), 0);
    EXPECT_EQ(dec_->pps[3]->transform_8x8_mode_flag, 0);
}

TEST_F(ParamSetTest, SliceGroupPpsLimits) {
    SpsOptions baseline;  // slice groups allowed
    ASSERT_EQ(sps(baseline), 0);
    PpsOptions nine;
    nine.slice_groups = 9;
    EXPECT_EQ(pps(nine), DEC_ERR_SLICE_GROUPS);
    PpsOptions explicit_map;
    explicit_map.pps_id = 1;
    explicit_map.slice_groups = 3;
    explicit_map.map_type = 6;
    explicit_map.map_values.assign(99, 1);
    EXPECT_EQ(pps(explicit_map), 0);
    EXPECT_EQ(dec_->pps[1]->slice_group_link_count, 99);
    explicit_map.map_values[50] = 3;  // group id beyond the three groups
    EXPECT_EQ(pps(explicit_map), DEC_ERR_SLICE_GROUPS);
    // With settings flag 0x400 slice groups are refused.
    orvh_dec_close(dec_);
    open(ORVH_DEC_REFUSE_SLICE_GROUPS);
    PpsOptions two;
    two.slice_groups = 2;
    two.map_values = {1, 1};
    EXPECT_EQ(pps(two), DEC_ERR_SLICE_GROUPS);
}

}  // namespace
