#include "video_codec/common/predict/intra_pred.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "video_codec/common/predict/predict_test_util.h"

using namespace vcodec;

namespace {

// The current MB at (1, 1) of a 3x3-MB plane of rows 48 bytes apart.
struct IntraPredTest : ::testing::Test {
    test_slice s{3, 3};
    std::vector<uint8_t> plane = std::vector<uint8_t>(48 * 48, 0);
    mb_info* mb = s.at(1, 1);
    mb_entropy_info left_pair[2] = {};

    void SetUp() override {
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 48; ++x) {
                plane[48 * y + x] = static_cast<uint8_t>(x < 16 ? (y < 24 ? 40 : 200) : 100);
            }
        }
        slice_context* sc = s.ctx.get();
        sc->cur_mb = mb;
        const int32_t avail[6] = {1, 1, 1, 1, 1, 0};
        std::memcpy(sc->nb_avail, avail, sizeof avail);
        sc->left_pair_nb_ctx[0] = &left_pair[0];
        sc->left_pair_nb_ctx[1] = &left_pair[1];
    }
    const uint8_t* src() const { return plane.data() + 16 * 48 + 16; }
    // MBAFF: field MB next to a frame pair whose bottom MB is inter.
    void split_left_pair() {
        s.pps.constrained_intra_pred_flag = 1;
        s.ctx->mbaff_frame_flag = 1;
        mb->field_mb = 1;
        s.at(0, 1)->field_mb = 0;
        std::memset(left_pair[1].intra_modes, -1, 16);
    }
};

TEST_F(IntraPredTest, FailedPredictionSetsSliceErrorAndWritesNothing) {
    uint8_t dst[16 * 16];
    std::memset(dst, 7, sizeof dst);
    intra4x4_pred(9, s.ctx.get(), src(), 48, dst, 16, 0);
    EXPECT_EQ(s.ctx->error, kIntraPredUnavailable);
    s.ctx->error = 0;
    s.ctx->nb_avail[3] = 0;
    mb->i16_pred_mode = 0;
    intra16x16_pred(mb, s.ctx.get(), src(), 48, dst);
    EXPECT_EQ(s.ctx->error, kIntraPredUnavailable);
    s.ctx->error = 0;
    mb->chroma_pred_mode = 4;
    intra_chroma_pred(mb, s.ctx.get(), src(), 48, dst);
    EXPECT_EQ(s.ctx->error, kIntraPredUnavailable);
    s.ctx->error = 0;
    s.ctx->nb_avail[1] = s.ctx->nb_avail[3] = 0;
    intra8x8_pred(4, s.ctx.get(), src(), 48, dst, 0);
    EXPECT_EQ(s.ctx->error, kIntraPredUnavailable);
    for (uint8_t v : dst) ASSERT_EQ(v, 7);
}

TEST_F(IntraPredTest, InnerBlocksNeverSeeAboveRightCodedLater) {
    // Block 5's above-right (block 2) is coded after it: copies of p[3, -1].
    std::vector<uint8_t> p(48 * 48);
    for (int i = 0; i < 48 * 48; ++i) p[i] = static_cast<uint8_t>(i % 48 * 5);
    uint8_t dst[16];
    const uint8_t* b5 = p.data() + 20 * 48 + 20;
    intra4x4_pred(7, s.ctx.get(), b5, 48, dst, 4, 5);
    const int last = b5[-48 + 3];
    EXPECT_EQ(dst[4 * 3 + 3], last);  // (p5 + 2 p6 + p7 + 2) >> 2 over copies
    // Block 10 of 8x8 likewise; block 2 reads the above-right MB when it is there.
    uint8_t d8[16 * 8];
    intra8x8_pred(0, s.ctx.get(), p.data() + 24 * 48 + 24, 48, d8, 10);
    EXPECT_EQ(s.ctx->error, 0);
    s.ctx->nb_avail[4] = 0;
    intra8x8_pred(3, s.ctx.get(), p.data() + 16 * 48 + 24, 48, d8, 2);
    const int p7 = p[15 * 48 + 31];
    EXPECT_EQ(d8[16 * 7 + 7], p7);
}

TEST_F(IntraPredTest, MbaffSplitLeftColumnUnderConstrainedIntra) {
    split_left_pair();
    slice_context* sc = s.ctx.get();
    uint8_t dst[16 * 16];
    // Block 0 still uses the upper left samples (40): DC of left 40 and top 100.
    intra4x4_pred(2, sc, src(), 48, dst, 16, 0);
    EXPECT_EQ(dst[0], (4 * 40 + 4 * 100 + 4) >> 3);
    // Block 8: slot 1 cleared, DC from the above row only; block 12 follows.
    intra4x4_pred(2, sc, src() + 8 * 48, 48, dst, 16, 8);
    EXPECT_EQ(sc->nb_avail[1], 0);
    EXPECT_EQ(dst[0], 100);
    intra4x4_pred(1, sc, src() + 12 * 48, 48, dst, 16, 12);
    EXPECT_EQ(sc->error, kIntraPredUnavailable);
    sc->error = 0;

    // 16x16: the whole left column counts as missing.
    sc->nb_avail[1] = 1;
    mb->i16_pred_mode = 1;
    intra16x16_pred(mb, sc, src(), 48, dst);
    EXPECT_EQ(sc->error, kIntraPredUnavailable);
    EXPECT_EQ(sc->nb_avail[1], 1);
    sc->error = 0;

    // Chroma DC: the bottom quarters from the above row; horizontal follows slot 1.
    mb->chroma_pred_mode = 0;
    intra_chroma_pred(mb, sc, src(), 48, dst);
    EXPECT_EQ(dst[0], (4 * 40 + 4 * 100 + 4) >> 3);
    EXPECT_EQ(dst[16 * 4], 100);
    EXPECT_EQ(dst[16 * 7 + 7], 100);
    mb->chroma_pred_mode = 1;
    intra_chroma_pred(mb, sc, src(), 48, dst);
    EXPECT_EQ(sc->error, 0);

    // Top MB of the left pair inter, bottom intra (slot 1 clear): the bottom
    // quarters use the lower left samples.
    sc->nb_avail[1] = 0;
    std::memset(left_pair[1].intra_modes, 2, 16);
    mb->chroma_pred_mode = 0;
    std::vector<uint8_t> p(plane);
    for (int y = 20; y < 24; ++y) p[48 * y + 15] = 200;
    intra_chroma_pred(mb, sc, p.data() + 16 * 48 + 16, 48, dst);
    EXPECT_EQ(dst[0], 100);
    EXPECT_EQ(dst[16 * 4], 200);
    EXPECT_EQ(dst[16 * 4 + 4], (4 * 100 + 4 * 200 + 4) >> 3);

    // Block 8 with an intra bottom MB in the same slice: slot 1 set again.
    intra4x4_pred(2, sc, src() + 8 * 48, 48, dst, 16, 8);
    EXPECT_EQ(sc->nb_avail[1], 1);
}

}  // namespace
