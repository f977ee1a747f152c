// Concealment from history on small hand-made pictures: how lost macroblocks
// group into regions, and where their content comes from.
#include "video_codec/decoder/conceal.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vcodec;

namespace {

constexpr int kCols = 6, kRows = 4;

struct Frame {
    std::vector<uint8_t> y, u, v;
    codec_picture pic{};
    explicit Frame(uint8_t fill)
        : y(16 * kCols * 16 * kRows, fill), u(y.size() / 4, fill), v(y.size() / 4, fill) {
        pic.width = 16 * kCols;
        pic.height = 16 * kRows;
        pic.y = y.data();
        pic.u = u.data();
        pic.v = v.data();
        pic.luma_stride = pic.width;
        pic.chroma_stride = pic.width / 2;
    }
    uint8_t luma_of_mb(int mb) const {
        return y[static_cast<size_t>((16 * (mb / kCols) + 8) * pic.width + 16 * (mb % kCols) + 8)];
    }
};

// Macroblock records with their vector storage; `lost` addresses get slice
// number -1, the rest slice 0.
struct Macroblocks {
    std::vector<packed_mv> vectors;
    std::vector<mb_info> mbs;
    explicit Macroblocks(std::initializer_list<int> lost)
        : vectors(2 * 16 * kCols * kRows), mbs(kCols * kRows) {
        for (size_t i = 0; i < mbs.size(); ++i) {
            mbs[i].mv_l0 = &vectors[32 * i];
            mbs[i].mv_l1 = &vectors[32 * i + 16];
        }
        for (int i : lost) mbs[static_cast<size_t>(i)].slice_num = -1;
    }
};

TEST(HistoryConcealment, LostMacroblocksCloserThanARowFormOneRegion) {
    struct Case {
        const char* name;
        std::initializer_list<int> lost;
        int regions;
    };
    const Case cases[] = {
        {"mb_cols - 1 decoded between", {7, 7 + kCols}, 1},
        {"mb_cols decoded between", {7, 7 + kCols + 1}, 2},
        {"adjacent", {2, 3, 4}, 1},
        {"none lost", {}, 0},
        {"first and last", {0, kCols * kRows - 1}, 2},
    };
    for (const Case& c : cases) {
        Frame current(50), earlier(90);
        conceal_state state;
        conceal_state_init(&state, current.pic.width, current.pic.height);
        Macroblocks m(c.lost);
        EXPECT_EQ(
            conceal_picture_from_history(&state, &current.pic, m.mbs.data(), &earlier.pic, 26),
            c.regions)
            << c.name;
        for (int i : c.lost) {
            EXPECT_EQ(m.mbs[static_cast<size_t>(i)].intra, 1) << c.name;
            EXPECT_EQ(m.mbs[static_cast<size_t>(i)].mb_class, 2) << c.name;
            EXPECT_EQ(current.luma_of_mb(i), 90) << c.name;
        }
        for (int i = 0; i < kCols * kRows; ++i) {
            EXPECT_GE(m.mbs[static_cast<size_t>(i)].slice_num, 0) << c.name;
            EXPECT_EQ(state.good_map[static_cast<size_t>(i)], &current.pic) << c.name;
        }
    }
}

// The middle row of macroblocks lost: without an earlier picture it is
// interpolated from the rows around it; with one it is copied unmoved.
TEST(HistoryConcealment, FirstPictureIsInterpolatedAndTheNextCopied) {
    conceal_state state;
    Frame first(0), second(0);
    conceal_state_init(&state, first.pic.width, first.pic.height);
    auto paint_rows = [](Frame& f) {
        for (int r = 0; r < 16 * kRows; ++r)
            for (int c = 0; c < 16 * kCols; ++c)
                f.y[static_cast<size_t>(r * f.pic.width + c)] = r < 24 ? 40 : 120;
    };
    paint_rows(first);
    std::initializer_list<int> row1 = {6, 7, 8, 9, 10, 11};
    Macroblocks a(row1);
    for (int c = 0; c < 16 * kCols; ++c)
        for (int r = 16; r < 32; ++r) first.y[static_cast<size_t>(r * first.pic.width + c)] = 0;
    conceal_picture_from_history(&state, &first.pic, a.mbs.data(), nullptr, 26);
    // Interpolated from 40 above to 120 below: rising, never the pre-fill.
    for (int r = 16; r < 32; ++r) {
        const uint8_t s = first.y[static_cast<size_t>(r * first.pic.width + 40)];
        EXPECT_GE(s, 40) << r;
        EXPECT_LT(s, 120) << r;
        if (r > 16) {
            EXPECT_GE(s, first.y[static_cast<size_t>((r - 1) * first.pic.width + 40)]);
        }
    }
    EXPECT_EQ(first.y[static_cast<size_t>(16 * first.pic.width)], 40);

    for (auto* plane : {&first.y, &first.u, &first.v})
        for (uint8_t& s : *plane) s = 77;  // what the second picture must copy
    state.last_picture = &first.pic;
    Macroblocks b(row1);
    conceal_picture_from_history(&state, &second.pic, b.mbs.data(), &first.pic, 26);
    for (int i : row1) EXPECT_EQ(second.luma_of_mb(i), 77);
    EXPECT_EQ(second.luma_of_mb(0), 0);  // decoded macroblocks untouched
    EXPECT_EQ(second.u[static_cast<size_t>(12 * second.pic.chroma_stride + 4)], 77);
}

TEST(HistoryConcealment, CopyOfARectangleNeedsADistinctSource) {
    Frame a(10), b(20);
    EXPECT_EQ(copy_mb_rect(&a.pic, &a.pic, 0, 0, 16, 0), 0);
    EXPECT_EQ(copy_mb_rect(&a.pic, nullptr, 0, 0, 16, 0), 0);
    EXPECT_EQ(copy_mb_rect(&a.pic, &b.pic, 32, 16, 16, 16), 0);       // x0 > x1 in one row
    EXPECT_EQ(copy_mb_rect(&a.pic, &b.pic, 0, 32, 0, 16), 0);         // y0 > y1
    EXPECT_EQ(copy_mb_rect(&a.pic, &b.pic, 0, 0, 16 * kCols, 0), 0);  // past the right edge
    EXPECT_EQ(copy_mb_rect(&a.pic, &b.pic, 0, 16 * kRows, 0, 16 * kRows), 0);
    EXPECT_EQ(copy_mb_rect(&a.pic, &b.pic, -16, 0, 0, 0), 0);
    EXPECT_EQ(copy_mb_rect(&a.pic, &b.pic, 32, 0, 16, 16), 0);  // x0 > x1 over rows
    Frame narrow(30);
    narrow.pic.width = 32;  // a smaller source
    EXPECT_EQ(copy_mb_rect(&a.pic, &narrow.pic, 32, 0, 32, 0), 0);
    EXPECT_EQ(a.luma_of_mb(2), 10);
    EXPECT_EQ(copy_mb_rect(&a.pic, &b.pic, 16, 16, 32, 16), 1);
    EXPECT_EQ(a.luma_of_mb(kCols + 1), 20);
    EXPECT_EQ(a.luma_of_mb(kCols + 2), 20);
    EXPECT_EQ(a.luma_of_mb(kCols + 3), 10);
    EXPECT_EQ(a.luma_of_mb(0), 10);
}

}  // namespace
