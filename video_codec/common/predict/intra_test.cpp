#include "video_codec/common/predict/intra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace vcodec;

namespace {

// A 48x48 picture whose block of interest starts at (16, 16).
struct picture_area {
    static constexpr int kStride = 48;
    std::vector<uint8_t> s = std::vector<uint8_t>(48 * 48, 0);
    uint8_t& at(int x, int y) { return s[(16 + y) * kStride + 16 + x]; }  // p[x, y]
    const uint8_t* block() const { return s.data() + 16 * kStride + 16; }
};

// Corner Q = 50, above A..H = 10..80 then 90..160, left I.. = 12, 24, 36, ...
picture_area sample_refs() {
    picture_area p;
    p.at(-1, -1) = 50;
    for (int x = 0; x < 16; ++x) p.at(x, -1) = static_cast<uint8_t>(10 * (x + 1));
    for (int y = 0; y < 16; ++y) p.at(-1, y) = static_cast<uint8_t>(12 * (y + 1));
    return p;
}

constexpr intra_sides kAll{true, true, true, true};

struct spot {
    int x, y, value;
};

TEST(Intra4x4Test, DirectionalModesKnownSamples) {
    const picture_area p = sample_refs();
    const std::vector<std::pair<int, std::vector<spot>>> cases = {
        {0, {{0, 0, 10}, {3, 3, 40}}},
        {1, {{0, 0, 12}, {3, 3, 48}}},
        {2, {{0, 0, 28}, {3, 2, 28}}},
        {3, {{0, 0, 20}, {1, 2, 50}, {3, 3, 78}}},
        {4, {{0, 0, 31}, {1, 0, 23}, {0, 1, 25}, {0, 3, 36}}},
        {5, {{0, 0, 30}, {0, 1, 31}, {0, 2, 25}, {1, 1, 23}, {3, 0, 35}}},
        {6, {{0, 0, 31}, {1, 0, 31}, {2, 0, 23}, {0, 3, 42}}},
        {7, {{0, 0, 15}, {0, 1, 20}, {3, 3, 60}}},
        {8, {{0, 0, 18}, {1, 0, 24}, {1, 1, 36}, {3, 1, 45}, {3, 3, 48}}},
    };
    for (const auto& [mode, spots] : cases) {
        uint8_t dst[4 * 8] = {};
        ASSERT_EQ(intra4x4_predict(mode, kAll, p.block(), 48, dst, 8), 0);
        for (const spot& s : spots) {
            EXPECT_EQ(dst[8 * s.y + s.x], s.value)
                << "mode " << mode << " (" << s.x << "," << s.y << ")";
        }
    }
}

TEST(Intra4x4Test, MissingAboveRightRepeatsLastAboveSample) {
    const picture_area p = sample_refs();
    uint8_t dst[16];
    ASSERT_EQ(intra4x4_predict(3, {true, true, true, false}, p.block(), 48, dst, 4), 0);
    EXPECT_EQ(dst[15], 40);  // (D + 3 D + 2) >> 2
    ASSERT_EQ(intra4x4_predict(7, {false, true, false, false}, p.block(), 48, dst, 4), 0);
    EXPECT_EQ(dst[4 * 3 + 3], 40);
}

TEST(Intra4x4Test, MissingCornerUses128) {
    const picture_area p = sample_refs();
    uint8_t dst[16];
    ASSERT_EQ(intra4x4_predict(4, {true, true, false, true}, p.block(), 48, dst, 4), 0);
    EXPECT_EQ(dst[0], (10 + 2 * 128 + 12 + 2) >> 2);
}

TEST(Intra4x4Test, DcByAvailabilityAndErrors) {
    const picture_area p = sample_refs();
    uint8_t dst[16];
    ASSERT_EQ(intra4x4_predict(2, {false, false, false, false}, p.block(), 48, dst, 4), 0);
    EXPECT_EQ(dst[5], 128);
    ASSERT_EQ(intra4x4_predict(2, {true, false, false, false}, p.block(), 48, dst, 4), 0);
    EXPECT_EQ(dst[5], (12 + 24 + 36 + 48 + 2) >> 2);
    ASSERT_EQ(intra4x4_predict(2, {false, true, false, false}, p.block(), 48, dst, 4), 0);
    EXPECT_EQ(dst[5], (10 + 20 + 30 + 40 + 2) >> 2);

    struct need {
        uint32_t mode;
        intra_sides sides;
    };
    const need fails[] = {{0, {true, false, true, true}},
                          {3, {true, false, true, true}},
                          {7, {true, false, true, true}},
                          {1, {false, true, true, true}},
                          {8, {false, true, true, true}},
                          {4, {true, false, true, true}},
                          {5, {false, true, true, true}},
                          {6, {false, true, true, true}},
                          {9, kAll}};
    for (const need& n : fails) {
        uint8_t out[16];
        std::fill(std::begin(out), std::end(out), 7);
        EXPECT_EQ(intra4x4_predict(n.mode, n.sides, p.block(), 48, out, 4), kIntraPredUnavailable)
            << n.mode;
        for (uint8_t v : out) ASSERT_EQ(v, 7);
    }
}

TEST(Intra8x8Test, FilteredReferenceSamples) {
    const picture_area p = sample_refs();
    uint8_t dst[16 * 8];
    ASSERT_EQ(intra8x8_predict(0, kAll, p.block(), 48, dst), 0);
    EXPECT_EQ(dst[0], 23);  // (Q + 2A + B + 2) >> 2
    EXPECT_EQ(dst[1], 20);
    EXPECT_EQ(dst[7 * 16 + 7], 80);
    ASSERT_EQ(intra8x8_predict(0, {true, true, false, true}, p.block(), 48, dst), 0);
    EXPECT_EQ(dst[0], 13);  // (3A + B + 2) >> 2 without the corner
    ASSERT_EQ(intra8x8_predict(0, {true, true, true, false}, p.block(), 48, dst), 0);
    EXPECT_EQ(dst[7], 78);  // above-right replaced by copies of p[7, -1] = 80

    // Left and corner available, above not: the first left sample includes the corner.
    ASSERT_EQ(intra8x8_predict(1, {true, false, true, false}, p.block(), 48, dst), 0);
    EXPECT_EQ(dst[0], 25);
    EXPECT_EQ(dst[16 * 7], 93);

    // Diagonal down-right corner sample: filtered corner, or 128 without it.
    ASSERT_EQ(intra8x8_predict(4, kAll, p.block(), 48, dst), 0);
    const int c = (10 + 2 * 50 + 12 + 2) >> 2;
    const int t0 = (50 + 2 * 10 + 20 + 2) >> 2;
    const int l0 = (50 + 2 * 12 + 24 + 2) >> 2;
    EXPECT_EQ(dst[0], (t0 + 2 * c + l0 + 2) >> 2);
    ASSERT_EQ(intra8x8_predict(4, {true, true, false, true}, p.block(), 48, dst), 0);
    EXPECT_EQ(dst[0], ((3 * 10 + 20 + 2) / 4 + 2 * 128 + (3 * 12 + 24 + 2) / 4 + 2) >> 2);
}

TEST(Intra8x8Test, DirectionalModesKnownSamples) {
    // Filtered samples of sample_refs(): above 23, 20, 30, .., 150, 158; left
    // 25, 24, 36, .., 84, 93; corner 31.
    const picture_area p = sample_refs();
    const std::vector<std::pair<int, std::vector<spot>>> cases = {
        {3, {{7, 7, 156}, {0, 0, (23 + 40 + 30 + 2) >> 2}}},
        {5, {{0, 3, 27}, {1, 4, 26}, {0, 1, (25 + 62 + 23 + 2) >> 2}}},
        {6, {{3, 0, 23}, {4, 1, 24}, {0, 0, (31 + 25 + 1) >> 1}}},
        {7, {{7, 7, 120}, {0, 0, (23 + 20 + 1) >> 1}}},
        {8, {{7, 3, 91}, {6, 3, 89}, {7, 4, 93}, {7, 7, 93}}},
    };
    for (const auto& [mode, spots] : cases) {
        uint8_t dst[16 * 8] = {};
        ASSERT_EQ(intra8x8_predict(mode, kAll, p.block(), 48, dst), 0);
        for (const spot& s : spots) {
            EXPECT_EQ(dst[16 * s.y + s.x], s.value)
                << "mode " << mode << " (" << s.x << "," << s.y << ")";
        }
    }
}

TEST(Intra8x8Test, DcAndErrors) {
    const picture_area p = sample_refs();
    uint8_t dst[16 * 8];
    ASSERT_EQ(intra8x8_predict(2, {false, false, false, false}, p.block(), 48, dst), 0);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[16 * y + x], 128);
    }
    std::fill(std::begin(dst), std::end(dst), 3);
    EXPECT_EQ(intra8x8_predict(4, {false, false, false, false}, p.block(), 48, dst),
              kIntraPredUnavailable);
    EXPECT_EQ(intra8x8_predict(1, {false, true, true, true}, p.block(), 48, dst),
              kIntraPredUnavailable);
    EXPECT_EQ(intra8x8_predict(9, kAll, p.block(), 48, dst), kIntraPredUnavailable);
    for (uint8_t v : dst) ASSERT_EQ(v, 3);
}

// Plane prediction written from picture coordinates, clause 8.3.3.4 / 8.3.4.4.
std::vector<int> ref_plane(picture_area& p, int n) {
    int h = 0, v = 0;
    const int half = n / 2;
    for (int i = 0; i < half; ++i) {
        h += (i + 1) * (p.at(half + i, -1) - p.at(half - 2 - i, -1));
        v += (i + 1) * (p.at(-1, half + i) - p.at(-1, half - 2 - i));
    }
    const int a = 16 * (p.at(-1, n - 1) + p.at(n - 1, -1));
    const int mul = n == 16 ? 5 : 34;
    const int b = (mul * h + 32) >> 6, c = (mul * v + 32) >> 6;
    std::vector<int> out(n * n);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            out[n * y + x] =
                std::clamp((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5, 0, 255);
        }
    }
    return out;
}

TEST(Intra16x16Test, ModesAndPlaneClipping) {
    picture_area p;
    for (int i = 0; i < 16; ++i) {
        p.at(i, -1) = static_cast<uint8_t>(std::min(255, 30 * i));
        p.at(-1, i) = static_cast<uint8_t>(std::max(0, 255 - 40 * i));
    }
    p.at(-1, -1) = 200;  // enters both gradients even without the above-left MB
    uint8_t dst[256];
    ASSERT_EQ(intra16x16_predict(3, true, true, p.block(), 48, dst), 0);
    const auto want = ref_plane(p, 16);
    bool clipped_low = false, clipped_high = false;
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(dst[i], want[i]) << i;
        clipped_low |= dst[i] == 0;
        clipped_high |= dst[i] == 255;
    }
    EXPECT_TRUE(clipped_low && clipped_high);

    ASSERT_EQ(intra16x16_predict(0, false, true, p.block(), 48, dst), 0);
    EXPECT_EQ(dst[16 * 15 + 5], 150);
    ASSERT_EQ(intra16x16_predict(1, true, false, p.block(), 48, dst), 0);
    EXPECT_EQ(dst[16 * 4 + 15], 95);
    int st = 0, sl = 0;
    for (int i = 0; i < 16; ++i) st += p.at(i, -1), sl += p.at(-1, i);
    const struct {
        bool l, t;
        int dc;
    } dcs[] = {{true, true, (st + sl + 16) >> 5},
               {true, false, (sl + 8) >> 4},
               {false, true, (st + 8) >> 4},
               {false, false, 128}};
    for (const auto& d : dcs) {
        ASSERT_EQ(intra16x16_predict(2, d.l, d.t, p.block(), 48, dst), 0);
        for (uint8_t v : dst) ASSERT_EQ(v, d.dc);
    }
    std::fill(std::begin(dst), std::end(dst), 9);
    EXPECT_EQ(intra16x16_predict(3, true, false, p.block(), 48, dst), kIntraPredUnavailable);
    EXPECT_EQ(intra16x16_predict(0, true, false, p.block(), 48, dst), kIntraPredUnavailable);
    EXPECT_EQ(intra16x16_predict(1, false, true, p.block(), 48, dst), kIntraPredUnavailable);
    EXPECT_EQ(intra16x16_predict(4, true, true, p.block(), 48, dst), kIntraPredUnavailable);
    for (uint8_t v : dst) ASSERT_EQ(v, 9);
}

TEST(IntraChromaTest, DcQuartersByAvailability) {
    picture_area p;
    // Above: 8, 8, 8, 8, 40, 40, 40, 40; left: 16 x 4 then 100 x 4.
    for (int i = 0; i < 8; ++i) {
        p.at(i, -1) = i < 4 ? 8 : 40;
        p.at(-1, i) = i < 4 ? 16 : 100;
    }
    const struct {
        bool upper, lower, top;
        int q[4];  // top-left, top-right, bottom-left, bottom-right
    } cases[] = {
        {true, true, true, {12, 40, 100, 70}},
        {false, false, true, {8, 40, 8, 40}},
        {true, true, false, {16, 16, 100, 100}},
        {false, false, false, {128, 128, 128, 128}},
        // Left pair split (MBAFF): lower half missing.
        {true, false, true, {12, 40, 8, 40}},
        // Upper half missing, lower present.
        {false, true, true, {8, 40, 100, 70}},
    };
    for (const auto& c : cases) {
        uint8_t dst[16 * 8];
        ASSERT_EQ(intra_chroma_predict(0, c.upper, c.lower, c.top, p.block(), 48, dst), 0);
        for (int q = 0; q < 4; ++q) {
            const int x0 = 4 * (q & 1), y0 = 4 * (q >> 1);
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    ASSERT_EQ(dst[16 * (y0 + y) + x0 + x], c.q[q])
                        << c.upper << c.lower << c.top << " quarter " << q;
                }
            }
        }
    }
}

TEST(IntraChromaTest, DirectionalPlaneAndErrors) {
    picture_area p;
    for (int i = 0; i < 8; ++i) {
        p.at(i, -1) = static_cast<uint8_t>(250 - 35 * i + (i > 6 ? 0 : 0));
        p.at(-1, i) = static_cast<uint8_t>(10 + 35 * i);
    }
    p.at(-1, -1) = 77;
    uint8_t dst[16 * 8];
    ASSERT_EQ(intra_chroma_predict(3, true, true, true, p.block(), 48, dst), 0);
    const auto want = ref_plane(p, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[16 * y + x], want[8 * y + x]);
    }
    ASSERT_EQ(intra_chroma_predict(1, true, false, false, p.block(), 48, dst), 0);
    EXPECT_EQ(dst[16 * 6 + 3], 10 + 35 * 6);  // all eight rows follow the upper flag
    ASSERT_EQ(intra_chroma_predict(2, false, false, true, p.block(), 48, dst), 0);
    EXPECT_EQ(dst[16 * 7 + 2], 250 - 70);
    std::fill(std::begin(dst), std::end(dst), 1);
    EXPECT_EQ(intra_chroma_predict(1, false, true, true, p.block(), 48, dst),
              kIntraPredUnavailable);
    EXPECT_EQ(intra_chroma_predict(2, true, true, false, p.block(), 48, dst),
              kIntraPredUnavailable);
    EXPECT_EQ(intra_chroma_predict(3, false, true, true, p.block(), 48, dst),
              kIntraPredUnavailable);
    EXPECT_EQ(intra_chroma_predict(4, true, true, true, p.block(), 48, dst), kIntraPredUnavailable);
    for (uint8_t v : dst) ASSERT_EQ(v, 1);
}

}  // namespace
