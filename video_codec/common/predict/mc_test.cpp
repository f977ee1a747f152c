#include "video_codec/common/predict/mc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "video_codec/common/picture.h"
#include "video_codec/common/predict/cpu_features.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/predict_test_util.h"

using namespace vcodec;

namespace {

struct fetch_call {
    bool chroma;
    int x, y, w, h;
    const uint8_t* plane;
    int pw, ph;
    uint8_t* dst;
};
std::vector<fetch_call> g_calls;

void record_luma(int32_t qx, int32_t qy, int32_t w, int32_t h, const uint8_t* plane, int32_t pw,
                 int32_t ph, int32_t stride, uint8_t* dst, int32_t ds) {
    g_calls.push_back({false, qx, qy, w, h, plane, pw, ph, dst});
    interp_luma(qx, qy, w, h, plane, pw, ph, stride, dst, ds);
}
void record_chroma(int32_t qx, int32_t qy, int32_t w, int32_t h, const uint8_t* plane, int32_t pw,
                   int32_t ph, int32_t stride, uint8_t* dst, int32_t ds) {
    g_calls.push_back({true, qx, qy, w, h, plane, pw, ph, dst});
    interp_chroma(qx, qy, w, h, plane, pw, ph, stride, dst, ds);
}

// A 3x2-MB picture, two references per list, each plane filled with one value.
struct McTest : ::testing::Test {
    test_slice s{3, 2};
    codec_picture* refs[2][2] = {};
    codec_picture* lists[2][CODEC_MAX_REFS] = {};
    mb_info* mb = s.at(2, 1);

    void SetUp() override {
        for (int l = 0; l < 2; ++l) {
            for (int r = 0; r < 2; ++r) {
                codec_picture* p = picture_alloc(48, 32, 0);
                const int v = 10 + 40 * l + 20 * r;
                std::memset(p->y, v, 48 * 32);
                std::memset(p->u, v + 1, 24 * 16);
                std::memset(p->v, v + 2, 24 * 16);
                refs[l][r] = lists[l][r] = p;
            }
        }
        s.ctx->ref_list[0] = lists[0];
        s.ctx->ref_list[1] = lists[1];
        s.ctx->num_ref_l0 = s.ctx->num_ref_l1 = 2;
        std::memset(s.ctx->pred_buf, 0xEE, 384);
        std::memset(s.ctx->pred_buf2, 0xDD, 384);
        dsp_kernel_table.interp_luma = record_luma;
        dsp_kernel_table.interp_chroma = record_chroma;
        g_calls.clear();
        mb->intra = 0;
        std::memset(mb->ref_idx_l0, 0, 4);
        std::memset(mb->ref_idx_l1, -1, 4);
    }
    void TearDown() override {
        dsp_kernels_init(0, &dsp_kernel_table);
        for (auto& l : refs) {
            for (codec_picture* p : l) picture_free(p, nullptr);
        }
    }
    // The kernels of the flag word (0: portable), the fetches still recorded.
    void use_kernels(uint32_t flags) {
        dsp_kernels_init(flags, &dsp_kernel_table);
        dsp_kernel_table.interp_luma = record_luma;
        dsp_kernel_table.interp_chroma = record_chroma;
    }
    uint8_t* buf() { return s.ctx->pred_buf; }
    uint8_t* buf2() { return s.ctx->pred_buf2; }
};

TEST_F(McTest, PMbCopiesColocatedBlockAndLeavesSecondBufferAlone) {
    codec_picture* ref = refs[0][0];
    for (int i = 0; i < 48 * 32; ++i) ref->y[i] = static_cast<uint8_t>(i * 13);
    mb->part_shape = 0;
    mc_partition_table[0](mb, s.ctx.get());
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) ASSERT_EQ(buf()[16 * y + x], ref->y[(16 + y) * 48 + 32 + x]);
    }
    for (int i = 0; i < 384; ++i) ASSERT_EQ(buf2()[i], 0xDD);
}

TEST_F(McTest, BiPredictionAveragesRoundingUp) {
    const struct { int l0, l1, avg; } cases[] = {{10, 11, 11}, {0, 255, 128}, {254, 255, 255}};
    for (const auto& c : cases) {
        std::memset(refs[0][0]->y, c.l0, 48 * 32);
        std::memset(refs[1][0]->y, c.l1, 48 * 32);
        std::memset(mb->ref_idx_l1, 0, 4);
        mc_luma_16x16(mb, s.ctx.get());
        for (int i = 0; i < 256; ++i) ASSERT_EQ(buf()[i], c.avg);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(buf2()[i], c.l0);
    }
}

TEST_F(McTest, PartitionsChooseTheirListsIndependently) {
    // 16x8: top from list 1 (reference 1) only, bottom from both lists.
    mb->part_shape = 1;
    mb->ref_idx_l0[0] = mb->ref_idx_l0[1] = -1;
    mb->ref_idx_l1[0] = mb->ref_idx_l1[1] = 1;
    mb->ref_idx_l0[2] = mb->ref_idx_l0[3] = 1;
    mb->ref_idx_l1[2] = mb->ref_idx_l1[3] = 0;
    mc_partition_table[1](mb, s.ctx.get());
    const int top = 10 + 40 + 20, l0 = 10 + 20, l1 = 10 + 40;
    for (int i = 0; i < 128; ++i) ASSERT_EQ(buf()[i], top);
    for (int i = 128; i < 256; ++i) ASSERT_EQ(buf()[i], (l0 + l1 + 1) >> 1);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(buf2()[i], 0xDD);
    for (int i = 128; i < 256; ++i) ASSERT_EQ(buf2()[i], l0);

    // Chroma of the same MB: rows 0-3 and 4-7, Cb then Cr 8 bytes on.
    mc_partition_table[5](mb, s.ctx.get());
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(buf()[16 * y + x], y < 4 ? top + 1 : (l0 + l1 + 2 + 1) >> 1);
            ASSERT_EQ(buf()[16 * y + 8 + x], y < 4 ? top + 2 : (l0 + l1 + 4 + 1) >> 1);
        }
    }
    // 8x16: right partition from list 1 alone writes columns 8-15 of pred_buf.
    std::memset(buf(), 0xEE, 384);
    mb->part_shape = 2;
    std::memset(mb->ref_idx_l0, -1, 4);
    std::memset(mb->ref_idx_l1, 0, 4);
    mb->ref_idx_l0[0] = 0;
    mb->ref_idx_l1[0] = -1;
    mc_luma_8x16(mb, s.ctx.get());
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) ASSERT_EQ(buf()[16 * y + x], x < 8 ? 10 : l1);
    }
}

TEST_F(McTest, EightByEightCountsBlocksAndSpacesChromaTwoByTwo) {
    mb->part_shape = 3;
    const uint8_t shapes[4] = {0, 1, 2, 3};
    std::memcpy(mb->sub_shape, shapes, 4);
    std::memset(mb->ref_idx_l1, 0, 4);
    for (int i = 0; i < 16; ++i) {
        mb->mv_l0[i] = mv_pack(0, 0);
        mb->mv_l1[i] = mv_pack(0, 0);
    }
    mc_luma_8x8(mb, s.ctx.get());
    EXPECT_EQ(g_calls.size(), 18u);  // 9 blocks per list
    // Every quadrant is bi-predicted and averaged: list 0 = 10, list 1 = 50.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(buf()[i], 30);
    g_calls.clear();
    mc_chroma_8x8(mb, s.ctx.get());
    ASSERT_EQ(g_calls.size(), 36u);  // 18 (Cb and Cr) per list
    // Quadrant 3 (4x4 sub-blocks): 2x2 chroma blocks 16 eighth samples apart.
    std::vector<fetch_call> q3;
    for (const auto& c : g_calls) {
        if (c.w == 2 && c.h == 2 && c.plane == refs[1][0]->u) q3.push_back(c);
    }
    ASSERT_EQ(q3.size(), 4u);
    const int bx = 4 * 32 + 32, by = 4 * 16 + 32;
    EXPECT_EQ(q3[0].x, bx);
    EXPECT_EQ(q3[0].y, by);
    EXPECT_EQ(q3[1].x, bx + 16);
    EXPECT_EQ(q3[2].y, by + 16);
    EXPECT_EQ(q3[3].dst, buf() + 68 + 34);
    // Chroma overwrote luma rows 0-7; the averaged Cb/Cr: (11 + 51 + 1) >> 1, (12 + 52 + 1) >> 1.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) ASSERT_EQ(buf()[16 * y + x], x < 8 ? 31 : 32);
    }
    for (int i = 128; i < 256; ++i) ASSERT_EQ(buf()[i], 30);
}

TEST_F(McTest, SubShapeAboveThreeLeavesTheQuadrantAlone) {
    mb->part_shape = 3;
    const uint8_t shapes[4] = {0, 9, 0, 0};
    std::memcpy(mb->sub_shape, shapes, 4);
    mc_luma_8x8(mb, s.ctx.get());
    EXPECT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(buf()[8], 0xEE);
    EXPECT_EQ(buf()[0], 10);
}

TEST_F(McTest, PositionsAndChromaParityOffset) {
    mb_info* m = s.at(2, 1);  // pos (32, 16)
    m->part_shape = 1;
    m->ref_idx_l0[2] = 1;
    for (int i = 8; i < 16; ++i) m->mv_l0[i] = mv_pack(5, -3);
    s.ctx->chroma_mv_dy_l0[1] = -2;
    mc_luma_16x8(m, s.ctx.get());
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].x, 133);
    EXPECT_EQ(g_calls[1].y, 93);
    EXPECT_EQ(g_calls[1].w, 16);
    EXPECT_EQ(g_calls[1].h, 8);
    EXPECT_EQ(g_calls[1].dst, buf() + 128);
    EXPECT_EQ(g_calls[1].pw, 48);
    g_calls.clear();
    mc_chroma_16x8(m, s.ctx.get());
    ASSERT_EQ(g_calls.size(), 4u);
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(g_calls[i].x, 133);
        EXPECT_EQ(g_calls[i].y, 93 - 2);
        EXPECT_EQ(g_calls[i].w, 8);
        EXPECT_EQ(g_calls[i].h, 4);
        EXPECT_EQ(g_calls[i].pw, 24);
        EXPECT_EQ(g_calls[i].ph, 16);
    }
    EXPECT_EQ(g_calls[2].dst, buf() + 64);
    EXPECT_EQ(g_calls[3].dst, buf() + 72);
    EXPECT_EQ(g_calls[2].plane, refs[0][1]->u);
    EXPECT_EQ(g_calls[3].plane, refs[0][1]->v);

    // Far outside the picture: passed through, samples clamped by the kernel.
    g_calls.clear();
    mb_info* left = s.at(0, 0);
    left->intra = 0;
    left->part_shape = 0;
    std::memset(left->ref_idx_l0, 0, 4);
    std::memset(left->ref_idx_l1, -1, 4);
    for (int i = 0; i < 16; ++i) left->mv_l0[i] = mv_pack(-64, 0);
    mc_luma_16x16(left, s.ctx.get());
    EXPECT_EQ(g_calls[0].x, -64);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(buf()[i], 10);
}

TEST_F(McTest, WholeMbChromaAtWholeSamplesEqualsTheInterpolationInsideAndBeyondThePicture) {
    // The MB at luma (32, 16) of a 48x32 picture: chroma (16, 8) of 24x16.
    codec_picture* ref = refs[0][0];
    for (int i = 0; i < 24 * 16; ++i) {
        ref->u[i] = static_cast<uint8_t>(i * 7 + 3);
        ref->v[i] = static_cast<uint8_t>(i * 11 + 5);
    }
    mb->part_shape = 0;
    // Vectors in quarter luma samples: multiples of 8 are whole chroma samples.
    const struct {
        int x, y;
    } vectors[] = {{0, 0}, {-64, -64}, {-128, 0}, {-8, 0}, {8, 0}, {0, 8}, {-136, -72}, {4, 0}};
    for (const auto& v : vectors) {
        for (int i = 0; i < 16; ++i) mb->mv_l0[i] = mv_pack(v.x, v.y);
        uint8_t got[2][8 * 8], want[2][8 * 8];
        ASSERT_TRUE(mc_chroma_list0_to(mb, s.ctx.get(), got[0], got[1], 8));
        interp_chroma(128 + v.x, 64 + v.y, 8, 8, ref->u, 24, 16, ref->chroma_stride, want[0], 8);
        interp_chroma(128 + v.x, 64 + v.y, 8, 8, ref->v, 24, 16, ref->chroma_stride, want[1], 8);
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < 64; ++i) ASSERT_EQ(got[p][i], want[p][i]) << v.x << "," << v.y;
    }
}

TEST_F(McTest, WholeMbLumaAtWholeSamplesEqualsTheInterpolationInsideAndBeyondThePicture) {
    codec_picture* ref = refs[0][0];
    for (int i = 0; i < 48 * 32; ++i) ref->y[i] = static_cast<uint8_t>(i * 13 + 1);
    mb->part_shape = 0;
    const struct {
        int x, y;
    } vectors[] = {{0, 0}, {-64, -64}, {-128, 0}, {-4, 0}, {4, 0}, {0, 4}, {-132, -68}, {2, 0}};
    for (const auto& v : vectors) {
        for (int i = 0; i < 16; ++i) mb->mv_l0[i] = mv_pack(v.x, v.y);
        uint8_t got[16 * 16], want[16 * 16];
        ASSERT_TRUE(mc_luma_list0_to(mb, s.ctx.get(), got, 16));
        interp_luma(128 + v.x, 64 + v.y, 16, 16, ref->y, 48, 32, ref->luma_stride, want, 16);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(got[i], want[i]) << v.x << "," << v.y;
    }
}

// Whole bi-predicted MBs straight into the picture: where both vectors are
// whole samples inside the picture the bytes equal the buffer path's; any
// other MB is left to that path.
TEST_F(McTest, WholeBiPredictedMbAtWholeSamplesEqualsTheBufferPath) {
    for (int l = 0; l < 2; ++l) {
        codec_picture* ref = refs[l][1];
        for (int i = 0; i < 48 * 32; ++i) ref->y[i] = static_cast<uint8_t>(i * (13 + l) + 1);
        for (int i = 0; i < 24 * 16; ++i) {
            ref->u[i] = static_cast<uint8_t>(i * 7 + 3 * l);
            ref->v[i] = static_cast<uint8_t>(i * 11 + 5 * l);
        }
    }
    mb->part_shape = 0;
    std::memset(mb->ref_idx_l0, 1, 4);
    std::memset(mb->ref_idx_l1, 1, 4);
    const struct {
        int x0, y0, x1, y1;
        bool whole;
    } cases[] = {
        {0, 0, 0, 0, true},         {-8, -8, -16, -4, true},
        {-128, -64, 0, 0, true},    {-2, 0, 0, 0, false},  // a fraction
        {0, 0, -132, 0, false},     {0, 0, 0, 4, false},   // beyond the left, lower edge
        {-128, -64, 0, -66, false},
    };
    // The MB at luma (32, 16) of the 48x32 picture.
    for (const auto& c : cases) {
        for (int i = 0; i < 16; ++i) {
            mb->mv_l0[i] = mv_pack(c.x0, c.y0);
            mb->mv_l1[i] = mv_pack(c.x1, c.y1);
        }
        uint8_t luma[16 * 16], chroma[2][8 * 8];
        std::memset(luma, 0x77, sizeof luma);
        ASSERT_EQ(mc_luma_bi_whole_to(mb, s.ctx.get(), luma, 16), c.whole) << c.x0 << "," << c.x1;
        // Chroma positions are whole where luma ones are multiples of 8.
        const bool chroma_whole = c.whole && ((c.x0 | c.y0 | c.x1 | c.y1) & 7) == 0;
        ASSERT_EQ(mc_chroma_bi_whole_to(mb, s.ctx.get(), chroma[0], chroma[1], 8), chroma_whole);
        mc_luma_16x16(mb, s.ctx.get());
        if (c.whole) {
            for (int i = 0; i < 256; ++i) ASSERT_EQ(luma[i], buf()[i]) << i;
        } else {
            for (int i = 0; i < 256; ++i) ASSERT_EQ(luma[i], 0x77) << "nothing written";
        }
        if (!chroma_whole) continue;
        mc_chroma_16x16(mb, s.ctx.get());
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(chroma[p][i], buf()[16 * (i / 8) + 8 * p + i % 8]);
    }
}

// Every partition shape averages its two lists sample by sample, with the
// portable and the SIMD kernels alike: the bi-predicted MB is the rounded
// mean of its two one-list predictions, in luma and in Cb and Cr.
TEST_F(McTest, BiPredictionOfEveryShapeIsTheMeanOfItsOneListPredictions) {
    for (int l = 0; l < 2; ++l) {
        codec_picture* ref = refs[l][1];
        for (int i = 0; i < 48 * 32; ++i)
            ref->y[i] = static_cast<uint8_t>(i * (29 + 6 * l) + i / 48);
        for (int i = 0; i < 24 * 16; ++i) {
            ref->u[i] = static_cast<uint8_t>(i * (17 + l) + 3);
            ref->v[i] = static_cast<uint8_t>(i * (23 - l) + 7);
        }
    }
    for (int i = 0; i < 16; ++i) {
        mb->mv_l0[i] = mv_pack(1 + i % 3, -2 + i % 5);
        mb->mv_l1[i] = mv_pack(-3 + i % 4, 2 - i % 3);
    }
    const struct {
        int shape;
        uint8_t sub[4];
        const char* name;
    } shapes[] = {{0, {0, 0, 0, 0}, "16x16"},
                  {1, {0, 0, 0, 0}, "16x8"},
                  {2, {0, 0, 0, 0}, "8x16"},
                  {3, {0, 1, 2, 3}, "8x8 and its sub-blocks"}};
    for (const uint32_t flags : {0u, cpu_features()}) {
        use_kernels(flags);
        for (const auto& sh : shapes) {
            mb->part_shape = static_cast<uint8_t>(sh.shape);
            std::memcpy(mb->sub_shape, sh.sub, 4);
            // Luma (256 samples), then Cb and Cr side by side (128).
            auto predict = [&](int8_t r0, int8_t r1) {
                std::memset(mb->ref_idx_l0, r0, 4);
                std::memset(mb->ref_idx_l1, r1, 4);
                mc_partition_table[sh.shape](mb, s.ctx.get());
                std::vector<uint8_t> out(buf(), buf() + 256);
                mc_partition_table[4 + sh.shape](mb, s.ctx.get());
                out.insert(out.end(), buf(), buf() + 128);
                return out;
            };
            const auto l0 = predict(1, -1), l1 = predict(-1, 1), both = predict(1, 1);
            for (size_t i = 0; i < both.size(); ++i) {
                ASSERT_EQ(both[i], (l0[i] + l1[i] + 1) >> 1)
                    << sh.name << ", flags " << flags << ", sample " << i;
            }
        }
    }
}

}  // namespace
