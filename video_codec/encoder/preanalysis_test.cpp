#include "video_codec/encoder/preanalysis.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

using namespace vcodec;

namespace {

std::vector<uint8_t> texture(int w, int h, int shift_x = 0, int shift_y = 0) {
    std::vector<uint8_t> pic(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = x + shift_x, sy = y + shift_y;
            pic[y * w + x] = uint8_t(128 + 60 * std::sin(sx / 13.0) * std::cos(sy / 17.0) +
                                     30 * std::sin((sx + sy) / 7.0));
        }
    return pic;
}

struct pa_holder {
    preanalysis_state st;
    pa_holder(int w, int h, int scale, int structure, int enabled) {
        EXPECT_EQ(pa_create(&st, scale, structure, 1, 1, 0, w, h, enabled), 0);
    }
    ~pa_holder() { pa_free(&st); }
};

TEST(PreAnalysis, ReducedGeometryAndPadding) {
    pa_holder pa(176, 144, 2, 0, 1);
    EXPECT_EQ(pa.st.reduced_width, 44);
    EXPECT_EQ(pa.st.stride, 48);
    EXPECT_EQ(pa.st.padded_height, 40);
    EXPECT_EQ(pa.st.ring_size, 2);
    EXPECT_EQ(pa.st.mbs_across, 11);
    EXPECT_EQ(pa.st.mbs_down, 9);

    std::vector<uint8_t> luma = texture(176, 144);
    ASSERT_EQ(pa_analyse_picture(&pa.st, luma.data(), 176, 0), 0);
    const uint8_t* reduced = pa.st.records[0].parts[0].picture;
    for (int y = 0; y < 40; ++y)
        for (int x = 44; x < 48; ++x)
            ASSERT_EQ(reduced[y * 48 + x], reduced[std::min(y, 35) * 48 + 43]);
    for (int x = 0; x < 48; ++x) ASSERT_EQ(reduced[39 * 48 + x], reduced[35 * 48 + x]);
    // A 4x4 source block's rounded mean.
    int sum = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) sum += luma[(8 + j) * 176 + 12 + i];
    EXPECT_EQ(reduced[2 * 48 + 3], (sum + 8) >> 4);

    struct ring_case {
        int mt_disable, refs, bframes, structure, size;
    } rings[] = {
        {0, 1, 0, 0, 32}, {0, 1, 2, 0, 96}, {1, 3, 1, 0, 7}, {1, 3, 0, 1, 3}, {1, 4, 0, 2, 3}};
    for (const auto& r : rings) {
        preanalysis_state st;
        ASSERT_EQ(pa_create(&st, 0, r.structure, r.mt_disable, r.refs, r.bframes, 64, 64, 0), 0);
        EXPECT_EQ(st.ring_size, r.size);
        EXPECT_EQ(st.scale, 2);  // any scale but 1 becomes 2
        pa_free(&st);
    }
}

TEST(PreAnalysis, CostBlocksFollowTheDcRules) {
    int32_t ones[16];
    std::fill(ones, ones + 16, 1);
    EXPECT_EQ(pa_hadamard_bits(ones), 1 + 5);  // only the DC (16) is non-zero
    int32_t zeros[16] = {};
    EXPECT_EQ(pa_hadamard_bits(zeros), 1);

    // A 12x12 area; the 4x4 block sits at (4, 4).
    std::vector<uint8_t> area(144, 128);
    const uint8_t* block = &area[4 * 12 + 4];
    EXPECT_EQ(pa_intra_cost_4x4(area.data(), 12, false, false), 1);  // DC 128, equal samples
    for (int r = 0; r < 4; ++r) area[(4 + r) * 12 + 3] = 60;         // left column
    for (int c = 0; c < 4; ++c) area[3 * 12 + 4 + c] = 200;          // row above
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) area[(4 + r) * 12 + 4 + c] = 60;
    EXPECT_EQ(pa_intra_cost_4x4(block, 12, false, true), 1);  // left only: DC 60
    // Top only: DC 200, sixteen differences of 140: DC coefficient 2240 (12 bits).
    EXPECT_EQ(pa_intra_cost_4x4(block, 12, true, false), 1 + 12);
    // Both: DC (800 + 240 + 4) >> 3 = 130; differences 70: 1120 (11 bits).
    EXPECT_EQ(pa_intra_cost_4x4(block, 12, true, true), 1 + 11);
    EXPECT_EQ(pa_inter_cost_4x4(block, block, 12), 1);
}

TEST(PreAnalysis, RingOfTwoCutsTheOldLinkAndTheFirstPictureIsIntraOnly) {
    const int w = 128, h = 96;
    pa_holder pa(w, h, 2, 0, 1);
    std::vector<uint8_t> p0 = texture(w, h), p1 = texture(w, h, 8, 4), p2 = texture(w, h, 16, 8);
    ASSERT_EQ(pa_analyse_picture(&pa.st, p0.data(), w, 0), 0);
    const pa_part& first = pa.st.records[0].parts[0];
    const int mbs = pa.st.mbs_across * pa.st.mbs_down;
    EXPECT_EQ(pa.st.records[0].previous, nullptr);
    EXPECT_EQ(first.best_total, first.intra_total);
    EXPECT_GT(first.intra_total, 0);
    for (int i = 0; i < mbs; ++i) ASSERT_EQ(first.best_map[i], first.intra_map[i]);

    ASSERT_EQ(pa_analyse_picture(&pa.st, p1.data(), w, 0), 1);
    EXPECT_EQ(pa.st.records[1].previous, &pa.st.records[0]);
    ASSERT_EQ(pa_analyse_picture(&pa.st, p2.data(), w, 0), 0);
    EXPECT_EQ(pa.st.records[1].previous, nullptr);  // its predecessor's slot was reused
    EXPECT_EQ(pa.st.records[0].previous, &pa.st.records[1]);
    EXPECT_EQ(pa.st.current, &pa.st.records[0]);
}

TEST(PreAnalysis, MotionFindsTheShiftAndScaleTwoMacroblocksShareTheirBlockVector) {
    const int w = 160, h = 128;
    pa_holder pa(w, h, 2, 0, 1);
    std::vector<uint8_t> p0 = texture(w, h), p1 = texture(w, h, 8, -4);  // 2, -1 reduced
    pa_analyse_picture(&pa.st, p0.data(), w, 0);
    pa_analyse_picture(&pa.st, p1.data(), w, 0);
    const pa_part& part = pa.st.records[1].parts[0];
    const uint8_t* ref = pa.st.records[0].parts[0].picture;
    const int stride = pa.st.stride;
    EXPECT_LT(part.best_total, part.intra_total / 2);
    int found = 0;
    for (int by = 1; by + 1 < pa.st.padded_height / 8; ++by)
        for (int bx = 1; bx + 1 < stride / 8; ++bx)
            found += part.field[by][bx].mvx == 2 && part.field[by][bx].mvy == -1;
    EXPECT_GT(found, 0);
    for (int my = 0; my < pa.st.mbs_down; ++my)
        for (int mx = 0; mx < pa.st.mbs_across; ++mx) {
            const int x = 4 * mx, y = 4 * my;
            const bm_entry& v = part.field[my >> 1][mx >> 1];
            const int inter = pa_inter_cost_4x4(part.picture + y * stride + x,
                                                ref + (y + v.mvy) * stride + x + v.mvx, stride);
            const int i = my * pa.st.mbs_across + mx;
            ASSERT_EQ(part.best_map[i], std::min<int>(part.intra_map[i], inter)) << mx << "," << my;
        }
}

TEST(PreAnalysis, IntraOnlyWithoutMotionAnalysis) {
    const int w = 64, h = 64;
    pa_holder pa(w, h, 1, 0, 0);
    std::vector<uint8_t> p = texture(w, h);
    pa_analyse_picture(&pa.st, p.data(), w, 0);
    pa_analyse_picture(&pa.st, p.data(), w, 0);
    const pa_part& part = pa.st.records[1].parts[0];
    EXPECT_EQ(part.best_map, nullptr);
    EXPECT_EQ(part.field, nullptr);
    EXPECT_EQ(part.best_total, 0);
    EXPECT_EQ(pa.st.engine, nullptr);
    // Scale 1: one 8x8 cost block per macroblock.
    EXPECT_EQ(part.intra_map[5],
              pa_intra_cost_8x8(part.picture + 8 * pa.st.stride + 8, pa.st.stride, true, true));
}

TEST(PreAnalysis, StructureTwoStoresTheTopFieldInPartTwo) {
    const int w = 64, h = 64;
    pa_holder pa(w, h, 2, 2, 1);
    EXPECT_EQ(pa.st.reduced_height, 8);
    std::vector<uint8_t> luma(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) luma[y * w + x] = uint8_t(y % 2 ? 200 : 20);
    pa_analyse_picture(&pa.st, luma.data(), w, 2);
    const preanalysis_record& rec = pa.st.records[0];
    EXPECT_EQ(rec.parts[2].picture[0], 20);   // top field (even rows)
    EXPECT_EQ(rec.parts[1].picture[0], 200);  // bottom field
    EXPECT_EQ(rec.parts[0].picture, nullptr);
    // The bottom field is measured against the top field of the same picture.
    EXPECT_LT(rec.parts[1].best_total, rec.parts[1].intra_total + 1);
}

TEST(PreAnalysis, MotionAnalysisFollowsTheRateAndMotionSettings) {
    struct enabled_case {
        int32_t mb_update, qp_modulation, me_flags, enabled;
    } cases[] = {{-1, 1, 3, 1}, {-1, 0, 3, 0}, {4, 0, 0, 1},
                 {0, 0, 4, 1},  {0, 0, 8, 1},  {0, 2, 0, 1}};
    for (const auto& c : cases) {
        orvh_enc_params p{};
        p.rc_mb_update = c.mb_update;
        p.rc_qp_modulation = c.qp_modulation;
        p.me_flags = c.me_flags;
        EXPECT_EQ(pa_motion_enabled(p), c.enabled)
            << c.mb_update << " " << c.qp_modulation << " " << c.me_flags;
    }
}

TEST(PreAnalysis, WeightedSumIsFormedInSixtyFourBits) {
    const std::vector<int16_t> values(1000, 32767);
    EXPECT_EQ(pa_weighted_sum(1024, values.data(), 3), 3 * 32767);
    EXPECT_EQ(pa_weighted_sum(1 << 20, values.data(), 1000), INT32_MAX);
    EXPECT_EQ(pa_weighted_sum(int64_t(1) << 41, values.data(), 1000), INT32_MAX);
    const std::vector<int16_t> negative(1000, -32768);
    EXPECT_EQ(pa_weighted_sum(int64_t(1) << 41, negative.data(), 1000), INT32_MIN);
    EXPECT_EQ(pa_weighted_sum(5000, values.data(), 0), 0);
    const int16_t mixed[] = {-4, 10, 30};
    EXPECT_EQ(pa_weighted_sum(512, mixed, 3), 18);
    EXPECT_EQ(pa_weighted_sum(100, values.data(), 1000), int32_t((100LL * 32767000) >> 10));
}

}  // namespace
