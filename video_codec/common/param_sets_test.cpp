// Parameter-set activation and picture order count.
#include <gtest/gtest.h>

#include <cstdint>

#include "video_codec/common/codec_test_util.h"

using namespace vcodec;

namespace {

int g_rebuilds = 0;
int count_rebuild(codec_context*) { return ++g_rebuilds; }

struct Activation : ::testing::Test {
    CodecHarness h;
    void SetUp() override {
        g_rebuilds = 0;
        h.codec->scaling_tables_build = count_rebuild;
    }
};

TEST_F(Activation, MissingOrBrokenSetsLeaveTheActivePairAlone) {
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    sps_record* active_sps = h.codec->active_sps;
    pps_record* active_pps = h.codec->active_pps;

    sps_record* bad_sps = make_sps(3, SpsParams());
    bad_sps->status = -12;
    codec_store_sps(h.codec, bad_sps);
    codec_store_pps(h.codec, make_pps(1, 3));  // names the broken SPS
    codec_store_pps(h.codec, make_pps(2, 7));  // names an empty SPS slot
    pps_record* bad_pps = make_pps(4, 0);
    bad_pps->status = -22;
    codec_store_pps(h.codec, bad_pps);

    struct Case {
        int pps_id;
        int status;
    };
    const Case cases[] = {{5, CODEC_ERR_NO_PARAM_SET},  {1, -12},
                          {2, CODEC_ERR_NO_PARAM_SET},  {4, -22},
                          {-1, CODEC_ERR_NO_PARAM_SET}, {256, CODEC_ERR_NO_PARAM_SET}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pps_id);
        EXPECT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, c.pps_id), c.status);
        EXPECT_EQ(h.codec->active_sps, active_sps);
        EXPECT_EQ(h.codec->active_pps, active_pps);
    }
    EXPECT_EQ(g_rebuilds, 1);
}

TEST_F(Activation, SamePairRebuildsOnceButRefreshesSizesEveryTime) {
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    h.codec->dpb.width = 0;
    h.codec->dpb.max_frame_num = 0;
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    EXPECT_EQ(g_rebuilds, 1);
    EXPECT_EQ(h.codec->dpb.width, 176);
    EXPECT_EQ(h.codec->dpb.height, 144);
    EXPECT_EQ(h.codec->dpb.max_frame_num, 16);
    EXPECT_EQ(h.codec->mbs_per_unit, 99);
    EXPECT_EQ(h.codec->slice.chroma_format_idc, 1);
}

TEST_F(Activation, ResentSetWithNewContentIsActivatedAfresh) {
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    codec_store_sps(h.codec, make_sps(0, SpsParams()));  // identical: nothing changes
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    EXPECT_EQ(g_rebuilds, 1);

    SpsParams cif;
    cif.width_mbs = 22;
    cif.height_mbs = 18;
    codec_store_sps(h.codec, make_sps(0, cif));
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    EXPECT_EQ(g_rebuilds, 2);
    EXPECT_EQ(h.codec->dpb.width, 352);
    EXPECT_EQ(h.codec->active_sps, h.codec->sps[0]);
}

TEST_F(Activation, SizeChangeReallocatesPoolPictures) {
    h.frame(idr());
    h.drain();
    h.codec->dpb.output_delay_setting = 0;
    dpb_flush_output(h.dpb());
    dpb_mark_all_unused(h.dpb());
    ASSERT_GT(h.dpb()->num_free_pictures, 0);
    SpsParams cif;
    cif.width_mbs = 22;
    cif.height_mbs = 18;
    codec_store_sps(h.codec, make_sps(0, cif));
    ASSERT_EQ(activate_parameter_sets(h.codec, &h.codec->slice, 0), 0);
    codec_picture* pic = dpb_get_free_picture(h.dpb());
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->width, 352);
    EXPECT_EQ(pic->luma_stride, 352);
    pic->v[176 * 144 - 1] = 1;  // the whole larger plane block is ours
    codec_picture* next = h.frame(idr());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(h.codec->slice.pic_width, 352);
    EXPECT_EQ(h.codec->slice.mb_array[395].pos_y, 272);
}

TEST_F(Activation, SmallerPictureHeightReallocatesSliceBuffers) {
    h.frame(idr());
    SpsParams low;
    low.height_mbs = 6;
    codec_store_sps(h.codec, make_sps(0, low));
    h.codec->dpb.output_delay_setting = 0;
    h.drain();
    codec_picture* pic = h.frame(idr());
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(h.codec->slice.frame_height, 96);
    EXPECT_EQ(pic->height, 96);
    EXPECT_EQ(pic->mb_array[65].pos_y, 80);
}

struct PocFixture : ::testing::Test {
    CodecHarness* h = nullptr;
    slice_header hdr{};
    codec_picture* pic = nullptr;
    void start(SpsParams sp) {
        h = new CodecHarness(sp);
        ASSERT_EQ(activate_parameter_sets(h->codec, &h->codec->slice, 0), 0);
        pic = dpb_get_free_picture(h->dpb());
        h->dpb()->current = pic;
    }
    void TearDown() override { delete h; }
};

TEST_F(PocFixture, Type0WrapsTheMsbByHalfTheLsbRange) {
    SpsParams sp;
    sp.poc_type = 0;
    sp.log2_max_poc_lsb = 4;
    start(sp);
    struct Case {
        int prev_lsb, lsb, poc;
    };
    const Case cases[] = {{14, 2, 18}, {2, 14, -2}, {2, 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lsb);
        h->dpb()->prev_poc_msb = 0;
        h->dpb()->prev_poc_lsb = c.prev_lsb;
        hdr.pic_order_cnt_lsb = (uint16_t)c.lsb;
        hdr.is_reference = 1;
        poc_compute(h->codec, &hdr, pic, 1);
        EXPECT_EQ(pic->poc, c.poc);
        EXPECT_EQ(h->dpb()->prev_poc_lsb, c.lsb);
    }
}

TEST_F(PocFixture, Type0AfterMmco5StartsLikeIdr) {
    SpsParams sp;
    sp.poc_type = 0;
    start(sp);
    h->dpb()->prev_poc_msb = 256;
    h->dpb()->prev_poc_lsb = 200;
    h->dpb()->mmco5_seen = 1;
    hdr.pic_order_cnt_lsb = 3;
    poc_compute(h->codec, &hdr, pic, 1);
    EXPECT_EQ(pic->poc, 3);
}

TEST_F(PocFixture, Type0FrameWithNegativeBottomDeltaTakesBottomPoc) {
    SpsParams sp;
    sp.poc_type = 0;
    start(sp);
    ASSERT_EQ(picture_init_fields(pic), 0);
    hdr.idr_flag = 1;
    hdr.pic_order_cnt_lsb = 8;
    hdr.delta_pic_order_cnt_bottom = -3;
    poc_compute(h->codec, &hdr, pic, 1);
    EXPECT_EQ(pic->top_field->poc, 8);
    EXPECT_EQ(pic->bottom_field->poc, 5);
    EXPECT_EQ(pic->poc, 5);
    // A frame of a frame-only stream has no field views: the same order count.
    codec_picture* frame = dpb_get_free_picture(h->dpb());
    ASSERT_EQ(frame->top_field, nullptr);
    poc_compute(h->codec, &hdr, frame, 1);
    EXPECT_EQ(frame->poc, 5);
}

TEST_F(PocFixture, Type2FollowsFrameNumAndReferenceFlag) {
    SpsParams sp;
    sp.poc_type = 2;
    start(sp);
    hdr.idr_flag = 1;
    hdr.frame_num = 9;
    poc_compute(h->codec, &hdr, pic, 1);
    EXPECT_EQ(pic->poc, 0);
    EXPECT_EQ(hdr.frame_num, 0);  // an IDR picture's frame_num reads 0

    hdr.idr_flag = 0;
    hdr.frame_num = 3;
    poc_compute(h->codec, &hdr, pic, 0);
    EXPECT_EQ(pic->poc, 5);
    poc_compute(h->codec, &hdr, pic, 1);
    EXPECT_EQ(pic->poc, 6);

    // Wrap: frame_num below prevFrameNum adds MaxFrameNum (16).
    h->dpb()->prev_frame_num = 15;
    h->dpb()->prev_frame_num_offset = 0;
    hdr.frame_num = 1;
    poc_compute(h->codec, &hdr, pic, 1);
    EXPECT_EQ(h->dpb()->frame_num_offset, 16);
    EXPECT_EQ(pic->poc, 34);
}

TEST_F(PocFixture, Type1IdrAndCycle) {
    SpsParams sp;
    sp.poc_type = 1;
    start(sp);
    sps_record* sps = h->codec->active_sps;
    sps->num_ref_frames_in_pic_order_cnt_cycle = 2;
    sps->offset_for_ref_frame[0] = 4;
    sps->offset_for_ref_frame[1] = 6;
    sps->offset_for_top_to_bottom_field = 1;
    sps->offset_for_non_ref_pic = -2;
    ASSERT_EQ(picture_init_fields(pic), 0);

    hdr.idr_flag = 1;
    hdr.frame_num = 5;
    hdr.delta_pic_order_cnt[0] = 7;
    hdr.delta_pic_order_cnt[1] = 2;
    poc_compute(h->codec, &hdr, pic, 1);
    EXPECT_EQ(pic->top_field->poc, 0);
    EXPECT_EQ(pic->bottom_field->poc, 3);  // offset_for_top_to_bottom_field + delta[1]
    EXPECT_EQ(pic->poc, 0);
    EXPECT_EQ(hdr.frame_num, 0);
    EXPECT_EQ(hdr.delta_pic_order_cnt[0], 0);

    // frame_num 3, reference: absFrameNum 3, cycle 1, in-cycle 0: 10 + 4.
    hdr = slice_header{};
    hdr.frame_num = 3;
    poc_compute(h->codec, &hdr, pic, 1);
    EXPECT_EQ(pic->top_field->poc, 14);
    EXPECT_EQ(pic->bottom_field->poc, 15);
    // Non-reference: absFrameNum 2, cycle 0, in-cycle 1: 4 + 6 - 2.
    poc_compute(h->codec, &hdr, pic, 0);
    EXPECT_EQ(pic->top_field->poc, 8);
}

TEST_F(PocFixture, ExtremeStreamValuesWrapInsteadOfOverflowing) {
    SpsParams sp;
    sp.poc_type = 1;
    start(sp);
    sps_record* sps = h->codec->active_sps;
    sps->num_ref_frames_in_pic_order_cnt_cycle = 255;
    for (int i = 0; i < 255; ++i) sps->offset_for_ref_frame[i] = INT32_MAX;
    sps->offset_for_top_to_bottom_field = INT32_MAX;
    sps->offset_for_non_ref_pic = INT32_MIN;
    hdr.frame_num = 15;
    hdr.delta_pic_order_cnt[0] = INT32_MAX;
    hdr.delta_pic_order_cnt[1] = INT32_MAX;
    h->dpb()->prev_frame_num_offset = INT32_MAX - 3;
    h->dpb()->prev_frame_num = 15;
    poc_compute(h->codec, &hdr, pic, 0);  // UBSan checks the arithmetic
    sps->pic_order_cnt_type = 0;
    sps->log2_max_pic_order_cnt_lsb = 255;
    h->dpb()->prev_poc_msb = INT32_MAX;
    h->dpb()->prev_poc_lsb = 65535;
    hdr.pic_order_cnt_lsb = 0;
    poc_compute(h->codec, &hdr, pic, 1);
    sps->log2_max_frame_num = 255;
    EXPECT_EQ(activate_parameter_sets(h->codec, &h->codec->slice, 0), 0);
    EXPECT_EQ(h->dpb()->max_frame_num, 65536);
}

TEST_F(PocFixture, TypeAbove2CountsAsType0) {
    SpsParams sp;
    sp.poc_type = 0;
    start(sp);
    h->codec->active_sps->pic_order_cnt_type = 3;
    hdr.idr_flag = 1;
    hdr.pic_order_cnt_lsb = 12;
    poc_compute(h->codec, &hdr, pic, 1);
    EXPECT_EQ(pic->poc, 12);
}

}  // namespace
