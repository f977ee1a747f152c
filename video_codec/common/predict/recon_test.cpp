// A hand-built picture of 2x2 macroblocks reconstructed the way the decoder
// does it: an Intra_16x16 MB with residual, a P_L0_16x16 MB, an Intra 4x4 MB
// and a P_Skip MB whose vector comes from its neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "video_codec/common/picture.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/intra_pred.h"
#include "video_codec/common/predict/mc.h"
#include "video_codec/common/predict/mvpred.h"
#include "video_codec/common/predict/predict_test_util.h"

using namespace vcodec;

namespace {

struct ReconTest : ::testing::Test {
    test_slice s{2, 2};
    codec_picture* cur = picture_alloc(32, 32, 0);
    codec_picture* ref = picture_alloc(32, 32, 0);
    codec_picture* list0[CODEC_MAX_REFS] = {ref};
    const dsp_kernels& dsp = dsp_kernel_table;

    void SetUp() override {
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) ref->y[32 * y + x] = static_cast<uint8_t>(7 * x + 5 * y);
        }
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                ref->u[16 * y + x] = static_cast<uint8_t>(9 * x + 2 * y);
                ref->v[16 * y + x] = static_cast<uint8_t>(250 - 4 * x - 6 * y);
            }
        }
        slice_context* sc = s.ctx.get();
        sc->slice_type = 1;
        sc->cur_pic = cur;
        sc->ref_list[0] = list0;
        sc->num_ref_l0 = 1;
    }
    void TearDown() override {
        picture_free(cur, nullptr);
        picture_free(ref, nullptr);
    }
    void begin_mb(mb_info* mb, int a_left, int a_top_left, int a_top, int a_top_right) {
        slice_context* sc = s.ctx.get();
        sc->cur_mb = mb;
        const int32_t avail[6] = {1, a_left, a_top_left, a_top, a_top_right, 0};
        std::memcpy(sc->nb_avail, avail, sizeof avail);
    }
    uint8_t* luma_at(const mb_info* mb) { return cur->y + mb->pos_y * 32 + mb->pos_x; }
    uint8_t* cb_at(const mb_info* mb) { return cur->u + mb->pos_y / 2 * 16 + mb->pos_x / 2; }
    uint8_t* cr_at(const mb_info* mb) { return cur->v + mb->pos_y / 2 * 16 + mb->pos_x / 2; }

    // Inter prediction of a residual-free MB copied into the picture.
    void reconstruct_inter(mb_info* mb) {
        slice_context* sc = s.ctx.get();
        mc_partition_table[mb->part_shape](mb, sc);
        dsp.copy_16x16(luma_at(mb), 32, sc->pred_buf);
        mc_partition_table[4 + mb->part_shape](mb, sc);
        dsp.copy_8x8(cb_at(mb), 16, sc->pred_buf);
        dsp.copy_8x8(cr_at(mb), 16, sc->pred_buf + 8);
    }
    // The expected inter samples: full-sample luma shift, half-sample chroma.
    void expect_shifted(const mb_info* mb, int dx, int dy) {
        auto cl = [](int v, int n) { return std::clamp(v, 0, n - 1); };
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int sx = cl(mb->pos_x + x + dx, 32), sy = cl(mb->pos_y + y + dy, 32);
                ASSERT_EQ(luma_at(mb)[32 * y + x], ref->y[32 * sy + sx]) << x << "," << y;
            }
        }
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int x0 = mb->pos_x / 2 + x + (dx > 0 ? 0 : -1);
                const int y0 = mb->pos_y / 2 + y + (dy > 0 ? 0 : -1);
                for (int plane = 0; plane < 2; ++plane) {
                    const uint8_t* p = plane ? ref->v : ref->u;
                    const int sum = p[16 * cl(y0, 16) + cl(x0, 16)] +
                                    p[16 * cl(y0, 16) + cl(x0 + 1, 16)] +
                                    p[16 * cl(y0 + 1, 16) + cl(x0, 16)] +
                                    p[16 * cl(y0 + 1, 16) + cl(x0 + 1, 16)];
                    const uint8_t* got = plane ? cr_at(mb) : cb_at(mb);
                    ASSERT_EQ(got[16 * y + x], (16 * sum + 32) >> 6)
                        << plane << " " << x << "," << y;
                }
            }
        }
    }
};

TEST_F(ReconTest, IntraAndInterMacroblocksReconstruct) {
    slice_context* sc = s.ctx.get();

    // MB 0: Intra_16x16 DC without neighbours (128), every block's DC +5 and
    // block 0 also one horizontal coefficient (+1, +1, 0, -1 per row).
    mb_info* mb0 = s.at(0, 0);
    mb0->intra = 1;
    mb0->mb_class = 2;
    mb0->i16_pred_mode = 2;
    mb0->chroma_pred_mode = 0;
    mb_store_side_info(mb0, sc);
    begin_mb(mb0, 0, 0, 0, 0);
    intra16x16_pred(mb0, sc, luma_at(mb0), 32, sc->pred_buf);
    for (int k = 0; k < 16; ++k) {
        int16_t coef[16] = {320};
        if (k == 0) coef[1] = 64;
        const int off = 4 * (k % 4) + 4 * (k / 4) * 16;
        dsp.idct4x4_add(luma_at(mb0) + 4 * (k % 4) + 4 * (k / 4) * 32, sc->pred_buf + off, coef,
                        32);
    }
    intra_chroma_pred(mb0, sc, cb_at(mb0), 16, sc->pred_buf);
    intra_chroma_pred(mb0, sc, cr_at(mb0), 16, sc->pred_buf + 8);
    dsp.copy_8x8(cb_at(mb0), 16, sc->pred_buf);
    dsp.copy_8x8(cr_at(mb0), 16, sc->pred_buf + 8);
    ASSERT_EQ(sc->error, 0);
    const int row0[4] = {134, 134, 133, 132};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(luma_at(mb0)[32 * y + x], (x < 4 && y < 4) ? row0[x] : 133);
        }
    }
    EXPECT_EQ(cb_at(mb0)[7 * 16 + 7], 128);

    // MB 1: P_L0_16x16, reference 0, vector difference (4, -4). Its predictor
    // is zero: A is intra, B, C and D lie outside the picture.
    mb_info* mb1 = s.at(1, 0);
    mb1->intra = 0;
    mb1->mb_class = 0;
    mb1->part_shape = 0;
    std::memset(mb1->ref_idx_l0, 0, 4);
    begin_mb(mb1, 1, 0, 0, 0);
    const packed_mv pred1 = mv_pred_l0(0, 4, 1, mb1, sc);
    EXPECT_EQ(pred1, 0u);
    const packed_mv mv1 = mv_pack(mv_x(pred1) + 4, mv_y(pred1) - 4);
    for (int i = 0; i < 16; ++i) mb1->mv_l0[i] = mv1;
    mb_store_side_info(mb1, sc);
    EXPECT_EQ(mb1->ref_idx_l1[0], -1);
    reconstruct_inter(mb1);
    expect_shifted(mb1, 1, -1);

    // MB 2: Intra 4x4, diagonal down-left everywhere (needs only the row above).
    mb_info* mb2 = s.at(0, 1);
    mb2->intra = 1;
    mb2->mb_class = 3;
    mb2->chroma_pred_mode = 2;  // vertical
    begin_mb(mb2, 0, 0, 1, 1);
    const int order[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    for (int k : order) {
        const int bx = 4 * (k % 4), by = 4 * (k / 4);
        uint8_t* dst = luma_at(mb2) + 32 * by + bx;
        intra4x4_pred(3, sc, dst, 32, sc->pred_buf + 16 * by + bx, 16, k);
        dsp.copy_4x4(dst, 32, sc->pred_buf + 16 * by + bx);
    }
    intra_chroma_pred(mb2, sc, cb_at(mb2), 16, sc->pred_buf);
    intra_chroma_pred(mb2, sc, cr_at(mb2), 16, sc->pred_buf + 8);
    dsp.copy_8x8(cb_at(mb2), 16, sc->pred_buf);
    dsp.copy_8x8(cr_at(mb2), 16, sc->pred_buf + 8);
    mb_store_side_info(mb2, sc);
    ASSERT_EQ(sc->error, 0);
    // Block 3 reads MB 1's bottom row as its above-right samples.
    const uint8_t* above = luma_at(mb2) - 32;  // row 15 of MB 0 and MB 1
    EXPECT_EQ(luma_at(mb2)[0], 133);
    EXPECT_EQ(luma_at(mb2)[32 * 3 + 15], (above[18] + 3 * above[19] + 2) >> 2);
    EXPECT_EQ(luma_at(mb2)[32 * 0 + 15], (above[15] + 2 * above[16] + above[17] + 2) >> 2);
    // Block 7 has no above-right: copies of the sample above its last column.
    EXPECT_EQ(luma_at(mb2)[32 * 7 + 15], luma_at(mb2)[32 * 3 + 15]);
    EXPECT_EQ(cb_at(mb2)[16 * 5 + 3], cb_at(mb0)[16 * 7 + 3]);

    // MB 3: P_Skip. A (MB 2) is intra, B (MB 1) has (4, -4) with reference 0,
    // C is outside, D (MB 0) is intra: B alone matches, so its vector.
    mb_info* mb3 = s.at(1, 1);
    mb3->intra = 0;
    mb3->mb_class = 0;
    mb3->skip = 1;
    mb3->part_shape = 0;
    std::memset(mb3->ref_idx_l0, 0, 4);
    begin_mb(mb3, 1, 1, 1, 0);
    EXPECT_EQ(mv_pred_pskip(mb3, sc), mv1);
    mb_store_side_info(mb3, sc);
    reconstruct_inter(mb3);
    expect_shifted(mb3, 1, -1);
}

}  // namespace
