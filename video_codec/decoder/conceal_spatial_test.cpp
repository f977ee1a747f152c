// Spatial concealment on small hand-made pictures: the weight tables, the
// two-direction interpolation of one macroblock, the fade of a tall hole into
// grey, and the two passes of a band.
#include <gtest/gtest.h>

#include <vector>

#include "video_codec/decoder/conceal.h"

using namespace vcodec;

namespace {

// A picture with its own planes, every sample `fill`.
struct OwnedPicture {
    std::vector<uint8_t> y, u, v;
    codec_picture pic{};
    OwnedPicture(int width, int height, uint8_t fill) {
        y.assign(static_cast<size_t>(width * height), fill);
        u.assign(static_cast<size_t>(width * height / 4), fill);
        v.assign(static_cast<size_t>(width * height / 4), fill);
        pic.width = width;
        pic.height = height;
        pic.y = y.data();
        pic.u = u.data();
        pic.v = v.data();
        pic.luma_stride = width;
        pic.chroma_stride = width / 2;
    }
    uint8_t& luma(int x, int yy) { return y[static_cast<size_t>(yy * pic.width + x)]; }
    uint8_t& cb(int x, int yy) { return u[static_cast<size_t>(yy * pic.width / 2 + x)]; }
    // Sets the luma and chroma samples of macroblock (mx, my) to `value`.
    void fill_mb(int mx, int my, uint8_t value) {
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) luma(16 * mx + c, 16 * my + r) = value;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                u[static_cast<size_t>((8 * my + r) * pic.width / 2 + 8 * mx + c)] = value;
                v[static_cast<size_t>((8 * my + r) * pic.width / 2 + 8 * mx + c)] = value;
            }
    }
};

template <int N>
void expect_weight_table_shape(const uint8_t (&g)[N][N]) {
    for (int r = 0; r < N; ++r) {
        EXPECT_EQ(g[r][r], 32);
        EXPECT_EQ(g[r][N - 1 - r], 32);
        for (int c = 0; c < N; ++c) {
            EXPECT_EQ(g[r][c], g[N - 1 - r][c]) << r << "," << c;
            EXPECT_EQ(g[r][c], g[r][N - 1 - c]) << r << "," << c;
            EXPECT_EQ(g[c][r], 64 - g[r][c]) << r << "," << c;
        }
    }
}

TEST(SpatialConcealment, WeightTablesAreMirroredAndComplementary) {
    expect_weight_table_shape(interp_weights_luma);
    expect_weight_table_shape(interp_weights_chroma);
    EXPECT_EQ(interp_weights_luma[0][7], 64);
    EXPECT_EQ(interp_weights_luma[7][0], 0);
}

TEST(SpatialConcealment, MacroblockWithFourSidesBlendsByPosition) {
    OwnedPicture p(48, 48, 10);
    conceal_state state;
    conceal_state_init(&state, 48, 48);
    for (int c = 16; c < 32; ++c) p.luma(c, 15) = 200;  // the row above the hole
    p.fill_mb(1, 1, 0);
    conceal_rect(&state, &p.pic, 16, 16, 16, 16, true, true, true, true);
    EXPECT_EQ(p.luma(16 + 7, 16), 200);  // row 0, column 7: all vertical
    EXPECT_EQ(p.luma(16, 16 + 7), 10);   // row 7, column 0: all horizontal
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            EXPECT_GE(p.luma(16 + c, 16 + r), 10);
            EXPECT_LE(p.luma(16 + c, 16 + r), 200);
        }
    // Chroma sides are all 10: the block is 10 throughout.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(p.cb(8 + c, 8 + r), 10);
}

TEST(SpatialConcealment, CornerMacroblockUsesSubstitutesForMissingSides) {
    OwnedPicture p(32, 32, 80);
    conceal_state state;
    conceal_state_init(&state, 32, 32);
    p.fill_mb(0, 0, 0);
    conceal_rect(&state, &p.pic, 0, 0, 16, 16, true, true, true, true);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) EXPECT_EQ(p.luma(c, r), 80) << r << "," << c;
}

// Called directly, the two-direction interpolation ignores a macroblock
// outside the picture and leaves one without a usable side in one direction
// to the rectangle rules (here: the row above repeated).
TEST(SpatialConcealment, MacroblockInterpolationGuardsItsInputs) {
    OwnedPicture p(32, 32, 0);
    conceal_state state;
    conceal_state_init(&state, 32, 32);
    for (int c = 0; c < 16; ++c) p.luma(16 + c, 15) = static_cast<uint8_t>(c + 1);
    interp_mb_2d(&state, &p.pic, 32, 16, true, true, true, true);
    interp_mb_2d(&state, &p.pic, 16, -16, true, true, true, true);
    interp_mb_2d(&state, &p.pic, 8, 16, true, true, true, true);
    for (int r = 16; r < 32; ++r) EXPECT_EQ(p.luma(20, r), 0) << r;
    interp_mb_2d(&state, &p.pic, 16, 16, false, true, true, false);  // right: outside
    for (int r = 16; r < 32; ++r)
        for (int c = 0; c < 16; ++c) EXPECT_EQ(p.luma(16 + c, r), c + 1) << r << "," << c;
}

TEST(SpatialConcealment, TallHoleWithOnlyItsUpperSideFadesIntoGrey) {
    OwnedPicture p(16, 64, 0);
    conceal_state state;
    conceal_state_init(&state, 16, 64);
    for (int c = 0; c < 16; ++c) p.luma(c, 15) = 100;
    for (int c = 0; c < 8; ++c) p.cb(c, 7) = 100;
    conceal_rect(&state, &p.pic, 0, 16, 16, 48, true, true, true, false);
    struct Row {
        int row;  // inside the hole
        int value;
    };
    // inv = 2048: row r = (100 * 65536 + 32768 + r * 2048 * 28) >> 16.
    for (const Row& e : {Row{0, 100}, Row{16, 114}, Row{31, 127}, Row{32, 128}, Row{47, 128}})
        for (int c = 0; c < 16; ++c) EXPECT_EQ(p.luma(c, 16 + e.row), e.value) << e.row;
    for (int r = 1; r < 32; ++r) EXPECT_GE(p.luma(0, 16 + r), p.luma(0, 16 + r - 1));
    EXPECT_EQ(p.cb(0, 8), 100);
    EXPECT_EQ(p.cb(0, 31), 128);
}

TEST(SpatialConcealment, ShortHoleWithOnlyItsLowerSideRepeatsTheRowBelow) {
    OwnedPicture p(16, 48, 0);
    conceal_state state;
    conceal_state_init(&state, 16, 48);
    for (int c = 0; c < 16; ++c) p.luma(c, 32) = static_cast<uint8_t>(c * 10);
    conceal_rect(&state, &p.pic, 0, 0, 16, 32, true, true, true, true);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 16; ++c) EXPECT_EQ(p.luma(c, r), c * 10);
}

// First picture after open, 8 x 4 macroblocks: rows 0 and 1 lost, row 2
// decoded in columns 0..3, row 3 decoded in columns 4..7.
TEST(SpatialConcealment, BandIsConcealedInTwoPasses) {
    OwnedPicture p(128, 64, 0);
    OwnedPicture earlier(16, 16, 0);  // stands for "decoded in this picture"
    conceal_state state;
    conceal_state_init(&state, 128, 64);
    for (int c = 0; c < 4; ++c) {
        p.fill_mb(c, 2, 60);
        state.entry(c, 2) = &p.pic;
        p.fill_mb(c + 4, 3, 90);
        state.entry(c + 4, 3) = &p.pic;
    }
    int out_x = -1, out_y = -1;
    EXPECT_EQ(conceal_band(&state, &p.pic, 0, 0, 128, 64, &out_x, &out_y, false, true, false, true),
              8 + 12);
    EXPECT_EQ(out_x, 0);
    EXPECT_EQ(out_y, 32);
    // Rows 0 and 1 of the first four columns repeat row 2 below them.
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 64; ++c) ASSERT_EQ(p.luma(c, r), 60) << r << "," << c;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(state.entry(c, 3), nullptr);

    EXPECT_EQ(conceal_band(&state, &p.pic, out_x, out_y, 128 - out_x, 64 - out_y, &out_x, &out_y,
                           false, true, false, true),
              4);
    EXPECT_EQ(out_y, 64);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(state.entry(x, y), &p.pic);
    // Every concealed sample lies between the decoded values; none kept 0.
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 128; ++c) {
            ASSERT_GE(p.luma(c, r), 60) << r << "," << c;
            ASSERT_LE(p.luma(c, r), 90) << r << "," << c;
        }
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 64; ++c) {
            ASSERT_GE(p.cb(c, r), 60) << r << "," << c;
            ASSERT_LE(p.cb(c, r), 90) << r << "," << c;
        }
}

TEST(SpatialConcealment, BandWhoseHoleStartsInItsSecondColumnHasNoLeftSide) {
    OwnedPicture p(64, 32, 50);
    conceal_state state;
    conceal_state_init(&state, 64, 32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) state.entry(x, y) = &p.pic;
    state.entry(2, 0) = nullptr;
    p.fill_mb(1, 0, 200);  // left of the hole: must not be read
    p.fill_mb(2, 0, 0);
    p.fill_mb(3, 0, 70);
    int out_x = 0, out_y = 0;
    EXPECT_EQ(conceal_band(&state, &p.pic, 16, 0, 32, 16, &out_x, &out_y, false, false, true, true),
              1);
    // Right and lower sides only: a blend of 70 and 50, never 200 or 0.
    for (int r = 0; r < 16; ++r)
        for (int c = 32; c < 48; ++c) {
            EXPECT_GE(p.luma(c, r), 50);
            EXPECT_LE(p.luma(c, r), 70);
        }
}

}  // namespace
