// The macroblock layer on hand-written one-macroblock IDR pictures: I_PCM
// samples, an Intra_16x16 DC level through dequantisation and the inverse
// transforms, and the damaged-macroblock rules (status, concealment).
#include "video_codec/decoder/mb.h"

#include <gtest/gtest.h>

#include <vector>

#include "video_codec/decoder/decoder_test_util.h"
#include "video_codec/decoder/status.h"

using namespace vcodec;

namespace {

class OneMacroblock : public DecoderFixture {
  protected:
    void SetUp() override {
        open();
        SpsOptions s;
        s.width_mbs = 1;
        s.height_map_units = 1;
        feed(make_sps(s));
        feed(make_pps(PpsOptions{}));
    }
    // IDR I slice header of the fixture's parameter sets, deblocking off;
    // the macroblock layer follows.
    static TestBitWriter header() {
        TestBitWriter w;
        w.ue(0).ue(7).ue(0).u(4, 0).ue(0).u(6, 0);  // first_mb .. pic_order_cnt_lsb
        w.u(1, 0).u(1, 0);                          // dec_ref_pic_marking
        w.se(0);                                    // slice_qp_delta: QP 26
        w.ue(1);                                    // disable_deblocking_filter_idc
        return w;
    }
    orvh_picture decode_one(TestBitWriter& w) {
        w.trailing();
        feed(w.nal(3, 5));
        orvh_dec_set_eos(dec_, 1);
        std::vector<orvh_picture> out;
        decode(&out);
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? orvh_picture{} : out[0];
    }
};

TEST_F(OneMacroblock, PcmSamplesAreCopied) {
    TestBitWriter w = header();
    w.ue(25);   // I_PCM
    w.u(5, 0);  // pcm_alignment_zero_bit: the header and mb_type took 35 bits
    for (int i = 0; i < 384; ++i) w.u(8, static_cast<uint32_t>((i * 7) & 255));
    const orvh_picture pic = decode_one(w);
    ASSERT_NE(pic.y, nullptr);
    EXPECT_EQ(pic.status, 0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(pic.y[(i / 16) * pic.luma_stride + i % 16], (i * 7) & 255);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(pic.u[(i / 8) * pic.chroma_stride + i % 8], ((256 + i) * 7) & 255);
        ASSERT_EQ(pic.v[(i / 8) * pic.chroma_stride + i % 8], ((320 + i) * 7) & 255);
    }
}

TEST_F(OneMacroblock, Intra16x16DcLevelReachesEverySample) {
    TestBitWriter w = header();
    w.ue(3);    // Intra16x16, DC prediction, cbp 0
    w.ue(0);    // intra_chroma_pred_mode DC
    w.se(0);    // mb_qp_delta
    w.u(2, 1);  // DC coeff_token (nC 0): TrailingOnes 1, TotalCoeff 1
    w.u(1, 0);  // its sign: +1
    w.u(1, 1);  // total_zeros 0
    const orvh_picture pic = decode_one(w);
    ASSERT_NE(pic.y, nullptr);
    EXPECT_EQ(pic.status, 0);
    // Hadamard of a lone 1 is 1 everywhere; scaled at QP 26: (1 * 208 << 4 + 32) >> 6 = 52;
    // the inverse transform adds (52 + 32) >> 6 = 1 to the prediction 128.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(pic.y[y * pic.luma_stride + x], 129) << x << "," << y;
    EXPECT_EQ(pic.u[0], 128);
}

TEST_F(OneMacroblock, ChromaModeAboveThreeDamagesTheMacroblock) {
    TestBitWriter w = header();
    w.ue(3);  // Intra16x16, DC prediction, cbp 0
    w.ue(4);  // intra_chroma_pred_mode 4: no such mode
    w.se(0);
    w.u(1, 1);  // empty DC block
    const orvh_picture pic = decode_one(w);
    ASSERT_NE(pic.y, nullptr);
    EXPECT_EQ(pic.status, MB_ERR_MB_TYPE) << "the macroblock's status, not success";
    // The damaged macroblock was concealed (the first MB of a picture: grey).
    EXPECT_EQ(pic.y[0], 128);
}

TEST_F(OneMacroblock, SliceDataBeyondThePictureIsAnError) {
    TestBitWriter w = header();
    w.ue(3).ue(0).se(0).u(1, 1);  // a whole Intra16x16 MB
    w.ue(3).ue(0).se(0).u(1, 1);  // and another one the picture has no room for
    const orvh_picture pic = decode_one(w);
    EXPECT_EQ(pic.status, MB_ERR_SLICE_OVERRUN);
}

// Slice groups are mapped per map unit; a frame of a stream with field
// coding has twice as many macroblocks (clause 8.2.2.8), and its slices must
// not walk the map-unit links beyond them.
TEST_F(DecoderFixture, SliceGroupsOfAFrameInAFieldCodedStream) {
    open();
    SpsOptions s;
    s.width_mbs = 2;
    s.height_map_units = 1;
    s.frame_mbs_only = 0;
    feed(make_sps(s));
    PpsOptions p;
    p.slice_groups = 2;
    p.map_values = {1, 1};
    feed(make_pps(p));
    TestBitWriter w;
    w.ue(2).ue(7).ue(0).u(4, 0);  // first_mb 2: the second map-unit row of the frame
    w.u(1, 0);                    // field_pic_flag: a frame
    w.ue(0).u(6, 0).u(1, 0).u(1, 0).se(0).ue(1);
    w.ue(3).ue(0).se(0).u(1, 1);  // two Intra16x16 macroblocks
    w.ue(3).ue(0).se(0).u(1, 1);
    w.trailing();
    feed(w.nal(3, 5));
    orvh_dec_set_eos(dec_, 1);
    std::vector<orvh_picture> out;
    decode(&out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, DEC_ERR_SLICE_GROUPS);
}

}  // namespace
