// Concealment under dispersed slice groups on hand-made pictures: the motion
// a lost macroblock takes from its neighbours, and a checkerboard of losses
// in P, I and first pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "video_codec/decoder/conceal.h"

using namespace vcodec;

namespace {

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
};

struct Macroblocks {
    int cols;
    std::vector<packed_mv> vectors;
    std::vector<mb_info> mbs;
    Macroblocks(int c, int rows) : cols(c), vectors(32 * c * rows), mbs(c * rows) {
        for (size_t i = 0; i < mbs.size(); ++i) {
            mbs[i].mv_l0 = &vectors[32 * i];
            mbs[i].mv_l1 = &vectors[32 * i + 16];
        }
    }
    mb_info& at(int x, int y) { return mbs[static_cast<size_t>(y * cols + x)]; }
    void move(int x, int y, int mvx, int mvy) {
        std::fill(at(x, y).mv_l0, at(x, y).mv_l0 + 16, mv_pack(mvx, mvy));
    }
};

// The lost macroblock sits at (1, 1) of a 3 x 3 picture; its neighbours are
// given in the order left, upper, right, lower.
struct Neighbour {
    char kind;  // 'i' intra, 'p' inter, 's' skipped, 'x' lost
    int mvx, mvy;
};

TEST(DispersedConcealment, MotionOfALostMacroblockComesFromItsNeighbours) {
    struct Case {
        const char* name;
        Neighbour nb[4];
        int mvx, mvy;
        bool usable;
    };
    const Case cases[] = {
        {"four inter, mean (11, 10)",
         {{'p', 0, 0}, {'p', 0, 0}, {'p', 4, 0}, {'p', 40, 40}},
         4,
         0,
         true},
        {"two skipped, the others intra: the right one",
         {{'s', 8, 0}, {'i', 0, 0}, {'s', -12, 4}, {'i', 0, 0}},
         -12,
         4,
         true},
        {"one skipped among three inter: mean rule",
         {{'p', 8, 0}, {'s', 8, 0}, {'p', 12, 0}, {'i', 0, 0}},
         8,
         0,
         true},
        {"no inter neighbour", {{'i', 0, 0}, {'i', 0, 0}, {'x', 0, 0}, {'i', 0, 0}}, 0, 0, false},
        {"two inter: the smaller",
         {{'p', 20, 0}, {'p', -3, 2}, {'x', 0, 0}, {'x', 0, 0}},
         -3,
         2,
         true},
        {"one inter among three intra",
         {{'i', 0, 0}, {'p', 4, 4}, {'i', 0, 0}, {'i', 0, 0}},
         4,
         4,
         false},
        {"three inter that disagree",
         {{'p', 0, 0}, {'p', 40, 0}, {'p', 0, 40}, {'i', 0, 0}},
         0,
         0,
         false},
    };
    for (const Case& c : cases) {
        Macroblocks m(3, 3);
        const int at[4][2] = {{0, 1}, {1, 0}, {2, 1}, {1, 2}};
        m.at(1, 1).slice_num = -1;
        for (int i = 0; i < 4; ++i) {
            mb_info& nb = m.at(at[i][0], at[i][1]);
            nb.slice_num = c.nb[i].kind == 'x' ? -1 : 0;
            nb.intra = c.nb[i].kind == 'i' ? 1 : 0;
            nb.skip = c.nb[i].kind == 's' ? 1 : 0;
            m.move(at[i][0], at[i][1], c.nb[i].mvx, c.nb[i].mvy);
        }
        const mb_motion_estimate e = estimate_mb_motion(m.mbs.data(), 3, 3, 4);
        EXPECT_EQ(mv_x(e.mv), c.mvx) << c.name;
        EXPECT_EQ(mv_y(e.mv), c.mvy) << c.name;
        EXPECT_EQ(e.usable, c.usable) << c.name;
    }
}

// The vectors next to the lost macroblock are read, not the far ones.
TEST(DispersedConcealment, NeighbourVectorsAreTakenFromTheAdjacentBlocks) {
    Macroblocks m(3, 3);
    m.at(1, 1).slice_num = -1;
    for (mb_info& mb : m.mbs) mb.intra = 1;
    m.at(0, 1).intra = 0;
    m.at(0, 1).mv_l0[3] = mv_pack(6, 1);  // left: block x 3, y 0
    m.at(1, 0).intra = 0;
    m.at(1, 0).mv_l0[12] = mv_pack(7, 1);  // upper: block x 0, y 3
    const mb_motion_estimate e = estimate_mb_motion(m.mbs.data(), 3, 3, 4);
    EXPECT_EQ(e.mv, mv_pack(6, 1));
    EXPECT_TRUE(e.usable);
}

constexpr int kCols = 6, kRows = 4;

// Texture whose samples differ along every row and column.
void paint_texture(OwnedPicture* p) {
    for (int y = 0; y < p->pic.height; ++y)
        for (int x = 0; x < p->pic.width; ++x)
            p->luma(x, y) = static_cast<uint8_t>((x * 7 + y * 3) ^ (x * y));
    for (int y = 0; y < p->pic.height / 2; ++y)
        for (int x = 0; x < p->pic.width / 2; ++x) p->cb(x, y) = static_cast<uint8_t>(5 * x + y);
}

bool in_second_group(int x, int y) { return (x + y) % 2 == 1; }

TEST(DispersedConcealment, CheckerboardLossIsMovedByTheNeighboursMotion) {
    struct Case {
        const char* name;
        bool i_picture;
        int mvx;    // motion of every decoded macroblock
        int shift;  // expected shift of the concealed content, luma samples
    };
    for (const Case& c : {Case{"P picture", false, 8, 2}, Case{"I picture", true, 8, 0},
                          Case{"P picture, no motion", false, 0, 0}}) {
        OwnedPicture earlier(16 * kCols, 16 * kRows, 0), pic(16 * kCols, 16 * kRows, 1);
        paint_texture(&earlier);
        conceal_state state;
        conceal_state_init(&state, pic.pic.width, pic.pic.height);
        std::fill(state.good_map.begin(), state.good_map.end(), &earlier.pic);
        Macroblocks m(kCols, kRows);
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kCols; ++x) {
                m.at(x, y).slice_num = in_second_group(x, y) ? -1 : static_cast<int16_t>(2 * y);
                m.move(x, y, c.mvx, 0);
            }
        EXPECT_EQ(conceal_dispersed(&state, &pic.pic, m.mbs.data(), &earlier.pic, c.i_picture, 27),
                  0)
            << c.name;
        for (int y = 0; y < 16 * kRows; ++y)
            for (int x = 0; x < 16 * kCols; ++x) {
                if (!in_second_group(x / 16, y / 16)) {
                    ASSERT_EQ(pic.luma(x, y), 1) << c.name;
                    continue;
                }
                ASSERT_EQ(pic.luma(x, y), earlier.luma(std::min(x + c.shift, 16 * kCols - 1), y))
                    << c.name << " at " << x << "," << y;
            }
        EXPECT_EQ(pic.cb(8 + 3, 2), earlier.cb(8 + 3 + c.shift / 2, 2)) << c.name;
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kCols; ++x) {
                if (!in_second_group(x, y)) continue;
                const mb_info& mb = m.at(x, y);
                EXPECT_EQ(mb.intra, 1) << c.name;
                EXPECT_EQ(mb.skip, 0) << c.name;
                // The slice number of the decoded macroblock before it.
                EXPECT_EQ(mb.slice_num, x == 0 ? 2 * (y - 1) : 2 * y) << c.name;
                EXPECT_EQ(state.entry(x, y), &pic.pic) << c.name;
            }
    }
}

// The first picture after open has no earlier content: each lost macroblock
// is interpolated from its four decoded neighbours.
TEST(DispersedConcealment, FirstPictureIsInterpolatedFromTheNeighbours) {
    OwnedPicture pic(16 * kCols, 16 * kRows, 0);
    conceal_state state;
    conceal_state_init(&state, pic.pic.width, pic.pic.height);
    Macroblocks m(kCols, kRows);
    for (int y = 0; y < 16 * kRows; ++y)
        for (int x = 0; x < 16 * kCols; ++x)
            pic.luma(x, y) = in_second_group(x / 16, y / 16) ? 0 : static_cast<uint8_t>(60 + x);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kCols; ++x)
            if (in_second_group(x, y)) m.at(x, y).slice_num = -1;
    EXPECT_EQ(conceal_dispersed(&state, &pic.pic, m.mbs.data(), nullptr, false, 27), 0);
    // Macroblock (2, 1): its samples lie between the neighbours' 60 + x.
    for (int y = 16; y < 32; ++y)
        for (int x = 32; x < 48; ++x) {
            EXPECT_GE(pic.luma(x, y), 60 + 31) << x << "," << y;
            EXPECT_LE(pic.luma(x, y), 60 + 48) << x << "," << y;
        }
}

// Runs of three or more lost macroblocks within a row are left to the other
// methods; runs of one and two are handled.
TEST(DispersedConcealment, RunsOfThreeAreLeftOver) {
    OwnedPicture pic(16 * kCols, 16 * kRows, 50);
    conceal_state state;
    conceal_state_init(&state, pic.pic.width, pic.pic.height);
    Macroblocks m(kCols, kRows);
    for (int x : {1, 2, 3}) m.at(x, 1).slice_num = -1;  // three
    for (int x : {4, 5}) m.at(x, 2).slice_num = -1;     // two at the row end
    m.at(0, 3).slice_num = -1;                          // one
    EXPECT_EQ(conceal_dispersed(&state, &pic.pic, m.mbs.data(), nullptr, false, 27), 3);
    for (int x : {1, 2, 3}) EXPECT_EQ(m.at(x, 1).slice_num, -1) << x;
    for (int x : {4, 5}) EXPECT_EQ(m.at(x, 2).slice_num, 0) << x;
    EXPECT_EQ(m.at(0, 3).slice_num, 0);
    EXPECT_EQ(pic.luma(16 * 5 + 8, 16 * 2 + 8), 50);  // from the uniform neighbours
}

}  // namespace
