#include "video_codec/common/predict/scaling.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "video_codec/common/predict/tables.h"

using namespace vcodec;

namespace {

struct ScalingTest : ::testing::Test {
    std::unique_ptr<codec_context> ctx = std::make_unique<codec_context>();
    sps_record sps{};
    pps_record pps{};
    const uint8_t* lists[8] = {};

    void SetUp() override {
        std::memset(ctx.get(), 0, sizeof(codec_context));
        ctx->active_sps = &sps;
        ctx->active_pps = &pps;
        pps.transform_8x8_mode_flag = 1;
    }
    void choose() { choose_scaling_lists(&sps, &pps, lists); }
};

TEST_F(ScalingTest, FlatScales) {
    build_level_scale(ctx.get());
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 16; ++k) {
            const int r = k / 4, c = k % 4;
            const int want = (r % 2 == 0 && c % 2 == 0) ? 160 : (r % 2 && c % 2) ? 256 : 208;
            ASSERT_EQ(ctx->slice.scale.level_scale4x4[i][0][k], want) << i << " " << k;
        }
        EXPECT_EQ(ctx->slice.scale.level_scale4x4[i][5][5], 16 * 29);
    }
    EXPECT_EQ(ctx->slice.scale.level_scale8x8[0][0][0], 320);
    EXPECT_EQ(ctx->slice.scale.level_scale8x8[1][0][1], 16 * 19);
    const int32_t row0[8] = {20, 19, 25, 19, 20, 19, 25, 19};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(norm_adjust8x8[0][k], row0[k]);
}

TEST_F(ScalingTest, SequenceListZeroOnlyFallsBackByRuleA) {
    sps.seq_scaling_matrix_present_flag = 1;
    sps.seq_scaling_list_present_flag[0] = 1;
    for (int i = 0; i < 16; ++i) sps.scaling_list_4x4[0][i] = static_cast<uint8_t>(i + 1);
    choose();
    EXPECT_EQ(lists[0], sps.scaling_list_4x4[0]);
    EXPECT_EQ(lists[1], sps.scaling_list_4x4[0]);
    EXPECT_EQ(lists[2], sps.scaling_list_4x4[0]);
    EXPECT_EQ(lists[3], default_4x4_inter);
    EXPECT_EQ(lists[4], default_4x4_inter);
    EXPECT_EQ(lists[5], default_4x4_inter);
    EXPECT_EQ(lists[6], default_8x8_intra);
    EXPECT_EQ(lists[7], default_8x8_inter);
    // Weight number 1 lands at raster 1, number 2 at raster 4 (zig-zag).
    build_level_scale(ctx.get());
    EXPECT_EQ(ctx->slice.scale.level_scale4x4[0][0][1], 2 * 13);
    EXPECT_EQ(ctx->slice.scale.level_scale4x4[0][0][4], 3 * 13);
    EXPECT_EQ(ctx->slice.scale.level_scale4x4[2][0][15], 16 * 16);
    EXPECT_EQ(ctx->slice.scale.level_scale8x8[0][0][0], 6 * 20);
    EXPECT_EQ(ctx->slice.scale.level_scale8x8[1][0][63], 35 * 18);
}

TEST_F(ScalingTest, PictureListZeroAbsentWithoutSequenceMatrixIsDefault) {
    pps.pic_scaling_matrix_present_flag = 1;
    pps.pic_scaling_list_present_flag[1] = 1;
    pps.scaling_list_4x4[1][0] = 99;
    choose();
    EXPECT_EQ(lists[0], default_4x4_intra);  // rule A, not flat
    EXPECT_EQ(lists[1], pps.scaling_list_4x4[1]);
    EXPECT_EQ(lists[2], pps.scaling_list_4x4[1]);
    EXPECT_EQ(lists[3], default_4x4_inter);
    EXPECT_EQ(lists[6], default_8x8_intra);
}

TEST_F(ScalingTest, PictureListAbsentWithSequenceMatrixKeepsSequenceChoice) {
    sps.seq_scaling_matrix_present_flag = 1;
    sps.seq_scaling_list_present_flag[3] = 1;
    sps.seq_scaling_list_present_flag[7] = 1;
    sps.use_default_scaling_matrix_flag[7] = 1;  // present, but stands for the default
    pps.pic_scaling_matrix_present_flag = 1;
    pps.pic_scaling_list_present_flag[0] = 1;
    pps.pic_scaling_list_present_flag[4] = 1;
    pps.use_default_scaling_matrix_flag[4] = 1;
    choose();
    EXPECT_EQ(lists[0], pps.scaling_list_4x4[0]);
    EXPECT_EQ(lists[1], pps.scaling_list_4x4[0]);
    EXPECT_EQ(lists[3], sps.scaling_list_4x4[3]);  // rule B
    EXPECT_EQ(lists[4], default_4x4_inter);
    EXPECT_EQ(lists[5], default_4x4_inter);
    EXPECT_EQ(lists[6], default_8x8_intra);  // SPS rule A result kept by rule B
    EXPECT_EQ(lists[7], default_8x8_inter);
}

TEST_F(ScalingTest, EightByEightTablesOnlyWithTheTransformFlag) {
    pps.transform_8x8_mode_flag = 0;
    ctx->slice.scale.level_scale8x8[1][2][3] = 12345;
    build_level_scale(ctx.get());
    EXPECT_EQ(ctx->slice.scale.level_scale8x8[1][2][3], 12345);
    EXPECT_EQ(ctx->slice.scale.level_scale4x4[3][0][0], 160);
}

TEST(ScalingTablesTest, ScanIndicesAreInversesOfTheZigZag) {
    bool seen4[16] = {}, seen8[64] = {};
    for (int k = 0; k < 16; ++k) seen4[scan_index4x4[k]] = true;
    for (int k = 0; k < 64; ++k) seen8[scan_index8x8[k]] = true;
    for (bool b : seen4) EXPECT_TRUE(b);
    for (bool b : seen8) EXPECT_TRUE(b);
    // Neighbouring scan positions are neighbours in the block (a zig-zag walk).
    int pos[64];
    for (int k = 0; k < 64; ++k) pos[scan_index8x8[k]] = k;
    for (int i = 1; i < 64; ++i) {
        const int dr = pos[i] / 8 - pos[i - 1] / 8, dc = pos[i] % 8 - pos[i - 1] % 8;
        EXPECT_LE(std::abs(dr), 1);
        EXPECT_LE(std::abs(dc), 1);
    }
}

}  // namespace
