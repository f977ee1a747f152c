// Weighted sample prediction: the per-slice tables (implicit weights from POC
// distances, explicit pairs, rounding terms), the kernels' arithmetic, the
// per-MB check and the weighted partition predictions against plain ones.
#include "video_codec/common/predict/weighted.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "video_codec/common/picture.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/mc.h"
#include "video_codec/common/predict/predict_test_util.h"

using namespace vcodec;

namespace {

struct Refs {
    codec_picture* pics[2][CODEC_MAX_REFS] = {};
    codec_picture* own[4] = {};
    Refs() {
        for (int i = 0; i < 4; ++i) own[i] = picture_alloc(48, 32, 0);
        pics[0][0] = own[0];
        pics[0][1] = own[1];
        pics[1][0] = own[2];
        pics[1][1] = own[3];
    }
    ~Refs() {
        for (codec_picture* p : own) picture_free(p, nullptr);
    }
};

struct WeightTables : ::testing::Test {
    test_slice s{3, 2};
    Refs refs;
    pps_record pps{};
    slice_context* ctx() { return s.ctx.get(); }

    void SetUp() override {
        ctx()->ref_list[0] = refs.pics[0];
        ctx()->ref_list[1] = refs.pics[1];
        ctx()->num_ref_l0 = ctx()->num_ref_l1 = 2;
        ctx()->slice_type = 2;
        for (codec_picture* p : refs.own) p->ref_marking = 1;
    }
    // Implicit weights (w0, w1) of a pair with POC distances a and b.
    std::pair<int, int> implicit(int a, int b, bool long_term = false) {
        pps.weighted_bipred_idc = 2;
        ctx()->poc_dist_l0[0] = a;
        ctx()->poc_dist_l1[0] = b;
        refs.pics[1][0]->ref_marking = long_term ? 2 : 1;
        init_weighted_prediction(&pps, ctx());
        return {ctx()->bipred_weight_l0[0][0][0], ctx()->bipred_weight_l1[0][0][0]};
    }
};

TEST_F(WeightTables, ImplicitWeightsFollowPocDistances) {
    const struct {
        int a, b, w0, w1;
    } cases[] = {
        {2, -2, 32, 32},                                     // symmetric
        {1, -3, 48, 16}, {3, -1, 16, 48}, {2, 4, 128, -64},  // both before: w1 = -64 is still taken
        {-8, 1, 7, 57},                                      // list 0 after, list 1 before
        {10, 9, 32, 32},                                     // w1 = 255 is above 128
        {5, 5, 32, 32},                                      // the same order count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(implicit(c.a, c.b), std::make_pair(c.w0, c.w1)) << c.a << ", " << c.b;
    }
    EXPECT_EQ(implicit(1, -3, true), std::make_pair(32, 32)) << "long-term reference";
    EXPECT_EQ(ctx()->wp.luma_log2_weight_denom, 5);
    EXPECT_EQ(ctx()->luma_wp_bias, 16);
    EXPECT_EQ(ctx()->wp.weight_l1[7][2], 32);
    EXPECT_EQ(ctx()->wp.offset_l0[32][0], 0);
}

TEST_F(WeightTables, ExplicitPairsFillOnlyTheActiveEntries) {
    pps.weighted_bipred_idc = 1;
    ctx()->num_ref_l0 = 1;
    ctx()->num_ref_l1 = 2;
    ctx()->bipred_weight_l0[1][0][0] = -5;  // beyond the active counts: kept
    ctx()->wp.luma_log2_weight_denom = 0;
    ctx()->wp.chroma_log2_weight_denom = 3;
    ctx()->wp.weight_l0[0][0] = 3;
    ctx()->wp.weight_l1[0][0] = 4;
    ctx()->wp.weight_l1[1][2] = 9;
    init_weighted_prediction(&pps, ctx());
    EXPECT_EQ(ctx()->luma_wp_bias, 0) << "denominator 0 has no rounding term";
    EXPECT_EQ(ctx()->chroma_wp_bias, 4);
    EXPECT_EQ(ctx()->bipred_weight_l0[0][0][0], 3);
    EXPECT_EQ(ctx()->bipred_weight_l1[0][0][0], 4);
    EXPECT_EQ(ctx()->bipred_weight_l0[0][1][0], 3);
    EXPECT_EQ(ctx()->bipred_weight_l1[0][1][2], 9);
    EXPECT_EQ(ctx()->bipred_weight_l0[1][0][0], -5);
}

TEST_F(WeightTables, PSliceOfAnImplicitParameterSetKeepsItsDenominators) {
    pps.weighted_bipred_idc = 2;
    ctx()->slice_type = 1;
    ctx()->wp.luma_log2_weight_denom = 2;
    ctx()->wp.weight_l0[0][0] = 7;
    init_weighted_prediction(&pps, ctx());
    EXPECT_EQ(ctx()->wp.luma_log2_weight_denom, 2);
    EXPECT_EQ(ctx()->wp.weight_l0[0][0], 7);
    EXPECT_EQ(ctx()->luma_wp_bias, 2);
}

// The kernels' arithmetic on single samples.
uint8_t uni(int p, int w, int o, int d) {
    alignas(16) uint8_t buf[16 * 8] = {};
    buf[0] = static_cast<uint8_t>(p);
    wp_block b{};
    b.weight[0] = static_cast<int16_t>(w);
    b.offset[0] = static_cast<int16_t>(o);
    b.log2_denom = static_cast<uint16_t>(d);
    b.bias = static_cast<int16_t>(d ? 1 << (d - 1) : 0);
    b.pred = buf;
    wp_luma_uni(&b);
    return buf[0];
}

uint8_t bi(int p, int q, int w, int w2, int o, int o2, int d) {
    alignas(16) uint8_t buf[16 * 8] = {}, buf2[16 * 8] = {};
    buf[0] = static_cast<uint8_t>(p);
    buf2[0] = static_cast<uint8_t>(q);
    wp_block b{};
    b.weight[0] = static_cast<int16_t>(w);
    b.weight2[0] = static_cast<int16_t>(w2);
    b.offset[0] = static_cast<int16_t>(o);
    b.offset2[0] = static_cast<int16_t>(o2);
    b.log2_denom = static_cast<uint16_t>(d);
    b.pred = buf;
    b.pred2 = buf2;
    wp_luma_bi(&b);
    return buf[0];
}

TEST(WeightKernels, OneListFormula) {
    EXPECT_EQ(uni(100, 64, 0, 5), 200);
    EXPECT_EQ(uni(200, 64, 0, 5), 255);
    EXPECT_EQ(uni(100, -32, 0, 5), 0);
    EXPECT_EQ(uni(5, 1, -10, 0), 0);
    EXPECT_EQ(uni(100, 1, -10, 0), 90);
    EXPECT_EQ(uni(255, 127, 127, 0), 255);
}

TEST(WeightKernels, TwoListFormula) {
    for (int p : {0, 17, 200, 255})
        for (int q : {0, 90, 255}) EXPECT_EQ(bi(p, q, 32, 32, 0, 0, 5), (p + q + 1) >> 1);
    EXPECT_EQ(bi(100, 200, 16, 48, 0, 0, 5), 175);
    EXPECT_EQ(bi(100, 200, 16, 48, -2, 1, 5), 175) << "(1 - 2 + 1) >> 1 adds nothing";
    EXPECT_EQ(bi(255, 255, 127, 127, 0, 0, 0), 255) << "sums beyond 16 bits before the shift";
    EXPECT_EQ(bi(255, 255, -128, -128, 0, 0, 0), 0);
}

TEST(WeightKernels, ChromaWeighsBothPlanesAndNothingBeside) {
    alignas(16) uint8_t buf[16 * 8];
    std::memset(buf, 100, sizeof buf);
    wp_block b{};
    b.weight[0] = 2;
    b.weight[1] = 1;
    b.offset[1] = 5;
    b.pred = buf + 4;
    wp_chroma_uni(&b);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 16; ++c) {
            int want = 100;
            if (r < 4 && c >= 4 && c < 8) want = 200;
            if (r < 4 && c >= 12) want = 105;
            ASSERT_EQ(buf[16 * r + c], want) << r << "," << c;
        }
    }
}

struct WeightCheck : WeightTables {
    mb_info* mb = s.at(1, 1);
    int32_t luma = -1, chroma = -1;
    void SetUp() override {
        WeightTables::SetUp();
        for (int i = 0; i < CODEC_MAX_REFS; ++i) {
            for (auto* w : {ctx()->wp.weight_l0[i], ctx()->wp.weight_l1[i]}) {
                w[0] = 1 << 5;
                w[1] = w[2] = 1 << 2;
            }
        }
        ctx()->wp.luma_log2_weight_denom = 5;
        ctx()->wp.chroma_log2_weight_denom = 2;
        ctx()->luma_wp_bias = 16;
        std::memset(mb->ref_idx_l0, 0, 4);
        std::memset(mb->ref_idx_l1, -1, 4);
        mb->part_shape = 0;
    }
    void check_p() {
        luma = chroma = 1;
        wp_needed_p(mb, ctx(), &luma, &chroma);
    }
    void check_b() {
        pps.weighted_bipred_idc = 1;
        init_weighted_prediction(&pps, ctx());
        luma = chroma = 1;
        wp_needed_b(mb, ctx(), &luma, &chroma);
    }
};

TEST_F(WeightCheck, IdentityWeightsNeedNothing) {
    check_p();
    EXPECT_EQ(luma, 0);
    EXPECT_EQ(chroma, 0);
}

TEST_F(WeightCheck, ChromaAloneDiffers) {
    ctx()->wp.weight_l0[0][2] = 5;
    check_p();
    EXPECT_EQ(luma, 0);
    EXPECT_EQ(chroma, 1);
}

TEST_F(WeightCheck, EightByEightShapesLookAtEntriesZeroAndThree) {
    ctx()->wp.offset_l0[1][0] = 3;
    mb->part_shape = 2;
    mb->ref_idx_l0[1] = mb->ref_idx_l0[2] = 1;  // entries 1 and 2 are not examined
    check_p();
    EXPECT_EQ(luma, 0);
    mb->ref_idx_l0[3] = 1;
    check_p();
    EXPECT_EQ(luma, 1);
}

TEST_F(WeightCheck, NegativeBiasKeepsThePresetFlags) {
    ctx()->luma_wp_bias = -1;
    check_p();
    EXPECT_EQ(luma, 1);
    EXPECT_EQ(chroma, 1);
}

TEST_F(WeightCheck, TwoListOffsetsThatCancelNeedNothing) {
    std::memset(mb->ref_idx_l1, 0, 4);
    ctx()->wp.offset_l0[0][0] = 1;
    ctx()->wp.offset_l1[0][0] = -2;
    check_b();
    EXPECT_EQ(luma, 0);
    ctx()->wp.offset_l1[0][0] = 2;
    check_b();
    EXPECT_EQ(luma, 1);
    EXPECT_EQ(chroma, 0);
}

TEST_F(WeightCheck, ListOneAloneUsesListOneWeights) {
    std::memset(mb->ref_idx_l0, -1, 4);
    std::memset(mb->ref_idx_l1, 1, 4);
    ctx()->wp.weight_l0[1][0] = 3;  // not used
    check_b();
    EXPECT_EQ(luma, 0);
    ctx()->wp.weight_l1[1][0] = 3;
    check_b();
    EXPECT_EQ(luma, 1);
}

// The weighted partition predictions: with identity weights they give the
// plain prediction; with weights, every partition's samples follow the
// formulas, whatever list or lists it uses.
struct WeightedMc : WeightCheck {
    void SetUp() override {
        WeightCheck::SetUp();
        std::mt19937 rng(11);
        for (codec_picture* p : refs.own) {
            for (int i = 0; i < 48 * 32; ++i) p->y[i] = static_cast<uint8_t>(rng());
            for (int i = 0; i < 24 * 16; ++i) {
                p->u[i] = static_cast<uint8_t>(rng());
                p->v[i] = static_cast<uint8_t>(rng());
            }
        }
        ctx()->pic_width = 48;
        ctx()->pic_height = 32;
        pps.weighted_bipred_idc = 1;
        for (int i = 0; i < 16; ++i) {
            mb->mv_l0[i] = mv_pack(i - 7, 3 * i - 20);
            mb->mv_l1[i] = mv_pack(5 - i, i + 1);
        }
        mb->part_shape = 3;
        const uint8_t shapes[4] = {0, 1, 2, 3};
        std::memcpy(mb->sub_shape, shapes, 4);
        const int8_t r0[4] = {0, -1, 1, 0}, r1[4] = {-1, 0, 1, 1};
        std::memcpy(mb->ref_idx_l0, r0, 4);
        std::memcpy(mb->ref_idx_l1, r1, 4);
    }
    std::vector<uint8_t> predict(bool weighted, bool chroma) {
        std::memset(ctx()->pred_buf, 0x11, 384);
        std::memset(ctx()->pred_buf2, 0x22, 384);
        const int row = (chroma ? 4 : 0) + mb->part_shape;
        if (weighted)
            weighted_mc_table[row](mb, ctx());
        else
            mc_partition_table[row](mb, ctx());
        return std::vector<uint8_t>(ctx()->pred_buf, ctx()->pred_buf + 256);
    }
};

TEST_F(WeightedMc, IdentityWeightsGiveThePlainPrediction) {
    init_weighted_prediction(&pps, ctx());
    for (int shape = 0; shape < 4; ++shape) {
        mb->part_shape = static_cast<uint8_t>(shape);
        for (bool chroma : {false, true}) EXPECT_EQ(predict(true, chroma), predict(false, chroma));
    }
}

TEST_F(WeightedMc, EveryPartitionFollowsItsListsWeights) {
    auto& wp = ctx()->wp;
    wp.weight_l0[0][0] = 40, wp.offset_l0[0][0] = -3;
    wp.weight_l0[1][0] = 20, wp.offset_l0[1][0] = 9;
    wp.weight_l1[0][0] = 50, wp.offset_l1[0][0] = 4;
    wp.weight_l1[1][0] = -8, wp.offset_l1[1][0] = 60;
    init_weighted_prediction(&pps, ctx());
    // Plain single-list runs with each quadrant's indices of the mixed MB.
    const int8_t plain0[4] = {0, 0, 1, 0};
    std::memcpy(mb->ref_idx_l0, plain0, 4);
    std::memset(mb->ref_idx_l1, -1, 4);
    const std::vector<uint8_t> l0 = predict(false, false);
    std::memset(mb->ref_idx_l0, -1, 4);
    const int8_t r1[4] = {0, 0, 1, 1};
    std::memcpy(mb->ref_idx_l1, r1, 4);
    const std::vector<uint8_t> l1 = predict(false, false);
    const int8_t r0[4] = {0, -1, 1, 0}, mixed1[4] = {-1, 0, 1, 1};
    std::memcpy(mb->ref_idx_l0, r0, 4);
    std::memcpy(mb->ref_idx_l1, mixed1, 4);
    const std::vector<uint8_t> got = predict(true, false);
    auto clip = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int q = 2 * (y / 8) + x / 8, at = 16 * y + x;
            const int a = mb->ref_idx_l0[q], b = mb->ref_idx_l1[q];
            int want;
            if (b < 0) {
                want = clip(((l0[at] * wp.weight_l0[a][0] + 16) >> 5) + wp.offset_l0[a][0]);
            } else if (a < 0) {
                want = clip(((l1[at] * wp.weight_l1[b][0] + 16) >> 5) + wp.offset_l1[b][0]);
            } else {
                want =
                    clip(((l0[at] * wp.weight_l0[a][0] + l1[at] * wp.weight_l1[b][0] + 32) >> 6) +
                         ((wp.offset_l0[a][0] + wp.offset_l1[b][0] + 1) >> 1));
            }
            ASSERT_EQ(got[at], want) << x << "," << y;
        }
    }
}

TEST_F(WeightedMc, DirectBlockByBlockEqualsThePartitionWalk) {
    auto& wp = ctx()->wp;
    wp.weight_l0[1][0] = 20, wp.offset_l0[1][0] = 9;
    wp.weight_l1[1][1] = 7, wp.offset_l1[0][2] = -4;
    init_weighted_prediction(&pps, ctx());
    mb->part_shape = 3;
    std::memset(mb->sub_shape, 3, 4);
    const std::vector<uint8_t> luma = predict(true, false);
    const std::vector<uint8_t> chroma = predict(true, true);
    std::memset(ctx()->pred_buf, 0, 384);
    direct_wp_luma(mb, ctx());
    EXPECT_EQ(std::vector<uint8_t>(ctx()->pred_buf, ctx()->pred_buf + 256), luma);
    direct_wp_chroma(mb, ctx(), 1);
    direct_wp_chroma(mb, ctx(), 0);
    EXPECT_EQ(std::vector<uint8_t>(ctx()->pred_buf, ctx()->pred_buf + 128),
              std::vector<uint8_t>(chroma.begin(), chroma.begin() + 128));
}

}  // namespace
