// The activity-based macroblock quantiser: class thresholds, the smoothing of
// the measurement maps, and the QPs of pictures with flat and busy areas.
#include "video_codec/encoder/adaptive_qp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

using namespace vcodec;

namespace {

TEST(AdaptiveQpClass, FollowsActivityAndPrediction) {
    struct row {
        int32_t activity, ratio;
        bool intra;
        int32_t mean_ratio;
        int32_t expected;
    };
    // Mean activity 64: low thresholds 56, 48, ... 8; high 72, 80, ... 120.
    for (const row& r : std::vector<row>{
             {64, 0, true, 0, 0},
             {72, 0, true, 0, 1},
             {128, 0, true, 0, 7},
             {120, 0, true, 0, 7},
             {119, 0, true, 0, 6},
             {8, 0, true, 0, -7},
             {0, 0, true, 0, -7},
             {50, 0, true, 0, -1},
             {48, 0, true, 0, -2},
             {57, 0, true, 0, 0},
             {56, 0, true, 0, -1},
             // Busy but well predicted (ratio below half the mean): -1; only
             // fairly well predicted (below 3/4 of it): 0.
             {96, 40, false, 100, -1},
             {96, 70, false, 100, 0},
             {96, 80, false, 100, 4},
             {96, 40, true, 100, 4},
             // Quiet but badly predicted (above 1.5 x the mean): 1; above
             // 1.25 x: 0.
             {45, 160, false, 100, 1},
             {45, 130, false, 100, 0},
             {45, 120, false, 100, -2},
         }) {
        const aq_thresholds t = aq_make_thresholds(64, r.mean_ratio);
        EXPECT_EQ(aq_class_of(t, r.activity, r.ratio, r.intra), r.expected)
            << r.activity << " " << r.ratio << " " << r.intra;
    }
}

TEST(AdaptiveQpFilter, SmoothsTheInteriorAndClipsOnlyWhenBothEndsStray) {
    struct map_case {
        const char* name;
        int32_t cols, rows;
        std::vector<uint16_t> in, out;
        int32_t mean;
    };
    const std::vector<map_case> cases = {
        // A one-macroblock-wide picture is all border.
        {"column", 1, 4, {50, 90, 70, 60}, {50, 90, 70, 60}, 68},
        // An isolated spike in the interior goes; the border keeps its own.
        {"spike",
         3,
         3,
         {10, 10, 10, 10, 500, 10, 10, 10, 10},
         {10, 10, 10, 10, 10, 10, 10, 10, 10},
         10},
        // Only the maximum beyond 7/4 of the mean: not clipped.
        {"high only", 4, 1, {100, 100, 100, 300}, {100, 100, 100, 300}, 150},
        // Both beyond: clipped to [mean/4, 7 mean/4] (mean 100: 25..175).
        {"both", 4, 1, {0, 200, 100, 100}, {25, 175, 100, 100}, 100},
    };
    for (const map_case& c : cases) {
        std::vector<uint16_t> out(c.in.size());
        EXPECT_EQ(aq_filter_map(c.in.data(), c.cols, c.rows, out.data()), c.mean) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(AdaptiveQpActivity, SampledHadamardLessHalfTheDc) {
    std::vector<int16_t> block(16 * 16, 0);
    EXPECT_EQ(aq_sampled_activity(block.data(), 16), 0);
    for (int16_t& v : block) v = 10;  // flat: only the DC, 160, half of which is taken back
    EXPECT_EQ(aq_sampled_activity(block.data(), 16), 0);
    block[0] = 20;  // one sampled value up by 10: every coefficient moves by 10
    EXPECT_EQ(aq_sampled_activity(block.data(), 16), (170 + 15 * 10 + 1) / 2 - 170 / 2);
}

// A picture whose left half is flat and right half busy noise.
std::vector<uint8_t> halves(int w, int h, unsigned seed) {
    std::vector<uint8_t> pic(size_t(w) * h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pic[size_t(y) * w + x] = x < w / 2 ? 120 : uint8_t(40 + rng() % 170);
    return pic;
}

TEST(AdaptiveQpPicture, FlatHalfGetsLowerQpsThanBusyHalfWithinTheLimits) {
    constexpr int w = 128, h = 64;
    aq_state* aq = aq_create(w, h);
    ASSERT_NE(aq, nullptr);
    const std::vector<uint8_t> a = halves(w, h, 1);
    auto limit = [](int32_t qp) { return std::clamp(qp, 12, 51); };
    // The clipped map puts flat macroblocks at a quarter of the mean and busy
    // ones at 7/4 of it, four to seven classes either side; the QP limits
    // hold at both ends.
    for (const int32_t base : {30, 50, 15}) {
        aq_analyse_picture(aq, a.data(), nullptr, w);
        EXPECT_EQ(aq_set_base_qp(aq, base), base == 30 ? 26 : base == 50 ? 30 : 50);
        EXPECT_EQ(aq_get_base_qp(aq), base);
        for (int y = 16; y < h - 16; y += 16)
            for (int x = 16; x < w - 16; x += 16) {
                if (x == w / 2 - 16 || x == w / 2) continue;  // the smoothed seam
                const int32_t qp = aq_mb_qp(x + 3, y + 5, aq);
                const bool flat = x < w / 2;
                EXPECT_GE(qp, limit(flat ? base - 7 : base + 4)) << base << " at " << x << "," << y;
                EXPECT_LE(qp, limit(flat ? base - 4 : base + 7)) << base << " at " << x << "," << y;
            }
    }
    aq_free(aq);
    EXPECT_EQ(aq_create(8, 64), nullptr);
}

}  // namespace
