#include "video_codec/common/deblock/deblock_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "video_codec/common/deblock/deblock_ref_test_util.h"
#include "video_codec/common/deblock/deblock_tables.h"

using namespace vcodec;

namespace {

// A plane with an MB-sized area at (16, 16) and margins on every side, so the
// filters' reads and writes across the area's edges stay inside it.
struct plane {
    static constexpr int kStride = 48;
    std::vector<uint8_t> s = std::vector<uint8_t>(kStride * 48, 0);
    uint8_t* mb() { return s.data() + 16 * kStride + 16; }
    uint8_t& at(int x, int y) { return mb()[y * kStride + x]; }
};

// Writes one line across the vertical edge at column 0 of the area:
// p3 p2 p1 p0 | q0 q1 q2 q3 on rows y0 .. y0 + rows - 1.
void set_line(plane& pl, int col, int y0, int rows, const int v[8]) {
    for (int y = y0; y < y0 + rows; ++y)
        for (int i = 0; i < 8; ++i) pl.at(col - 4 + i, y) = (uint8_t)v[i];
}

std::vector<int> get_line(plane& pl, int col, int y) {
    std::vector<int> r;
    for (int i = 0; i < 8; ++i) r.push_back(pl.at(col - 4 + i, y));
    return r;
}

// indexA = indexB = 40: alpha 80, beta 13, tC0 5 for bS 2.
const uint8_t kPair40[6] = {40, 40, 40, 40, 40, 40};

TEST(DeblockTables, MatchTheRecommendationAtSpotValues) {
    EXPECT_EQ(alpha_table[15], 0);
    EXPECT_EQ(alpha_table[16], 4);
    EXPECT_EQ(alpha_table[40], 80);
    EXPECT_EQ(alpha_table[51], 255);
    EXPECT_EQ(beta_table[15], 0);
    EXPECT_EQ(beta_table[16], 2);
    EXPECT_EQ(beta_table[40], 13);
    EXPECT_EQ(beta_table[51], 18);
    for (int i = 0; i < 52; ++i) EXPECT_EQ(tc0_table[4 * i], 0) << i;
    EXPECT_EQ(tc0_table[4 * 17 + 3], 1);
    EXPECT_EQ(tc0_table[4 * 23 + 1], 1);
    EXPECT_EQ(tc0_table[4 * 51 + 1], 13);
    EXPECT_EQ(tc0_table[4 * 51 + 2], 17);
    EXPECT_EQ(tc0_table[4 * 51 + 3], 25);
    EXPECT_EQ(qpc_table[29], 29);
    EXPECT_EQ(qpc_table[30], 29);
    EXPECT_EQ(qpc_table[39], 35);
    EXPECT_EQ(qpc_table[51], 39);
}

TEST(DeblockFilterTable, InitFillsEverySlotWithThePortableForms) {
    deblock_filters t;
    std::memset(&t, 0, sizeof(t));
    deblock_filters_init(0, &t);
    EXPECT_EQ(t.luma_vert_strong, &filter_luma_vert_strong);
    EXPECT_EQ(t.luma_vert_normal, &filter_luma_vert_normal);
    EXPECT_EQ(t.luma_horz_strong, &filter_luma_horz_strong);
    EXPECT_EQ(t.luma_horz_normal, &filter_luma_horz_normal);
    EXPECT_EQ(t.chroma_vert_strong, &filter_chroma_vert_strong);
    EXPECT_EQ(t.chroma_horz_strong, &filter_chroma_horz_strong);
    EXPECT_EQ(t.chroma_horz_normal, &filter_chroma_horz_normal);
    EXPECT_EQ(t.chroma_vert_normal, &filter_chroma_vert_normal);
    EXPECT_EQ(t.luma_vert_strong_half, &filter_luma_vert_strong_half);
    EXPECT_EQ(t.luma_vert_normal_half, &filter_luma_vert_normal_half);
    EXPECT_EQ(t.chroma_vert_strong_half, &filter_chroma_vert_strong_half);
    EXPECT_EQ(t.chroma_vert_normal_half, &filter_chroma_vert_normal_half);
    EXPECT_EQ(t.chroma_horz_normal_pair, &filter_chroma_horz_normal_pair);
    EXPECT_EQ(t.chroma_vert_normal_pair, &filter_chroma_vert_normal_pair);
    // The process-wide table holds the same from load on; a first install
    // with no features keeps it so, and later installs change nothing.
    EXPECT_EQ(std::memcmp(&deblock_filter_table, &t, sizeof(t)), 0);
    deblock_install_simd_filters(0);
    deblock_install_simd_filters(~0u);
    EXPECT_EQ(std::memcmp(&deblock_filter_table, &t, sizeof(t)), 0);
}

TEST(DeblockFilter, NormalLumaTcCases) {
    // ap and aq at or above beta: tC = tC0, only p0 and q0 change.
    plane a;
    const int wide[8] = {40, 40, 60, 62, 70, 72, 90, 90};
    set_line(a, 0, 0, 16, wide);
    const bs_word bs[4] = {0x02020202, 0, 0, 0};
    filter_luma_vert_normal(a.mb(), plane::kStride, kPair40, bs);
    // delta = (4 x 8 - 12 + 4) >> 3 = 3.
    EXPECT_EQ(get_line(a, 0, 5), (std::vector<int>{40, 40, 60, 65, 67, 72, 90, 90}));

    // Both below beta: tC = tC0 + 2 = 7, p1 and q1 move by at most tC0 = 5.
    plane b;
    const int flat[8] = {58, 58, 60, 62, 80, 82, 84, 84};
    set_line(b, 0, 0, 16, flat);
    filter_luma_vert_normal(b.mb(), plane::kStride, kPair40, bs);
    // delta = (72 - 22 + 4) >> 3 = 6; p1 += min(4, 5); q1 += max(-5, -5).
    EXPECT_EQ(get_line(b, 0, 0), (std::vector<int>{58, 58, 64, 68, 74, 77, 84, 84}));

    // tC limits delta: a step of 30 wants delta 11; bS 1 allows tC0 + 2.
    plane c;
    const int step[8] = {58, 58, 60, 62, 92, 94, 96, 96};
    set_line(c, 0, 0, 16, step);
    const bs_word bs1[4] = {0x01010101, 0, 0, 0};
    filter_luma_vert_normal(c.mb(), plane::kStride, kPair40, bs1);
    int tc0 = tc0_table[40 * 4 + 1];
    ASSERT_LT(tc0 + 2, 11);
    std::vector<int> got = get_line(c, 0, 9);
    EXPECT_EQ(got[3], 62 + tc0 + 2);
    EXPECT_EQ(got[4], 92 - tc0 - 2);
}

TEST(DeblockFilter, NormalResultsAreClippedToSampleRange) {
    // indexA = indexB = 51 (alpha 255, beta 18, tC0 13 for bS 1).
    const uint8_t pair51[6] = {51, 51, 51, 51, 51, 51};
    const bs_word bs[4] = {0x01010101, 0, 0, 0};
    plane hi;
    const int up[8] = {200, 200, 255, 254, 255, 240, 200, 200};
    set_line(hi, 0, 0, 16, up);
    filter_luma_vert_normal(hi.mb(), plane::kStride, pair51, bs);
    // delta = (4 + 15 + 4) >> 3 = 2: p0 + 2 = 256 stores 255.
    EXPECT_EQ(get_line(hi, 0, 3)[3], 255);
    EXPECT_EQ(get_line(hi, 0, 3)[4], 253);
    plane lo;
    const int down[8] = {60, 60, 0, 1, 0, 15, 60, 60};
    set_line(lo, 0, 0, 16, down);
    filter_luma_vert_normal(lo.mb(), plane::kStride, pair51, bs);
    // delta = (-4 - 15 + 4) >> 3 = -2: p0 - 2 = -1 stores 0.
    EXPECT_EQ(get_line(lo, 0, 3)[3], 0);
    EXPECT_EQ(get_line(lo, 0, 3)[4], 2);
}

TEST(DeblockFilter, LowIndicesLeaveEveryLineUntouched) {
    std::mt19937 rng(7);
    for (int low : {0, 1}) {
        plane pl;
        for (auto& s : pl.s) s = (uint8_t)(100 + rng() % 8);
        std::vector<uint8_t> before = pl.s;
        uint8_t pair[6] = {40, 40, 40, 40, 40, 40};
        pair[low] = 15;  // indexA or indexB below 16
        pair[low + 2] = 15;
        pair[low + 4] = 15;
        const bs_word bs[4] = {0x03030303, 0x03030303, 0x03030303, 0x03030303};
        filter_luma_vert_strong(pl.mb(), plane::kStride, pair);
        filter_luma_vert_normal(pl.mb(), plane::kStride, pair, bs);
        filter_luma_horz_strong(pl.mb(), plane::kStride, pair + 4);
        filter_luma_horz_normal(pl.mb(), plane::kStride, pair + 4, bs);
        filter_chroma_vert_strong(pl.mb(), plane::kStride, pair);
        filter_chroma_vert_normal(pl.mb(), plane::kStride, pair, bs);
        EXPECT_EQ(pl.s, before) << "low index " << low;
    }
}

TEST(DeblockFilter, ZeroSegmentLeavesExactlyItsLines) {
    plane pl;
    const int flat[8] = {58, 58, 60, 62, 80, 82, 84, 84};
    set_line(pl, 0, 0, 16, flat);
    const bs_word bs[4] = {0x02000202, 0, 0, 0};  // segment 2 (rows 8..11) is 0
    filter_luma_vert_normal(pl.mb(), plane::kStride, kPair40, bs);
    for (int y = 0; y < 16; ++y) {
        bool untouched = y >= 8 && y < 12;
        EXPECT_EQ(get_line(pl, 0, y)[3] == 62, untouched) << "row " << y;
    }
    // Chroma: one byte covers two lines.
    plane ch;
    set_line(ch, 0, 0, 8, flat);
    const bs_word cbs[2] = {0x02020002, 0};  // segment 1 (rows 2, 3) is 0
    filter_chroma_vert_normal(ch.mb(), plane::kStride, kPair40, cbs);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(get_line(ch, 0, y)[3] == 62, y == 2 || y == 3) << y;
}

TEST(DeblockFilter, StrongThresholdTakesThreeTapBranchAtTheLimit) {
    // alpha 80: a step of (80 >> 2) + 2 = 22 is not small.
    plane big;
    const int at_limit[8] = {100, 100, 100, 100, 122, 122, 122, 122};
    set_line(big, 0, 0, 16, at_limit);
    filter_luma_vert_strong(big.mb(), plane::kStride, kPair40);
    EXPECT_EQ(get_line(big, 0, 0), (std::vector<int>{100, 100, 100, 106, 117, 122, 122, 122}));
    plane small;
    const int below[8] = {100, 100, 100, 100, 121, 121, 121, 121};
    set_line(small, 0, 0, 16, below);
    filter_luma_vert_strong(small.mb(), plane::kStride, kPair40);
    EXPECT_EQ(get_line(small, 0, 15), (std::vector<int>{100, 103, 105, 108, 113, 116, 118, 121}));
    // Chroma strong writes only p0 and q0.
    plane ch;
    set_line(ch, 0, 0, 8, below);
    filter_chroma_vert_strong(ch.mb(), plane::kStride, kPair40);
    EXPECT_EQ(get_line(ch, 0, 7), (std::vector<int>{100, 100, 100, 105, 116, 121, 121, 121}));
}

TEST(DeblockFilter, EdgesOfOneCallAreFilteredLeftToRight) {
    std::mt19937 rng(11);
    plane pl;
    for (int y = -4; y < 20; ++y)
        for (int x = -4; x < 20; ++x)
            pl.at(x, y) = (uint8_t)(96 + 8 * ((x + 64) / 4 % 3) + rng() % 5);
    plane rev = pl;
    const bs_word bs[4] = {0x02020202, 0x03030303, 0x02020202, 0x01010101};
    filter_luma_vert_normal(pl.mb(), plane::kStride, kPair40, bs);
    // The same edges one by one from right to left give other samples.
    for (int k = 3; k >= 0; --k) {
        const bs_word one[4] = {bs[k], 0, 0, 0};
        filter_luma_vert_normal(rev.mb() + 4 * k, plane::kStride, kPair40, one);
    }
    EXPECT_NE(pl.s, rev.s);
}

// Applies one slot through the independent per-line formulation.
struct slot_case {
    int slot;
    bool chroma;
    bool vertical;
    int edges;  // edges filtered by one call
    int lines;
    bool strong;
};

const slot_case kSlots[12] = {
    {0, false, true, 1, 16, true},   {1, false, true, 4, 16, false}, {2, false, false, 1, 16, true},
    {3, false, false, 4, 16, false}, {4, true, true, 1, 8, true},    {5, true, false, 1, 8, true},
    {6, true, false, 2, 8, false},   {7, true, true, 2, 8, false},   {8, false, true, 1, 8, true},
    {9, false, true, 1, 8, false},   {10, true, true, 1, 4, true},   {11, true, true, 1, 4, false},
};

void reference_slot(const slot_case& c, uint8_t* mb, const uint8_t pairs[6], const bs_word* bs) {
    for (int k = 0; k < c.edges; ++k) {
        // Vertical calls get the left pair; horizontal calls the top pair,
        // with the inner pair two bytes before.
        const uint8_t* pair =
            c.vertical ? (k == 0 ? pairs : pairs + 2) : (k == 0 ? pairs + 4 : pairs + 2);
        for (int l = 0; l < c.lines; ++l) {
            int b = c.strong ? 4 : (int)((bs[k] >> (8 * (l * 4 / c.lines))) & 0xff);
            if (b == 0) continue;
            int x = c.vertical ? 4 * k : l, y = c.vertical ? l : 4 * k;
            // The planes of plane{} start 16 rows and columns before mb.
            ref8_7::filter_at(mb - 16 * plane::kStride - 16, plane::kStride, x + 16, y + 16,
                              c.vertical, c.chroma, b, pair[0], pair[1]);
        }
    }
}

void call_slot(int slot, uint8_t* pix, const uint8_t* pairs, const bs_word* bs) {
    const deblock_filters& f = deblock_filter_table;
    const uint8_t* top = pairs + 4;
    switch (slot) {
        case 0:
            f.luma_vert_strong(pix, plane::kStride, pairs);
            break;
        case 1:
            f.luma_vert_normal(pix, plane::kStride, pairs, bs);
            break;
        case 2:
            f.luma_horz_strong(pix, plane::kStride, top);
            break;
        case 3:
            f.luma_horz_normal(pix, plane::kStride, top, bs);
            break;
        case 4:
            f.chroma_vert_strong(pix, plane::kStride, pairs);
            break;
        case 5:
            f.chroma_horz_strong(pix, plane::kStride, top);
            break;
        case 6:
            f.chroma_horz_normal(pix, plane::kStride, top, bs);
            break;
        case 7:
            f.chroma_vert_normal(pix, plane::kStride, pairs, bs);
            break;
        case 8:
            f.luma_vert_strong_half(pix, plane::kStride, pairs);
            break;
        case 9:
            f.luma_vert_normal_half(pix, plane::kStride, pairs, bs);
            break;
        case 10:
            f.chroma_vert_strong_half(pix, plane::kStride, pairs);
            break;
        case 11:
            f.chroma_vert_normal_half(pix, plane::kStride, pairs, bs);
            break;
    }
}

TEST(DeblockFilter, EverySlotMatchesThePerLineEquations) {
    std::mt19937 rng(2024);
    for (const slot_case& c : kSlots) {
        for (int round = 0; round < 300; ++round) {
            plane pl;
            // Blocky content: 4x4 blocks of level steps plus noise, sometimes
            // near the ends of the sample range.
            int base = (int)(rng() % 3) == 0 ? (rng() % 2 ? 8 : 240) : 64 + (int)(rng() % 128);
            int levels[12][12];
            for (auto& row : levels)
                for (int& l : row) l = (int)(rng() % 25) - 12;
            int noise = 1 + (int)(rng() % 6);
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x)
                    pl.s[y * plane::kStride + x] = (uint8_t)ref8_7::Clip3(
                        0, 255, base + levels[y / 4][x / 4] + (int)(rng() % noise));
            uint8_t pairs[6];
            for (uint8_t& p : pairs) p = (uint8_t)(rng() % 52);
            bs_word bs[4];
            for (bs_word& w : bs) {
                w = 0;
                if (rng() % 5 == 0) continue;  // whole edge skipped
                for (int j = 0; j < 4; ++j) w |= (bs_word)(rng() % 4) << (8 * j);
            }
            plane ref = pl;
            call_slot(c.slot, pl.mb(), pairs, bs);
            reference_slot(c, ref.mb(), pairs, bs);
            ASSERT_EQ(pl.s, ref.s) << "slot " << c.slot << " round " << round;
        }
    }
}

}  // namespace
