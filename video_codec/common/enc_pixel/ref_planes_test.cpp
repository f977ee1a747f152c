#include "video_codec/common/enc_pixel/ref_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "video_codec/common/enc_pixel/cost.h"
#include "video_codec/common/predict/interp.h"

using namespace vcodec;

namespace {

struct planes_holder {
    ref_planes rec;
    planes_holder() { ref_planes_reset(&rec); }
    ~planes_holder() { ref_planes_free(&rec); }
};

std::vector<uint8_t> random_picture(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> pic(size_t(w) * h);
    for (auto& s : pic) s = uint8_t(rng());
    return pic;
}

// The quarter-sample value at picture position (x, y) plus phase p, from the
// record's pair of samples.
int pair_value(const ref_planes& rec, int x, int y, int p) {
    const uint8_t* a = rec.pairs[p].base + ptrdiff_t(y) * rec.stride + x;
    return (a[0] + a[rec.pairs[p].delta] + 1) >> 1;
}

TEST(RefPlanes, Geometry) {
    struct geometry_case {
        int width, height, stride, pad_origin, plane_size, left;
    } cases[] = {
        {32, 32, 64, 640, 4096, 16},
        {40, 32, 64, 128 + 8 * 64, 4096, 12},
        {64, 32, 96, 128 + 8 * 96, 5120, 16},
    };
    for (const auto& c : cases) {
        planes_holder h;
        ASSERT_EQ(ref_planes_alloc(&h.rec, c.width, c.height, 1, 1), 0);
        EXPECT_EQ(h.rec.stride, c.stride);
        EXPECT_EQ(h.rec.origin, c.pad_origin);
        EXPECT_EQ(h.rec.plane_size, c.plane_size);
        EXPECT_EQ(h.rec.padded_width, c.width + 16);
        EXPECT_EQ(h.rec.state, -1);
        EXPECT_EQ(h.rec.plane[2], h.rec.plane[0] + c.plane_size);
        EXPECT_EQ(h.rec.plane[10], h.rec.plane[0] + 3 * c.plane_size);
        EXPECT_EQ(h.rec.plane[1], nullptr);
        for (int p : {0, 2, 8, 10}) EXPECT_EQ(h.rec.pairs[p].delta, 0u) << p;
        for (int p : {1, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15})
            EXPECT_NE(h.rec.pairs[p].delta, 0u) << p;
        // Allocating again releases the first allocation (the leak checker watches).
        ASSERT_EQ(ref_planes_alloc(&h.rec, 48, 16, 0, 1), 0);
        EXPECT_EQ(h.rec.level, 0);
        EXPECT_EQ(h.rec.plane[2], nullptr);
        EXPECT_EQ(h.rec.pairs[5].delta, 0u);
    }
}

// Every quarter position of every sample inside the valid margins equals the
// shared luma interpolation, which clamps to the picture as the planes replicate.
void expect_planes_match_interpolation(int w, int h, uint32_t seed) {
    std::vector<uint8_t> pic = random_picture(w, h, seed);
    planes_holder holder;
    ASSERT_EQ(ref_planes_alloc(&holder.rec, w, h, 1, 1), 0);
    ref_planes_update(pic.data(), w, h, w, &holder.rec, 2);
    ASSERT_EQ(holder.rec.state, 1);
    int mismatches = 0;
    for (int y = -7; y <= h + 7; ++y)
        for (int x = -7; x <= w + 7; ++x)
            for (int p = 0; p < 16; ++p) {
                uint8_t block[16];
                interp_luma(4 * x + (p & 3), 4 * y + (p >> 2), 4, 4, pic.data(), w, h, w, block, 4);
                if (pair_value(holder.rec, x, y, p) != block[0] && ++mismatches < 5)
                    ADD_FAILURE() << "x " << x << " y " << y << " p " << p;
            }
    EXPECT_EQ(mismatches, 0);
}

TEST(RefPlanes, QuarterPositionsEqualTheSharedInterpolationWithMargins) {
    expect_planes_match_interpolation(40, 24, 1);   // one band
    expect_planes_match_interpolation(32, 112, 2);  // bands 64-111, then 0-63
    expect_planes_match_interpolation(47, 100, 3);  // odd width, left margin 8
}

TEST(RefPlanes, BiKernelOnAPairEqualsCostAgainstInterpolatedPrediction) {
    const int w = 48, h = 32;
    std::vector<uint8_t> pic = random_picture(w, h, 9), cur = random_picture(16, 16, 10);
    planes_holder holder;
    ASSERT_EQ(ref_planes_alloc(&holder.rec, w, h, 1, 1), 0);
    ref_planes_update(pic.data(), w, h, w, &holder.rec, 2);
    for (int vy = -10; vy <= 10; vy += 3)
        for (int vx = -11; vx <= 11; ++vx) {
            const uint8_t *r0, *r1;
            ref_planes_candidate(&holder.rec, 16, 8, vx, vy, &r0, &r1);
            uint8_t pred[256];
            interp_luma(64 + vx, 32 + vy, 16, 16, pic.data(), w, h, w, pred, 16);
            EXPECT_EQ(sad_16x16_bi(cur.data(), 16, r0, r1, holder.rec.stride),
                      sad_16x16(cur.data(), 16, pred, 16));
            EXPECT_EQ(satd_8x8_bi(cur.data(), 16, r0, r1, holder.rec.stride),
                      satd_8x8(cur.data(), 16, pred, 16));
        }
}

TEST(RefPlanes, FullPlanePaddingReplicatesEdgesAcrossTheStride) {
    const int w = 40, h = 20;
    std::vector<uint8_t> pic = random_picture(w, h, 4);
    planes_holder holder;
    ASSERT_EQ(ref_planes_alloc(&holder.rec, w, h, 0, 1), 0);
    ref_planes_update(pic.data(), w, h, w, &holder.rec, 2);
    const ref_planes& r = holder.rec;
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.state, 0);
    const int left = (r.stride - w) >> 1;
    for (int y = -8; y <= h + 8; ++y)
        for (int x = -left; x < r.stride - left; ++x) {
            const int sy = std::clamp(y, 0, h - 1), sx = std::clamp(x, 0, w - 1);
            ASSERT_EQ(r.plane[0][y * r.stride + x], pic[sy * w + sx]) << x << "," << y;
        }
    EXPECT_EQ(ref_planes_build_rows(&holder.rec, 0, 16), -2);
}

// Workers fill the full plane in bands of rows in any order: each band pads
// its own rows, and the bands at the edges the margins.
TEST(RefPlanes, FullPlaneFilledInBandsEqualsTheWholeFill) {
    struct band_case {
        int width, height, rows;
    } cases[] = {{40, 20, 16}, {40, 20, 7}, {64, 48, 48}, {32, 33, 16}, {48, 16, 1}};
    for (const band_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " by " << c.rows);
        std::vector<uint8_t> pic = random_picture(c.width, c.height, 6);
        planes_holder whole, banded;
        ASSERT_EQ(ref_planes_alloc(&whole.rec, c.width, c.height, 0, 1), 0);
        ASSERT_EQ(ref_planes_alloc(&banded.rec, c.width, c.height, 0, 1), 0);
        ref_planes_update(pic.data(), c.width, c.height, c.width, &whole.rec, 0);
        for (int first = (c.height - 1) / c.rows * c.rows; first >= 0; first -= c.rows)
            ref_planes_fill_rows(pic.data(), c.width, c.height, c.width, &banded.rec, first,
                                 c.rows);
        const int left = (whole.rec.stride - c.width) >> 1;
        for (int y = -8; y <= c.height + 8; ++y) {
            const uint8_t* a = whole.rec.plane[0] + y * whole.rec.stride - left;
            const uint8_t* b = banded.rec.plane[0] + y * banded.rec.stride - left;
            ASSERT_TRUE(std::equal(a, a + whole.rec.stride, b)) << "row " << y;
        }
    }
}

TEST(RefPlanes, BandBuilderResults) {
    const int w = 32, h = 64;
    std::vector<uint8_t> pic = random_picture(w, h, 5);
    planes_holder holder;
    EXPECT_EQ(ref_planes_build_rows(&holder.rec, 0, 16), -2);  // reset record
    ASSERT_EQ(ref_planes_alloc(&holder.rec, w, h, 1, 1), 0);
    EXPECT_EQ(ref_planes_build_rows(&holder.rec, 0, 16), -3);  // full plane not filled
    ref_planes_update(pic.data(), w, h, w, &holder.rec, 0);    // fill only
    EXPECT_EQ(holder.rec.state, 0);
    EXPECT_EQ(ref_planes_build_rows(&holder.rec, 64, 10), -1);
    EXPECT_EQ(ref_planes_build_rows(&holder.rec, -5, 10), 5);
    // Rows 0..4 and the top margin are built: compare the j plane with the interpolation.
    for (int y = -8; y < 5; ++y)
        for (int x = -8; x <= w + 8; ++x) {
            uint8_t block[16];
            interp_luma(4 * x + 2, 4 * y + 2, 4, 4, pic.data(), w, h, w, block, 4);
            ASSERT_EQ(holder.rec.plane[10][y * holder.rec.stride + x], block[0]) << x << "," << y;
        }
    ref_planes_update(pic.data(), w, h, w, &holder.rec, 1);
    EXPECT_EQ(holder.rec.state, 1);
    EXPECT_EQ(ref_planes_build_rows(&holder.rec, 0, 16), -1);
    // A second update changes nothing, even with other source samples.
    const std::vector<uint8_t> before(holder.rec.block,
                                      holder.rec.block + 4 * holder.rec.plane_size);
    std::vector<uint8_t> other(pic.size(), 7);
    ref_planes_update(other.data(), w, h, w, &holder.rec, 2);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), holder.rec.block));
}

TEST(RefPlanes, KnownHalfSampleValues) {
    const int w = 32, h = 16;
    struct pattern_case {
        const char* name;
        std::vector<uint8_t> row;  // repeated with period row.size()
        int x;                     // column whose b value is checked
        int b;
    } cases[] = {
        {"flat", {77}, 10, 77},
        {"alternating columns", {0, 255}, 9, 128},
        {"clipped high", {255, 0, 255, 255, 0, 255, 0, 0}, 2, 255},
        {"clipped low", {0, 255, 0, 0, 255, 0, 255, 255}, 2, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> pic(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pic[y * w + x] = c.row[x % c.row.size()];
        planes_holder holder;
        ASSERT_EQ(ref_planes_alloc(&holder.rec, w, h, 1, 1), 0);
        ref_planes_update(pic.data(), w, h, w, &holder.rec, 1);
        const ref_planes& r = holder.rec;
        EXPECT_EQ(r.plane[2][4 * r.stride + c.x], c.b) << c.name;
        if (c.row.size() == 1) {
            for (int p : {2, 8, 10}) EXPECT_EQ(r.plane[p][-8 * r.stride - 8], 77) << p;
        }
    }
}

}  // namespace
