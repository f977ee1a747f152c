// Boundary strengths and their stream (clause 8.7.2.1, pictures without MBAFF).
#include <gtest/gtest.h>

#include <vector>

#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/slice_ctx.h"

using namespace vcodec;

namespace {

// An MB array of a small picture, every MB an inter 16x16 MB of slice 0 (a P
// slice) predicted from list-0 index 0 with a zero vector, no coefficients.
struct bs_fixture {
    int cols, rows;
    mb_info unavail{};
    mb_info* mbs;
    int32_t ids[3][34];  // P list 0, B list 0, B list 1; entry 0 is index -1
    std::vector<slice_filter_rec> recs = std::vector<slice_filter_rec>(4, slice_filter_rec{});
    int field_pic = 0;

    bs_fixture(int c, int r) : cols(c), rows(r) {
        mbs = mb_info_array_alloc(rows, cols, &unavail);
        for (int i = 0; i < cols * rows; ++i) {
            mb_info* m = &mbs[i];
            m->mb_class = 0;
            m->slice_num = 0;
            m->mb_qp = 30;
            for (int k = 0; k < 4; ++k) {
                m->ref_idx_l0[k] = 0;
                m->ref_idx_l1[k] = -1;
            }
        }
        for (int l = 0; l < 3; ++l) {
            ids[l][0] = REF_ID_NONE;
            for (int i = 1; i < 34; ++i) ids[l][i] = 100 * (l + 1) + i - 1;
        }
    }
    ~bs_fixture() { aligned_free(mbs); }
    mb_info* at(int x, int y) { return &mbs[y * cols + x]; }

    // Strength stream of MBs (x, y) .. (x + n - 1, y).
    std::vector<uint32_t> run(int x, int y, int n, bool left_avail = true) {
        std::vector<uint32_t> buf(1 + 4 * n + 1, 0xdeadbeef);
        buf[0] = 0;
        std::vector<deblock_indices> idx(3 * n);
        deblock_row_ctx c{};
        c.cur = at(x, y);
        c.last = c.cur + n - 1;
        c.above = y > 0 ? at(x, y - 1) : nullptr;
        c.bs_out = buf.data() + 1;
        c.idx_y = idx.data();
        c.idx_cb = idx.data() + n;
        c.idx_cr = idx.data() + 2 * n;
        c.field_pic = field_pic;
        c.left_avail = (left_avail && x > 0) ? ~0u : 0u;
        c.ids_p_l0 = &ids[0][1];
        c.ids_b_l0 = &ids[1][1];
        c.ids_b_l1 = &ids[2][1];
        c.slice_recs = recs.data();
        c.num_slice_recs = (int32_t)recs.size();
        if (c.cur->slice_num & 1)
            compute_row_bs_b(&c);
        else
            compute_row_bs_p(&c);
        return std::vector<uint32_t>(buf.begin() + 1, buf.begin() + (c.bs_out - buf.data()));
    }
    // The four words of the single MB (x, y); an empty vector for a marker.
    std::vector<uint32_t> words(int x, int y) {
        std::vector<uint32_t> s = run(x, y, 1);
        if (s.size() == 1) return {};
        return s;
    }
};

void set_mv(mb_info* m, int list, int x, int y) {
    for (int i = 0; i < 16; ++i) (list ? m->mv_l1 : m->mv_l0)[i] = mv_pack(x, y);
}

uint32_t left_nibbles(uint32_t w) { return w & 0x0f0f0f0f; }
// The left MB edge of a one-MB stream (0 when the MB is inside a marker).
uint32_t left_edge(const std::vector<uint32_t>& s) {
    return s.size() == 4 ? left_nibbles(s[0]) : 0;
}

TEST(DeblockStrength, IntraWithAndWithout8x8Transform) {
    bs_fixture f(2, 2);
    mb_info* m = f.at(1, 1);
    m->intra = 1;
    m->mb_class = 3;
    m->transform_8x8 = 1;
    EXPECT_EQ(f.words(1, 1),
              (std::vector<uint32_t>{0x04040404, 0x03030303, 0x04040404, 0x03030303}));
    m->transform_8x8 = 0;
    EXPECT_EQ(f.words(1, 1),
              (std::vector<uint32_t>{0x34343434, 0x33333333, 0x34343434, 0x33333333}));
    // Top row and first column without a left neighbour: no MB edges.
    f.at(0, 0)->intra = 1;
    EXPECT_EQ(f.words(0, 0),
              (std::vector<uint32_t>{0x30303030, 0x33333333, 0x30303030, 0x33333333}));
}

TEST(DeblockStrength, FieldPicturesGiveThreeOnHorizontalMbEdges) {
    bs_fixture f(2, 2);
    f.field_pic = 1;
    f.at(1, 0)->intra = 1;  // above
    f.at(0, 1)->intra = 1;  // left
    std::vector<uint32_t> w = f.words(1, 1);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(left_nibbles(w[0]), 0x04040404u);  // vertical MB edge stays 4
    EXPECT_EQ(left_nibbles(w[2]), 0x03030303u);  // horizontal MB edge 3
    f.at(1, 1)->intra = 1;
    f.at(1, 1)->transform_8x8 = 1;
    EXPECT_EQ(f.words(1, 1),
              (std::vector<uint32_t>{0x04040404, 0x03030303, 0x03030303, 0x03030303}));
}

TEST(DeblockStrength, VectorLimitsInFrameAndFieldPictures) {
    struct {
        int dx, dy, field, bs;
    } cases[] = {
        {3, 3, 0, 0}, {3, 3, 1, 1}, {4, 0, 0, 1}, {-4, 0, 0, 1}, {0, 3, 0, 0},
        {0, 4, 0, 1}, {0, 2, 1, 1}, {0, 1, 1, 0}, {0, -2, 1, 1}, {3, 0, 1, 0},
    };
    for (const auto& c : cases) {
        bs_fixture f(2, 1);
        f.field_pic = c.field;
        set_mv(f.at(1, 0), 0, c.dx, c.dy);
        std::vector<uint32_t> s = f.run(1, 0, 1);
        uint32_t left = s.size() == 4 ? left_nibbles(s[0]) : 0;
        EXPECT_EQ(left, 0x01010101u * c.bs) << c.dx << "," << c.dy << " field " << c.field;
    }
}

TEST(DeblockStrength, DifferentReferencePicturesGiveOne) {
    bs_fixture f(2, 1);
    for (int k = 0; k < 4; ++k) f.at(1, 0)->ref_idx_l0[k] = 1;
    EXPECT_EQ(left_edge(f.run(1, 0, 1)), 0x01010101u);
    // Another index naming the same picture is the same reference.
    f.ids[0][2] = f.ids[0][1];
    EXPECT_EQ(f.run(1, 0, 1), (std::vector<uint32_t>{BS_MARKER | 1}));
}

// Slices of one picture with lists of their own: an index names the picture
// its own slice's list holds, on both sides of an edge between two slices.
TEST(DeblockStrength, EachSideOfASliceEdgeReadsItsOwnSlicesList) {
    // Slice 0 lists pictures 7, 8, 9; slice 1 lists 8, 7, 9 (its first two
    // swapped); slice 2 the same as slice 0 in a table of its own.
    int32_t lists[3][4] = {{REF_ID_NONE, 7, 8, 9}, {REF_ID_NONE, 8, 7, 9}, {REF_ID_NONE, 7, 8, 9}};
    struct {
        int left_slice, left_ref, cur_slice, cur_ref;
        uint32_t left_edge;
    } cases[] = {
        {0, 0, 0, 0, 0},           // one slice, one index: one picture
        {0, 0, 1, 0, 0x01010101},  // index 0 on both sides: pictures 7 and 8
        {0, 0, 1, 1, 0},           // index 0 of slice 0 and 1 of slice 1: picture 7
        {1, 1, 0, 0, 0},          {0, 1, 2, 1, 0},  // equal lists in two tables
        {1, 0, 2, 0, 0x01010101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left_slice << ":" << c.left_ref << " | " << c.cur_slice
                                        << ":" << c.cur_ref);
        bs_fixture f(2, 1);
        for (int i = 0; i < 3; ++i) f.recs[i].ref_ids[0] = &lists[i][1];
        f.at(0, 0)->slice_num = static_cast<int16_t>(2 * c.left_slice);
        f.at(1, 0)->slice_num = static_cast<int16_t>(2 * c.cur_slice);
        for (int k = 0; k < 4; ++k) {
            f.at(0, 0)->ref_idx_l0[k] = static_cast<int8_t>(c.left_ref);
            f.at(1, 0)->ref_idx_l0[k] = static_cast<int8_t>(c.cur_ref);
        }
        EXPECT_EQ(left_edge(f.run(1, 0, 1)), c.left_edge);
        // The left MB's own run sees the same pictures from the other side:
        // the vertical MB edge is the current MB's, so only its inner edges.
        EXPECT_EQ(f.run(0, 0, 2).size(), c.left_edge ? 5u : 1u);
    }
}

TEST(DeblockStrength, CoefficientsGiveTwoAndThe8x8TransformDropsOddInnerEdges) {
    bs_fixture f(2, 2);
    mb_info* m = f.at(1, 1);
    m->coded_bits = 1u << 5;  // block (1, 1)
    std::vector<uint32_t> w = f.words(1, 1);
    // Vertical edges 1 and 2, segment 1; horizontal edges 1 and 2, segment 1.
    EXPECT_EQ(w, (std::vector<uint32_t>{0x00002000, 0x00000200, 0x00002000, 0x00000200}));
    m->transform_8x8 = 1;
    EXPECT_EQ(f.words(1, 1), (std::vector<uint32_t>{0, 0x00000200, 0, 0x00000200}));
    // Coefficients of the neighbour's facing blocks count on MB edges.
    m->transform_8x8 = 0;
    m->coded_bits = 0;
    f.at(0, 1)->coded_bits = 1u << 15;  // left MB, block (3, 3)
    f.at(1, 0)->coded_bits = 1u << 12;  // above MB, block (3, 0)
    EXPECT_EQ(f.words(1, 1), (std::vector<uint32_t>{0x02000000, 0, 0x00000002, 0}));
    // An intra neighbour gives 4 on the whole MB edge.
    f.at(0, 1)->intra = 1;
    EXPECT_EQ(f.words(1, 1)[0], 0x04040404u);
}

TEST(DeblockStrength, MarkersCountRunsWithNothingToFilter) {
    bs_fixture f(5, 1);
    f.at(3, 0)->coded_bits = 1;
    std::vector<uint32_t> s = f.run(0, 0, 5);
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(s[0], BS_MARKER | 3);
    EXPECT_EQ(s[1], 0x00000022u);  // vertical edges 0 and 1 of MB 3, segment 0
    EXPECT_EQ(s[5], BS_MARKER | 1);
}

TEST(DeblockStrength, SliceBoundariesAndDisabledFiltering) {
    bs_fixture f(3, 2);
    for (int x = 0; x < 3; ++x) f.at(x, 1)->slice_num = 2;  // second row: slice 1
    f.at(0, 1)->slice_num = 0;                              // MB (0, 1) in slice 0
    f.at(0, 1)->intra = 1;
    f.at(1, 0)->intra = 1;
    f.recs[1].disable_deblocking_filter_idc = 2;
    // idc 2: the intra MBs of the other slice, left and above, are not filtered against.
    EXPECT_EQ(f.words(1, 1), std::vector<uint32_t>{});
    f.recs[1].disable_deblocking_filter_idc = 0;
    std::vector<uint32_t> w = f.words(1, 1);
    EXPECT_EQ(left_nibbles(w[0]), 0x04040404u);
    EXPECT_EQ(left_nibbles(w[2]), 0x04040404u);
    // idc 1: every MB of the slice joins a marker, intra ones too.
    f.recs[1].disable_deblocking_filter_idc = 1;
    f.at(2, 1)->intra = 1;
    std::vector<uint32_t> s = f.run(1, 1, 2);
    EXPECT_EQ(s, (std::vector<uint32_t>{BS_MARKER | 2}));
}

TEST(DeblockStrength, MbsWithoutValidSliceAreNotFilteredNorFilteredAgainst) {
    bs_fixture f(3, 1);
    f.recs.resize(1);  // only slice 0 has a record
    f.at(0, 0)->intra = 1;
    f.at(1, 0)->slice_num = -1;
    f.at(1, 0)->intra = 1;
    f.at(2, 0)->intra = 1;
    std::vector<uint32_t> s = f.run(0, 0, 3);
    ASSERT_EQ(s.size(), 9u);
    EXPECT_EQ(s[4], BS_MARKER | 1);              // MB 1 unfiltered
    EXPECT_EQ(left_nibbles(s[5]), 0x00000000u);  // MB 2's left edge untouched
    // A slice number naming no record is treated alike, without reading past
    // the records.
    f.at(1, 0)->slice_num = 6;
    s = f.run(0, 0, 3);
    EXPECT_EQ(s[4], BS_MARKER | 1);
}

TEST(DeblockStrength, BiPredictionWithOnePictureTwiceAndSwappedVectors) {
    bs_fixture f(2, 1);
    for (int x = 0; x < 2; ++x) {
        mb_info* m = f.at(x, 0);
        m->slice_num = 1;  // B slice
        for (int k = 0; k < 4; ++k) {
            m->ref_idx_l0[k] = 0;
            m->ref_idx_l1[k] = 0;
        }
    }
    f.ids[2][1] = f.ids[1][1];  // list-1 index 0 is list-0 index 0's picture
    set_mv(f.at(0, 0), 0, 8, 0);
    set_mv(f.at(0, 0), 1, -8, 0);
    set_mv(f.at(1, 0), 0, -8, 0);
    set_mv(f.at(1, 0), 1, 8, 0);
    EXPECT_EQ(f.run(1, 0, 1), (std::vector<uint32_t>{BS_MARKER | 1}));
    // Both pairings differ: 1.
    set_mv(f.at(1, 0), 1, 20, 0);
    EXPECT_EQ(left_edge(f.run(1, 0, 1)), 0x01010101u);
    // Different pictures in the two lists, crossed between the MBs: the
    // vectors of the same picture are compared.
    f.ids[2][1] = 777;
    for (int k = 0; k < 4; ++k) {
        f.at(1, 0)->ref_idx_l0[k] = -1;
        f.at(1, 0)->ref_idx_l1[k] = -1;
    }
    for (int k = 0; k < 4; ++k) f.at(1, 0)->ref_idx_l0[k] = 0;
    f.ids[1][2] = 777;
    for (int k = 0; k < 4; ++k) {
        f.at(1, 0)->ref_idx_l0[k] = 1;  // picture 777
        f.at(1, 0)->ref_idx_l1[k] = 1;  // list 1 index 1: picture of list-0 index 0
    }
    f.ids[2][2] = f.ids[1][1];
    set_mv(f.at(1, 0), 0, -8, 0);  // vs P's list 1 (777): same
    set_mv(f.at(1, 0), 1, 8, 0);   // vs P's list 0: same
    EXPECT_EQ(f.run(1, 0, 1), (std::vector<uint32_t>{BS_MARKER | 1}));
}

// Inside one MB with one picture in both lists, the two halves of an 8x16
// MB with swapped vectors agree (vertical edge 2); only when both pairings
// differ is the edge filtered.
TEST(DeblockStrength, OnePictureTwiceInsideAnMb) {
    bs_fixture f(1, 1);
    mb_info* m = f.at(0, 0);
    m->slice_num = 1;  // B slice
    m->part_shape = 2;
    for (int k = 0; k < 4; ++k) {
        m->ref_idx_l0[k] = 0;
        m->ref_idx_l1[k] = 0;
    }
    f.ids[2][1] = f.ids[1][1];
    auto halves = [m](int right_l1_x) {
        for (int i = 0; i < 16; ++i) {
            const bool right = (i & 3) >= 2;
            m->mv_l0[i] = mv_pack(right ? -8 : 8, 0);
            m->mv_l1[i] = mv_pack(right ? right_l1_x : -8, 0);
        }
    };
    halves(8);
    EXPECT_EQ(f.run(0, 0, 1), (std::vector<uint32_t>{BS_MARKER | 1}));
    halves(20);
    EXPECT_EQ(f.words(0, 0), (std::vector<uint32_t>{0, 0x01010101u, 0, 0}));
}

// Clause 8.7.2.1 compares the pictures referenced and the number of vectors,
// whichever slice kind each MB belongs to.
TEST(DeblockStrength, PAndBSliceNeighboursCompareReferencesAndVectorCounts) {
    bs_fixture f(2, 2);
    f.recs[0] = slice_filter_rec{};
    mb_info* p = f.at(0, 1);  // P slice (slice 0), list 0 index 0 -> id of P list
    mb_info* b = f.at(1, 1);  // B slice 1
    b->slice_num = 3;
    // The P MB's list-1 fields hold leftovers that must not count.
    for (int k = 0; k < 4; ++k) p->ref_idx_l1[k] = 2;
    set_mv(p, 1, 60, -60);
    const int32_t pic = f.ids[0][1];

    // B block predicted from the same picture through list 1 only, same vector: 0.
    for (int k = 0; k < 4; ++k) {
        b->ref_idx_l0[k] = -1;
        b->ref_idx_l1[k] = 4;
    }
    f.ids[2][5] = pic;
    EXPECT_EQ(left_edge(f.run(1, 1, 1)), 0u);
    // Bi-predicted B block with that picture and another: two vectors vs one: 1.
    for (int k = 0; k < 4; ++k) b->ref_idx_l0[k] = 0;
    EXPECT_EQ(left_edge(f.run(1, 1, 1)), 0x01010101u);
    // The same picture through the B slice's list 0: 0.
    for (int k = 0; k < 4; ++k) b->ref_idx_l1[k] = -1;
    f.ids[1][1] = pic;
    EXPECT_EQ(left_edge(f.run(1, 1, 1)), 0u);

    // The other way round: a P-slice MB whose left neighbour is a bi-predicted
    // B-slice MB gets 1 although their list-0 motion agrees.
    mb_info* q = f.at(1, 0);  // P slice
    mb_info* l = f.at(0, 0);
    l->slice_num = 3;
    for (int k = 0; k < 4; ++k) {
        l->ref_idx_l0[k] = 0;  // same picture as q's list 0
        l->ref_idx_l1[k] = 0;
    }
    f.ids[2][1] = 999;
    f.recs[1] = slice_filter_rec{};
    EXPECT_EQ(q->slice_num, 0);
    std::vector<uint32_t> s = f.run(1, 0, 1);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(left_nibbles(s[0]), 0x01010101u);
    // Only list 1 used by the neighbour, for q's picture: 0.
    for (int k = 0; k < 4; ++k) l->ref_idx_l0[k] = -1;
    f.ids[2][1] = pic;
    EXPECT_EQ(f.run(1, 0, 1), (std::vector<uint32_t>{BS_MARKER | 1}));
}

TEST(DeblockStrength, RowAlternatingBetweenPAndBSlicesIsOneStream) {
    bs_fixture f(4, 2);
    // Row 1 alternates P (slice 0) and B (slice 1) MBs; every second MB above
    // is intra so the top edges show which MB above was used. All MBs refer
    // to one picture with the same vector.
    f.ids[1][1] = f.ids[0][1];
    for (int x = 0; x < 4; ++x) {
        f.at(x, 1)->slice_num = (x & 1) ? 1 : 0;
        f.at(x, 0)->intra = (x & 1) ? 0 : 1;
        f.at(x, 1)->coded_bits = 1u << 5;  // keeps every MB out of markers
    }
    std::vector<uint32_t> s = f.run(0, 1, 4);
    ASSERT_EQ(s.size(), 16u);
    for (int x = 0; x < 4; ++x) {
        uint32_t top = left_nibbles(s[4 * x + 2]);
        EXPECT_EQ(top, (x & 1) ? 0u : 0x04040404u) << x;
        if (x > 0) {
            EXPECT_EQ(left_nibbles(s[4 * x]), 0u) << x;
        }
    }
}

TEST(DeblockStrength, PartitionsSplitTheComparisons) {
    bs_fixture f(1, 1);
    mb_info* m = f.at(0, 0);
    m->part_shape = 3;
    m->sub_shape[1] = 3;  // 8x8 block 1 in 4x4 blocks
    // Block 6 (row 1, column 2) moves: vertical edges 2 and 3 (row 1),
    // horizontal edges 1 and 2 (column 2).
    m->mv_l0[6] = mv_pack(0, 8);
    EXPECT_EQ(f.words(0, 0), (std::vector<uint32_t>{0, 0x00001100, 0x00100000, 0x00010000}));
    // Another reference for 8x8 block 3: edge 2 of both directions in its half.
    m->ref_idx_l0[3] = 1;
    EXPECT_EQ(f.words(0, 0), (std::vector<uint32_t>{0, 0x01011100, 0x00100000, 0x01010000}));
}

}  // namespace
