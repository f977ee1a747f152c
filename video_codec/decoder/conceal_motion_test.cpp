// Motion concealment of P pictures on hand-made pictures: the reach of an
// edge vector, how a lost run is cut into rectangles, how a column shares
// its rows between the upper and the lower vector, and whole pictures whose
// content moved.
#include <gtest/gtest.h>

#include <set>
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

// Macroblock records of a cols x rows picture, all decoded inter with no
// motion unless a case changes them.
struct Macroblocks {
    int cols;
    std::vector<packed_mv> vectors;
    std::vector<mb_info> mbs;
    Macroblocks(int c, int rows) : cols(c), vectors(32 * c * rows), mbs(c * rows) {
        for (size_t i = 0; i < mbs.size(); ++i) {
            mbs[i].mv_l0 = &vectors[32 * i];
            mbs[i].mv_l1 = &vectors[32 * i + 16];
            mbs[i].pos_x = static_cast<int16_t>(16 * (static_cast<int>(i) % c));
            mbs[i].pos_y = static_cast<int16_t>(16 * (static_cast<int>(i) / c));
        }
    }
    mb_info& at(int x, int y) { return mbs[static_cast<size_t>(y * cols + x)]; }
    void move(int x, int y, int mvx, int mvy) {
        std::fill(at(x, y).mv_l0, at(x, y).mv_l0 + 16, mv_pack(mvx, mvy));
    }
};

TEST(MotionConcealment, ReachShrinksAsTheMotionGrows) {
    struct Case {
        int x, y, reach;
    };
    const Case cases[] = {{0, 0, 5},     {16, 0, 5},     {-8, 8, 5},  {17, 0, 4},
                          {0, -64, 4},   {65, 0, 3},     {64, 64, 3}, {100, 100, 2},
                          {-150, 50, 2}, {100, -101, 1}, {0, 201, 1}, {-2000, 2000, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(edge_reach(mv_pack(c.x, c.y)), c.reach) << c.x << "," << c.y;
}

// Marks the macroblocks of areas on a cols-wide grid; false when one is
// marked twice.
bool paint(std::vector<int>* grid, int cols, const conceal_area* areas, int n) {
    for (int a = 0; a < n; ++a)
        for (int y = areas[a].y; y < areas[a].y + areas[a].h; y += 16)
            for (int x = areas[a].x; x < areas[a].x + areas[a].w; x += 16)
                if ((*grid)[static_cast<size_t>((y / 16) * cols + x / 16)]++ != 0) return false;
    return true;
}

TEST(MotionConcealment, RunsAreCutIntoAtMostThreeRectangles) {
    constexpr int W = 96;  // six columns
    struct Case {
        const char* name;
        int xs, ys, xe, ye;
        std::vector<conceal_area> areas;
    };
    const Case cases[] = {
        {"within a row", 32, 16, 64, 16, {{32, 16, 48, 16}}},
        {"full rows", 0, 16, 80, 48, {{0, 16, 96, 48}}},
        {"from column 0", 0, 16, 32, 48, {{0, 16, 48, 48}, {48, 16, 48, 32}}},
        {"to the last column", 32, 16, 80, 48, {{0, 32, 32, 32}, {32, 16, 64, 48}}},
        {"start left of the end",
         16,
         16,
         48,
         48,
         {{0, 32, 16, 32}, {16, 16, 48, 48}, {64, 16, 32, 32}}},
        // Column 3 of one row to column 1 of the next.
        {"start right of the end",
         48,
         16,
         16,
         32,
         {{0, 32, 32, 16}, {32, 32, 16, 0}, {48, 16, 48, 16}}},
    };
    for (const Case& c : cases) {
        conceal_area out[3];
        const int n = p_run_areas(W, c.xs, c.ys, c.xe, c.ye, out);
        ASSERT_EQ(n, static_cast<int>(c.areas.size())) << c.name;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].x, c.areas[static_cast<size_t>(i)].x) << c.name << " " << i;
            EXPECT_EQ(out[i].y, c.areas[static_cast<size_t>(i)].y) << c.name << " " << i;
            EXPECT_EQ(out[i].w, c.areas[static_cast<size_t>(i)].w) << c.name << " " << i;
            EXPECT_EQ(out[i].h, c.areas[static_cast<size_t>(i)].h) << c.name << " " << i;
        }
    }
}

// Every raster run of a 6 x 5 grid: the rectangles cover exactly its
// macroblocks, each once.
TEST(MotionConcealment, RectanglesOfEveryRunCoverItExactly) {
    constexpr int cols = 6, rows = 5;
    for (int first = 0; first < cols * rows; ++first) {
        for (int last = first; last < cols * rows; ++last) {
            conceal_area out[3];
            const int n = p_run_areas(16 * cols, 16 * (first % cols), 16 * (first / cols),
                                      16 * (last % cols), 16 * (last / cols), out);
            std::vector<int> grid(cols * rows, 0);
            ASSERT_TRUE(paint(&grid, cols, out, n)) << first << ".." << last;
            for (int i = 0; i < cols * rows; ++i)
                ASSERT_EQ(grid[static_cast<size_t>(i)], i >= first && i <= last ? 1 : 0)
                    << first << ".." << last << " at " << i;
        }
    }
}

TEST(MotionConcealment, ColumnRowsAreSharedByReach) {
    struct Case {
        int top, bottom, rows, top_rows, bottom_rows;
    };
    const Case cases[] = {
        {4, 5, 8, 4, 4},  // (4 x 8 + 4) / 9 = 4
        {5, 5, 8, 4, 4}, {1, 5, 8, 1, 5}, {2, 3, 8, 2, 3},
        {1, 1, 1, 1, 0}, {5, 1, 3, 3, 0}, {3, 5, 6, 2, 4},
    };
    for (const Case& c : cases) {
        int t = -1, b = -1;
        edge_rows(c.top, c.bottom, c.rows, &t, &b);
        EXPECT_EQ(t, c.top_rows) << c.top << "/" << c.bottom << " over " << c.rows;
        EXPECT_EQ(b, c.bottom_rows) << c.top << "/" << c.bottom << " over " << c.rows;
    }
}

// A column 8 macroblocks high under a vector (20, 0) of reach 4 above and no
// motion of reach 5 below: the upper 4 rows fade from (20, 0) to (10, 0),
// the lower 4 are copied unmoved.
TEST(MotionConcealment, UpperRowsFadeTowardsTheFarEdge) {
    constexpr int cols = 1, rows = 10;
    OwnedPicture src(16 * cols, 16 * rows, 0), pic(16 * cols, 16 * rows, 0);
    for (int y = 0; y < 16 * rows; ++y)
        for (int x = 0; x < 16; ++x) src.luma(x, y) = static_cast<uint8_t>(10 * x + y);
    conceal_state state;
    conceal_state_init(&state, src.pic.width, src.pic.height);
    Macroblocks m(cols, rows);
    state.top_mv[0] = mv_pack(20, 0);
    state.top_reach[0] = 4;
    state.bottom_mv[0] = 0;
    state.bottom_reach[0] = 5;
    apply_edge_motion(&state, &pic.pic, &src.pic, m.mbs.data(), 30, 0, 16, 16, 16 * 8);
    const int expected_x[8] = {20, 17, 13, 10, 0, 0, 0, 0};
    for (int r = 0; r < 8; ++r) {
        const mb_info& mb = m.at(0, 1 + r);
        EXPECT_EQ(mv_x(mb.mv_l0[0]), expected_x[r]) << "row " << r;
        EXPECT_EQ(mv_y(mb.mv_l0[15]), 0) << "row " << r;
        EXPECT_EQ(mb.intra, 0);
        EXPECT_EQ(mb.ref_idx_l0[3], 0);
        EXPECT_EQ(mb.mb_qp, 30);
    }
    // Row 0 moved by 5 whole samples (edge samples repeat), row 4 unmoved.
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(pic.luma(x, 16), src.luma(std::min(x + 5, 15), 16)) << x;
        EXPECT_EQ(pic.luma(x, 16 * 5 + 3), src.luma(x, 16 * 5 + 3)) << x;
    }
    EXPECT_EQ(pic.luma(0, 0), 0);  // outside the rectangle
}

// A rectangle in the top row has no upper side: vector (0, 0), reach 5,
// whatever the arrays held; neighbours concealed earlier in the picture
// (their entry does not name it) and intra ones bring no motion either.
TEST(MotionConcealment, EdgeMotionComesOnlyFromDecodedNeighbours) {
    constexpr int cols = 4, rows = 3;
    OwnedPicture pic(16 * cols, 16 * rows, 0), earlier(16 * cols, 16 * rows, 0);
    conceal_state state;
    conceal_state_init(&state, pic.pic.width, pic.pic.height);
    Macroblocks m(cols, rows);
    std::fill(state.good_map.begin(), state.good_map.end(), &pic.pic);
    for (int c = 0; c < cols; ++c) {
        state.top_mv[static_cast<size_t>(c)] = mv_pack(99, 99);
        state.top_reach[static_cast<size_t>(c)] = 1;
        m.move(c, 1, 8, 4);
    }
    estimate_edge_motion(&state, &pic.pic, m.mbs.data(), false, true, 0, 0, 16 * cols, 16);
    for (int c = 0; c < cols; ++c) {
        EXPECT_EQ(state.top_mv[static_cast<size_t>(c)], 0u) << c;
        EXPECT_EQ(state.top_reach[static_cast<size_t>(c)], 5) << c;
        EXPECT_EQ(state.bottom_mv[static_cast<size_t>(c)], mv_pack(8, 4)) << c;
        EXPECT_EQ(state.bottom_reach[static_cast<size_t>(c)], 5) << c;
    }
    // Row 2 lost under row 1: column 0 moved by (16, 4), columns 1 and 2
    // intra, column 3 concealed earlier in the picture.
    m.move(0, 1, 16, 4);
    m.at(1, 1).intra = 1;
    m.at(2, 1).intra = 1;
    state.entry(3, 1) = &earlier.pic;
    estimate_edge_motion(&state, &pic.pic, m.mbs.data(), true, false, 0, 32, 16 * cols, 16);
    // Raw (16,4) (0,0) (0,0) (0,0): the ends averaged with their neighbour;
    // an intra column with one inter neighbour takes half that neighbour's
    // smoothed vector.
    const packed_mv expected[cols] = {mv_pack(8, 2), mv_pack(4, 1), 0, 0};
    for (int c = 0; c < cols; ++c)
        EXPECT_EQ(state.top_mv[static_cast<size_t>(c)], expected[c])
            << c << ": " << mv_x(state.top_mv[static_cast<size_t>(c)]) << ","
            << mv_y(state.top_mv[static_cast<size_t>(c)]);
}

// Content panned by two samples: a lost row between decoded rows that moved
// by (8, 0) quarter samples is predicted exactly; static content is copied.
TEST(MotionConcealment, LostRowOfAPanIsPredictedFromTheEdgeMotion) {
    constexpr int cols = 6, rows = 4;
    struct Case {
        const char* name;
        int mvx;
    };
    for (const Case& c : {Case{"pan", 8}, Case{"static", 0}}) {
        OwnedPicture earlier(16 * cols, 16 * rows, 0), pic(16 * cols, 16 * rows, 1);
        for (int y = 0; y < 16 * rows; ++y)
            for (int x = 0; x < 16 * cols; ++x)
                earlier.luma(x, y) = static_cast<uint8_t>((x * 7 + y * 3) ^ (x * y));
        for (int y = 0; y < 8 * rows; ++y)
            for (int x = 0; x < 8 * cols; ++x) earlier.cb(x, y) = static_cast<uint8_t>(x * 5 + y);
        conceal_state state;
        conceal_state_init(&state, pic.pic.width, pic.pic.height);
        Macroblocks m(cols, rows);
        for (int x = 0; x < cols; ++x) {
            m.at(x, 2).slice_num = -1;
            for (int y : {1, 3}) m.move(x, y, c.mvx, 0);
        }
        EXPECT_EQ(conceal_p_picture(&state, &pic.pic, m.mbs.data(), &earlier.pic, 28), cols)
            << c.name;
        const int shift = c.mvx / 4;
        for (int y = 32; y < 48; ++y)
            for (int x = 0; x < 16 * cols; ++x)
                ASSERT_EQ(pic.luma(x, y), earlier.luma(std::min(x + shift, 16 * cols - 1), y))
                    << c.name << " at " << x << "," << y;
        for (int y = 16; y < 24; ++y)
            for (int x = 0; x < 8 * cols; ++x)
                ASSERT_EQ(pic.cb(x, y), earlier.cb(std::min(x + shift / 2, 8 * cols - 1), y))
                    << c.name << " chroma at " << x << "," << y;
        EXPECT_EQ(pic.luma(5, 31), 1) << c.name;  // decoded samples untouched
        EXPECT_EQ(pic.luma(5, 48), 1) << c.name;
        for (codec_picture* e : state.good_map) EXPECT_EQ(e, &pic.pic) << c.name;
        EXPECT_EQ(mv_x(m.at(3, 2).mv_l0[0]), c.mvx) << c.name;
        EXPECT_EQ(m.at(3, 2).slice_num, -1) << c.name;  // left to the caller
    }
}

// Rectangles that are not whole macroblocks inside the picture, and sources
// of another size, change nothing.
TEST(MotionConcealment, RectanglesOutsideThePictureAreIgnored) {
    constexpr int cols = 2, rows = 2;
    OwnedPicture src(16 * cols, 16 * rows, 9), pic(16 * cols, 16 * rows, 1), small(16, 16, 9);
    conceal_state state;
    conceal_state_init(&state, pic.pic.width, pic.pic.height);
    Macroblocks m(cols, rows);
    std::fill(state.top_mv.begin(), state.top_mv.end(), mv_pack(8, 0));
    struct Case {
        const char* name;
        const codec_picture* src;
        int x, y, w, h;
    };
    const Case cases[] = {
        {"past the right edge", &src.pic, 16, 0, 32, 16},
        {"past the bottom", &src.pic, 0, 16, 16, 32},
        {"negative", &src.pic, -16, 0, 16, 16},
        {"not aligned", &src.pic, 8, 0, 16, 16},
        {"empty", &src.pic, 0, 0, 0, 16},
        {"smaller source", &small.pic, 0, 0, 16, 16},
        {"no source", nullptr, 0, 0, 16, 16},
    };
    for (const Case& c : cases) {
        estimate_edge_motion(&state, &pic.pic, m.mbs.data(), true, true, c.x, c.y, c.w, c.h);
        apply_edge_motion(&state, &pic.pic, c.src, m.mbs.data(), 26, c.x, c.y, c.w, c.h);
        for (uint8_t s : pic.y) ASSERT_EQ(s, 1) << c.name;
    }
    EXPECT_FALSE(estimate_mb_motion(m.mbs.data(), cols, rows, cols * rows).usable);
    EXPECT_FALSE(estimate_mb_motion(m.mbs.data(), cols, rows, -1).usable);
}

TEST(MotionConcealment, OnlyStreamsAnnouncingErrorResilienceAreCopied) {
    struct Case {
        const char* name;
        int present, enable, flag, region_h, region_w;
        bool resilient;
    };
    const Case cases[] = {
        {"no identification", 0, 1, 1, 0, 0, false},   {"resilience off", 1, 0, 1, 16, 16, false},
        {"nothing announced", 1, 1, 0, 0, 0, false},   {"flag", 1, 1, 1, 0, 0, true},
        {"search region height", 1, 1, 0, 2, 0, true}, {"search region width", 1, 1, 0, 0, 3, true},
    };
    for (const Case& c : cases) {
        encoder_info info{};
        info.present = c.present;
        info.er_enable = c.enable;
        info.er_flag = c.flag;
        info.er_region_height = c.region_h;
        info.er_region_width = c.region_w;
        EXPECT_EQ(error_resilient_stream(info), c.resilient) << c.name;
    }
}

}  // namespace
