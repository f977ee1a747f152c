// Frame-number gaps filled with non-existing frames, which show the planes of
// the frame before the gap. That frame may leave the reference list and be
// output while a non-existing frame showing its planes is still a reference:
// it must not go back to the picture pool then, or the next picture decoded
// into it would predict from itself (and overwrite a reference).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "video_codec/decoder/decoder_test_util.h"

using namespace vcodec;

namespace {

constexpr int kCols = 2, kWidth = 16 * kCols, kHeight = 16;

struct Header {
    int slice_type = 7;  // 7 I, 5 P
    int frame_num = 0;
    int poc_lsb = 0;
    bool idr = true;
    int refs = 0;  // num_ref_idx_l0_active_minus1 + 1 when above 0
};

// A slice of the whole picture with deblocking off, so that samples are exact.
Nal coded_slice(const Header& h, const std::function<void(TestBitWriter&)>& data) {
    TestBitWriter w;
    w.ue(0).ue(static_cast<uint32_t>(h.slice_type)).ue(0);
    w.u(4, static_cast<uint32_t>(h.frame_num));
    if (h.idr) w.ue(0);
    w.u(6, static_cast<uint32_t>(h.poc_lsb));
    if (h.slice_type % 5 == 0) {
        w.u(1, h.refs > 0 ? 1 : 0);
        if (h.refs > 0) w.ue(static_cast<uint32_t>(h.refs - 1));
        w.u(1, 0);  // no list modification
    }
    if (h.idr)
        w.u(1, 0).u(1, 0);
    else
        w.u(1, 0);
    w.se(0).ue(1);  // slice_qp_delta, disable_deblocking_filter_idc
    data(w);
    w.trailing();
    return w.nal(3, h.idr ? 5 : 1);
}

// An I_PCM macroblock (mb_type `type`) of flat luma `luma` and grey chroma.
void pcm(TestBitWriter& w, uint32_t type, int luma) {
    w.ue(type).align_zero();
    for (int i = 0; i < 256; ++i) w.u(8, static_cast<uint32_t>(luma));
    for (int i = 0; i < 128; ++i) w.u(8, 128);
}

// P_L0_16x16 without residual; the reference index is te(v) of a two-entry
// list (one inverted bit).
void moved(TestBitWriter& w, int ref, int mvd_x) {
    w.ue(0).ue(0).u(1, ref == 0 ? 1 : 0).se(mvd_x).se(0).ue(0);
}

class FrameNumGap : public DecoderFixture {};

TEST_F(FrameNumGap, AFrameShownByANonExistingReferenceStaysOutOfThePool) {
    open();  // output delay 0: each picture leaves as soon as it is stored
    SpsOptions sps;
    sps.width_mbs = kCols;
    sps.height_map_units = 1;
    sps.num_ref_frames = 2;
    sps.gaps_allowed = 1;
    ASSERT_GE(feed(make_sps(sps)), 0);
    ASSERT_GE(feed(make_pps(PpsOptions{})), 0);
    // A: 50 | 200.
    ASSERT_GE(feed(coded_slice({7, 0, 0, true, 0},
                               [](TestBitWriter& w) {
                                   pcm(w, 25, 50);
                                   pcm(w, 25, 200);
                               })),
              0);
    // Frame 1 is missing: a non-existing frame showing A's planes. B: an
    // intra 100, then a skipped macroblock from list entry 0, the
    // non-existing frame (A's 200).
    ASSERT_GE(feed(coded_slice({5, 2, 4, false, 0},
                               [](TestBitWriter& w) {
                                   w.ue(0);
                                   pcm(w, 5 + 25, 100);
                                   w.ue(1);
                               })),
              0);
    // B pushes A out of the two-frame window; A has been output, so nothing
    // but the non-existing frame holds its planes. C: B's 100, then entry 1
    // (the non-existing frame) moved one macroblock left: A's 50.
    ASSERT_GE(feed(coded_slice({5, 3, 8, false, 2},
                               [](TestBitWriter& w) {
                                   moved(w, 0, 0);
                                   moved(w, 1, -64);
                               })),
              0);
    orvh_dec_set_eos(dec_, 1);
    std::vector<orvh_picture> pictures;
    std::vector<std::vector<int>> luma;
    for (;;) {
        orvh_picture pic{};
        const int r = orvh_dec_decode_frame(dec_, &pic);
        if (r <= 0) break;
        // Read at once: the planes are the decoder's until the next call.
        ASSERT_EQ(pic.width, kWidth);
        ASSERT_EQ(pic.height, kHeight);
        pictures.push_back(pic);
        luma.push_back({pic.y[0], pic.y[16], pic.y[15 * pic.luma_stride + 31]});
    }
    ASSERT_EQ(luma.size(), 3u);
    EXPECT_EQ(luma[0], (std::vector<int>{50, 200, 200}));
    EXPECT_EQ(luma[1], (std::vector<int>{100, 200, 200}));
    EXPECT_EQ(luma[2], (std::vector<int>{100, 50, 50}));
    for (const orvh_picture& p : pictures) EXPECT_EQ(p.status, 0);
}

}  // namespace
