// B macroblocks on hand-written one-macroblock pictures: two I_PCM reference
// pictures of known samples (POC 0 and 8) and a B picture between them (POC
// 2), so each prediction's samples can be worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "video_codec/decoder/decoder_test_util.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/status.h"

using namespace vcodec;

namespace {

constexpr int kPast = 40, kFuture = 200;  // luma of the two references

class OneMacroblockB : public DecoderFixture {
  protected:
    void start(int weighted_bipred_idc = 0) {
        open();
        SpsOptions s;
        s.profile_idc = 77;
        s.width_mbs = 1;
        s.height_map_units = 1;
        feed(make_sps(s));
        PpsOptions p;
        p.weighted_bipred_idc = weighted_bipred_idc;
        feed(make_pps(p));
        feed(pcm_picture(true, 0, 0, kPast));
        feed(pcm_picture(false, 1, 8, kFuture));
    }
    // An I picture of one I_PCM MB: luma `value`, chroma value + 1 and + 2.
    static Nal pcm_picture(bool idr, int frame_num, int poc, int value) {
        TestBitWriter w;
        w.ue(0).ue(7).ue(0).u(4, static_cast<uint32_t>(frame_num));
        if (idr) w.ue(0);
        w.u(6, static_cast<uint32_t>(poc));
        if (idr)
            w.u(1, 0).u(1, 0);  // dec_ref_pic_marking
        else
            w.u(1, 0);
        w.se(0).ue(1);  // QP 26, no deblocking
        w.ue(25).align_zero();
        for (int i = 0; i < 256; ++i) w.u(8, static_cast<uint32_t>(value));
        for (int i = 0; i < 128; ++i) w.u(8, static_cast<uint32_t>(value + 1 + i / 64));
        w.trailing();
        return w.nal(3, idr ? 5 : 1);
    }
    // A non-reference B slice header (frame_num 2, POC 2), spatial direct,
    // the parameter sets' one reference per list; the MB layer follows.
    static TestBitWriter b_header() {
        TestBitWriter w;
        w.ue(0).ue(6).ue(0).u(4, 2).u(6, 2);
        w.u(1, 1);          // direct_spatial_mv_pred_flag
        w.u(1, 0);          // no override
        w.u(1, 0).u(1, 0);  // no list modification
        w.se(0).ue(1);      // QP 26, no deblocking
        return w;
    }
    // Decodes the B picture; its luma sample 0 and its status.
    orvh_picture decode_b(TestBitWriter& w) {
        w.trailing();
        feed(w.nal(0, 1));
        orvh_dec_set_eos(dec_, 1);
        std::vector<orvh_picture> out;
        decode(&out);
        EXPECT_EQ(out.size(), 3u);
        return out.size() == 3 ? out[2] : orvh_picture{};
    }
    static void expect_flat(const orvh_picture& pic, int luma, int cb, int cr) {
        ASSERT_NE(pic.y, nullptr);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(pic.y[y * pic.luma_stride + x], luma);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(pic.u[y * pic.chroma_stride + x], cb);
                ASSERT_EQ(pic.v[y * pic.chroma_stride + x], cr);
            }
        }
    }
};

TEST_F(OneMacroblockB, SkipAveragesBothReferencesWithoutMotion) {
    start();
    TestBitWriter w = b_header();
    w.ue(1);  // mb_skip_run: the MB is B_Skip
    const orvh_picture pic = decode_b(w);
    EXPECT_EQ(pic.status, 0);
    EXPECT_EQ(pic.slice_type, 1);
    expect_flat(pic, (kPast + kFuture + 1) / 2, (kPast + kFuture + 3) / 2,
                (kPast + kFuture + 5) / 2);
}

TEST_F(OneMacroblockB, ImplicitWeightsFollowTheDistances) {
    start(2);
    TestBitWriter w = b_header();
    w.ue(1);
    const orvh_picture pic = decode_b(w);
    EXPECT_EQ(pic.status, 0);
    // POC distances 2 and -6: list 0 weighs 48, list 1 16, out of 64.
    auto weigh = [](int a, int b) { return (a * 48 + b * 16 + 32) >> 6; };
    expect_flat(pic, weigh(kPast, kFuture), weigh(kPast + 1, kFuture + 1),
                weigh(kPast + 2, kFuture + 2));
}

TEST_F(OneMacroblockB, ListOnePartitionTakesTheFuturePicture) {
    start();
    TestBitWriter w = b_header();
    w.ue(0).ue(2);  // no skip; B_L1_16x16
    w.se(0).se(0);  // mvd_l1 (a single reference: no ref_idx)
    w.ue(0);        // coded_block_pattern 0
    const orvh_picture pic = decode_b(w);
    EXPECT_EQ(pic.status, 0);
    expect_flat(pic, kFuture, kFuture + 1, kFuture + 2);
}

TEST_F(OneMacroblockB, EightByEightWithDirectAndListZeroBlocks) {
    start();
    TestBitWriter w = b_header();
    w.ue(0).ue(22);             // B_8x8
    w.ue(0).ue(1).ue(0).ue(1);  // direct, B_L0_8x8, direct, B_L0_8x8
    w.se(0).se(0).se(0).se(0);  // mvd_l0 of blocks 1 and 3
    w.ue(0);                    // coded_block_pattern 0
    const orvh_picture pic = decode_b(w);
    EXPECT_EQ(pic.status, 0);
    ASSERT_NE(pic.y, nullptr);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int want = x < 8 ? (kPast + kFuture + 1) / 2 : kPast;
            ASSERT_EQ(pic.y[y * pic.luma_stride + x], want) << x << "," << y;
        }
    }
}

TEST_F(OneMacroblockB, SubMbTypeBeyondTwelveDamagesTheMacroblock) {
    start();
    TestBitWriter w = b_header();
    w.ue(0).ue(22).ue(13);
    const orvh_picture pic = decode_b(w);
    EXPECT_EQ(pic.status, MB_ERR_SUB_MB_TYPE);
}

TEST_F(OneMacroblockB, MbaffFramesAreRefusedWithTheirOwnStatus) {
    open();
    SpsOptions s;
    s.profile_idc = 77;
    s.width_mbs = 1;
    s.height_map_units = 1;  // one MB pair
    s.frame_mbs_only = 0;
    s.mbaff = true;
    feed(make_sps(s));
    feed(make_pps(PpsOptions{}));
    TestBitWriter w;
    w.ue(0).ue(7).ue(0).u(4, 0).u(1, 0).ue(0).u(6, 0);  // a frame: field_pic_flag 0
    w.u(1, 0).u(1, 0).se(0).ue(1);
    w.u(1, 0).ue(25).align_zero();  // mb_field_decoding_flag, I_PCM
    for (int i = 0; i < 384; ++i) w.u(8, 9);
    w.trailing();
    feed(w.nal(3, 5));
    orvh_dec_set_eos(dec_, 1);
    std::vector<orvh_picture> out;
    decode(&out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, MB_ERR_MBAFF);
}

}  // namespace
