#include "video_codec/common/predict/mvpred.h"

#include <gtest/gtest.h>

#include <cstring>

#include "video_codec/common/predict/predict_test_util.h"

using namespace vcodec;

namespace {

void set_mvs(mb_info* m, int list, packed_mv mv) {
    for (int i = 0; i < 16; ++i) (list ? m->mv_l1 : m->mv_l0)[i] = mv;
}
void set_refs(mb_info* m, int list, int r) {
    std::memset(list ? m->ref_idx_l1 : m->ref_idx_l0, r, 4);
}
// An inter MB predicted from reference r with vector mv in one list.
void inter(mb_info* m, int list, int r, packed_mv mv) {
    m->intra = 0;
    m->mb_class = 0;
    set_refs(m, list, r);
    set_refs(m, 1 - list, -1);
    set_mvs(m, list, mv);
}

// ---- side information ----

struct SideInfoTest : ::testing::Test {
    test_slice s{3, 3};
    mb_info* mb = s.at(1, 1);
    mb_entropy_info* nb = nullptr;

    void SetUp() override {
        nb = s.ctx->cur_nb_ctx;
        set_mvs(mb, 0, mv_pack(5, 6));
        set_mvs(mb, 1, mv_pack(7, 8));
        for (auto& d : nb->mvd[0]) d = mv_pack(1, 1);
        for (auto& d : nb->mvd[1]) d = mv_pack(2, 2);
        set_refs(mb, 0, 1);
        set_refs(mb, 1, 1);
        std::memset(nb->intra_modes, 4, 16);
        std::memset(mb->sub_shape, 3, 4);
        std::memset(mb->direct_8x8, 1, 4);
        mb->direct = 1;
        mb->chroma_pred_mode = 3;
    }
    bool all_mv(int list, packed_mv v) {
        for (int i = 0; i < 16; ++i) {
            if ((list ? mb->mv_l1 : mb->mv_l0)[i] != v) return false;
        }
        return true;
    }
    bool all_modes(int v) {
        for (int8_t m : nb->intra_modes) {
            if (m != v) return false;
        }
        return true;
    }
    bool all_refs(int list, int v) {
        for (int8_t r : (list ? mb->ref_idx_l1 : mb->ref_idx_l0)) {
            if (r != v) return false;
        }
        return true;
    }
};

TEST_F(SideInfoTest, IntraMbInPSliceClearsListZeroMotionOnly) {
    s.ctx->slice_type = 1;
    mb->intra = 1;
    mb->mb_class = 2;
    mb_store_side_info(mb, s.ctx.get());
    EXPECT_TRUE(all_refs(0, -1) && all_refs(1, -1));
    EXPECT_TRUE(all_mv(0, 0));
    EXPECT_TRUE(all_mv(1, mv_pack(7, 8)));
    EXPECT_EQ(nb->mvd[0][5], 0u);
    EXPECT_EQ(nb->mvd[1][5], mv_pack(2, 2));
    EXPECT_TRUE(all_modes(2));
    EXPECT_EQ(mb->chroma_pred_mode, 3);  // Intra_16x16 keeps its chroma mode
    EXPECT_EQ(mb->direct, 0);
    EXPECT_EQ(mb->direct_8x8[2], 0);
    EXPECT_EQ(mb->sub_shape[1], 0);
}

TEST_F(SideInfoTest, IntraMbInBSliceClearsBothLists) {
    s.ctx->slice_type = 2;
    mb->mb_class = 3;
    mb_store_side_info(mb, s.ctx.get());
    EXPECT_TRUE(all_mv(0, 0) && all_mv(1, 0));
    EXPECT_EQ(nb->mvd[0][15], 0u);
    EXPECT_EQ(nb->mvd[1][15], 0u);
    EXPECT_TRUE(all_modes(4));  // Intra NxN keeps its decoded modes
    EXPECT_TRUE(all_refs(0, -1) && all_refs(1, -1));
}

TEST_F(SideInfoTest, IntraMbInISliceKeepsVectors) {
    s.ctx->slice_type = 0;
    mb->mb_class = 4;
    mb_store_side_info(mb, s.ctx.get());
    EXPECT_TRUE(all_mv(0, mv_pack(5, 6)));
    EXPECT_EQ(mb->chroma_pred_mode, 0);  // I_PCM
    EXPECT_TRUE(all_modes(2));
    EXPECT_EQ(mb->direct, 0);
}

TEST_F(SideInfoTest, PcmAndIntra16x16OfferDcEvenUnderConstrainedIntra) {
    s.pps.constrained_intra_pred_flag = 1;
    s.ctx->slice_type = 1;
    for (int cls : {2, 4}) {
        std::memset(nb->intra_modes, 4, 16);
        mb->mb_class = static_cast<uint8_t>(cls);
        mb_store_side_info(mb, s.ctx.get());
        EXPECT_TRUE(all_modes(2)) << cls;
    }
}

TEST_F(SideInfoTest, PSkipInPSlice) {
    s.ctx->slice_type = 1;
    for (int constrained : {0, 1}) {
        s.pps.constrained_intra_pred_flag = static_cast<uint8_t>(constrained);
        mb->skip = 1;
        mb->mb_class = 0;
        set_refs(mb, 1, 1);
        mb_store_side_info(mb, s.ctx.get());
        EXPECT_TRUE(all_refs(1, -1));
        EXPECT_TRUE(all_refs(0, 1));
        EXPECT_EQ(mb->chroma_pred_mode, 0);
        EXPECT_TRUE(all_modes(constrained ? -1 : 2));
        EXPECT_TRUE(all_mv(0, mv_pack(5, 6)));
        EXPECT_EQ(mb->direct, 0);
        EXPECT_EQ(mb->sub_shape[0], 0);
    }
}

TEST_F(SideInfoTest, BSkipKeepsListOneAndDirectFlags) {
    s.ctx->slice_type = 2;
    mb->skip = 1;
    mb->mb_class = 0;
    mb_store_side_info(mb, s.ctx.get());
    EXPECT_TRUE(all_refs(1, 1));
    EXPECT_EQ(mb->direct, 1);
    EXPECT_TRUE(all_mv(1, mv_pack(7, 8)));
}

TEST_F(SideInfoTest, InterMbsKeepMotionAndP8x8KeepsItsShapes) {
    s.ctx->slice_type = 1;
    mb->mb_class = 1;
    mb_store_side_info(mb, s.ctx.get());
    EXPECT_EQ(mb->sub_shape[3], 3);
    EXPECT_TRUE(all_refs(0, 1) && all_refs(1, -1));
    EXPECT_TRUE(all_modes(2));
    EXPECT_EQ(mb->chroma_pred_mode, 0);
    mb->mb_class = 0;
    mb_store_side_info(mb, s.ctx.get());
    EXPECT_EQ(mb->sub_shape[3], 0);
}

TEST_F(SideInfoTest, NotYetCodedMbOnlyLosesSubShapes) {
    s.ctx->slice_type = 1;
    mb->mb_class = MB_CLASS_NOT_CODED;
    mb_store_side_info(mb, s.ctx.get());
    EXPECT_EQ(mb->sub_shape[0], 0);
    EXPECT_TRUE(all_refs(1, 1) && all_modes(4) && all_mv(0, mv_pack(5, 6)));
    EXPECT_EQ(mb->direct, 1);
}

// ---- vector prediction ----

struct MvPredTest : ::testing::Test {
    test_slice s{3, 3};
    const mb_info* nbs[6];

    // Every MB inter from reference 0 with its own vector (list 0) unless changed.
    void SetUp() override {
        s.ctx->slice_type = 1;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) inter(s.at(c, r), 0, 0, mv_pack(10 * c + 1, 10 * r + 1));
        }
    }
    packed_mv median(mb_info* mb, int k, int w, int e) {
        mv_pred_nb_mbs(mb, s.ctx.get(), nbs);
        return mv_pred_median_l0(k, w, e, mb, nbs, s.ctx.get());
    }
};

TEST(MvMedianTest, SignedComponentsNeverOverflow) {
    test_slice s{3, 3};
    s.ctx->slice_type = 1;
    mb_info* cur = s.at(1, 1);
    inter(s.at(0, 1), 0, 1, mv_pack(-3, -32768));
    inter(s.at(1, 0), 0, 1, mv_pack(5, 32767));
    inter(s.at(2, 0), 0, 1, mv_pack(5, 0));
    inter(cur, 0, 0, 0);
    EXPECT_EQ(mv_pred_l0(0, 4, 1, cur, s.ctx.get()), mv_pack(5, 0));
}

TEST_F(MvPredTest, SliceStartingMidRowSeesNoOuterNeighbours) {
    mb_info* cur = s.at(1, 1);
    cur->slice_num = 2;  // the left MB and the row above belong to slice 0
    s.at(2, 1)->slice_num = 2;
    EXPECT_EQ(mv_pred_l0(0, 4, 1, cur, s.ctx.get()), 0u);
    set_refs(cur, 0, 0);
    EXPECT_EQ(mv_pred_pskip(cur, s.ctx.get()), 0u);
    EXPECT_EQ(cur->mv_l0[9], 0u);
    // Block 5 (4x4): A = block 4, B = block 1 of the MB, C missing, D = block 0.
    cur->mv_l0[4] = mv_pack(1, 2);
    cur->mv_l0[1] = mv_pack(3, 4);
    cur->mv_l0[0] = mv_pack(5, 6);
    EXPECT_EQ(median(cur, 5, 1, 0), mv_pack(3, 4));
}

TEST_F(MvPredTest, FirstRowOfSliceTakesAEvenWithOtherReference) {
    mb_info* cur = s.at(1, 1);
    cur->slice_num = 2;
    s.at(0, 1)->slice_num = 2;
    set_refs(s.at(0, 1), 0, 3);  // A refers elsewhere
    EXPECT_EQ(mv_pred_l0(0, 4, 1, cur, s.ctx.get()), mv_pack(1, 11));
    EXPECT_EQ(median(cur, 0, 2, 0), mv_pack(1, 11));
    // Below the top row B and C lie inside the MB: normal median of A, B, C.
    set_mvs(cur, 0, mv_pack(100, 100));
    cur->mv_l0[5] = mv_pack(50, 50);
    EXPECT_EQ(median(cur, 4, 1, 0), mv_pack(100, 100));  // B, C of the MB match
}

TEST_F(MvPredTest, LastColumnUsesDForMissingC) {
    mb_info* cur = s.at(2, 1);  // nb_c is the unavailable record
    inter(cur, 0, 0, 0);
    s.at(1, 1)->mv_l0[3] = mv_pack(-8, 0);   // A
    s.at(2, 0)->mv_l0[12] = mv_pack(4, 4);   // B
    s.at(1, 0)->mv_l0[15] = mv_pack(9, -9);  // D
    EXPECT_EQ(mv_pred_l0(0, 4, 1, cur, s.ctx.get()), mv_pack(4, 0));
    // Top-right 4x4 block: its C is above-right (missing), D is block 14 above.
    s.at(2, 0)->mv_l0[14] = mv_pack(7, 7);
    s.at(2, 0)->mv_l0[15] = mv_pack(1, 1);  // B of block 3
    cur->mv_l0[2] = mv_pack(3, 3);          // A of block 3
    EXPECT_EQ(median(cur, 3, 1, 1), mv_pack(3, 3));
}

TEST_F(MvPredTest, MatchCountDecides) {
    mb_info* cur = s.at(1, 1);
    inter(cur, 0, 0, 0);
    s.at(0, 1)->mv_l0[3] = mv_pack(1, 100);   // A
    s.at(1, 0)->mv_l0[12] = mv_pack(2, 200);  // B
    s.at(2, 0)->mv_l0[12] = mv_pack(3, 300);  // C
    set_refs(s.at(2, 0), 0, 1);               // C does not match: A and B do
    EXPECT_EQ(mv_pred_l0(0, 4, 1, cur, s.ctx.get()), mv_pack(2, 200));
    set_refs(s.at(1, 0), 0, 1);  // only A matches
    EXPECT_EQ(mv_pred_l0(0, 4, 1, cur, s.ctx.get()), mv_pack(1, 100));
    set_refs(s.at(0, 1), 0, 1);  // none match: median
    EXPECT_EQ(mv_pred_l0(0, 4, 1, cur, s.ctx.get()), mv_pack(2, 200));
    // An intra neighbour never matches and gives its (cleared) zero vector.
    mb_info* c = s.at(2, 0);
    c->intra = 1;
    c->mb_class = 2;
    s.ctx->slice_type = 1;
    mb_store_side_info(c, s.ctx.get());
    set_refs(s.at(1, 0), 0, 0);
    set_refs(s.at(0, 1), 0, 1);
    EXPECT_EQ(mv_pred_l0(0, 4, 1, cur, s.ctx.get()), mv_pack(2, 200));
    set_refs(s.at(1, 0), 0, 1);
    EXPECT_EQ(mv_pred_l0(0, 4, 1, cur, s.ctx.get()),
              mv_pack(1, 100));  // none match: median of (1, 100), (2, 200), (0, 0)
}

TEST_F(MvPredTest, DirectionalRulesOfPartitions) {
    mb_info* cur = s.at(1, 1);
    inter(cur, 0, 0, 0);
    mb_info* a = s.at(0, 1);
    mb_info* b = s.at(1, 0);
    mb_info* c = s.at(2, 0);
    a->mv_l0[3] = mv_pack(1, 1);
    a->mv_l0[11] = mv_pack(11, 11);
    b->mv_l0[12] = mv_pack(2, 2);
    b->mv_l0[14] = mv_pack(4, 4);
    c->mv_l0[12] = mv_pack(3, 3);
    // Upper 16x8: B when it matches.
    EXPECT_EQ(mv_pred_l0(1, 4, 1, cur, s.ctx.get()), mv_pack(2, 2));
    // Lower 16x8: A (block 11 of the left MB) when it matches.
    EXPECT_EQ(mv_pred_l0(1, 4, 0, cur, s.ctx.get()), mv_pack(11, 11));
    // Left 8x16: A.
    EXPECT_EQ(mv_pred_l0(2, 2, 1, cur, s.ctx.get()), mv_pack(1, 1));
    // Right 8x16: C.
    EXPECT_EQ(mv_pred_l0(2, 2, 0, cur, s.ctx.get()), mv_pack(3, 3));
    // Lower 16x8 with A's reference different: median of A, B = block 4 of cur, C missing / D.
    set_refs(a, 0, 2);
    cur->mv_l0[4] = mv_pack(-5, -5);
    a->mv_l0[7] = mv_pack(9, 9);  // D matches? its ref is 2: no
    EXPECT_EQ(mv_pred_l0(1, 4, 0, cur, s.ctx.get()), mv_pack(-5, -5));  // only B matches
}

TEST_F(MvPredTest, MissingAboveWithAboveLeftPresentUsesDNotA) {
    // Slice groups can leave the above MBs out while the above-left one is in.
    mb_info* cur = s.at(1, 1);
    inter(cur, 0, 0, 0);
    s.at(1, 0)->slice_num = 4;
    s.at(2, 0)->slice_num = 4;
    s.at(0, 1)->mv_l0[3] = mv_pack(10, -4);  // A
    s.at(0, 0)->mv_l0[15] = mv_pack(30, 8);  // D, in C's place
    // A and D match, B reads as zero: the median, not A's vector.
    EXPECT_EQ(mv_pred_l0(0, 4, 1, cur, s.ctx.get()), mv_pack(10, 0));
    // Left 8x16 with A not matching: D alone matches.
    set_refs(s.at(0, 1), 0, 1);
    EXPECT_EQ(mv_pred_l0(2, 2, 1, cur, s.ctx.get()), mv_pack(30, 8));
    // List 1 behaves alike.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            mb_info* m = s.at(c, r);
            std::memcpy(m->ref_idx_l1, m->ref_idx_l0, 4);
            std::memcpy(m->mv_l1, m->mv_l0, MB_VECTORS_BYTES);
            set_mvs(m, 0, mv_pack(99, 99));
        }
    }
    EXPECT_EQ(mv_pred_l1(2, 2, 1, cur, s.ctx.get()), mv_pack(30, 8));
    set_refs(s.at(0, 1), 1, 0);
    EXPECT_EQ(mv_pred_l1(0, 4, 1, cur, s.ctx.get()), mv_pack(10, 0));
    mv_pred_nb_mbs(cur, s.ctx.get(), nbs);
    EXPECT_EQ(mv_pred_median_l1(0, 2, 0, cur, nbs, s.ctx.get()), mv_pack(10, 0));
}

TEST_F(MvPredTest, SubPartitionsWithoutCUseD) {
    mb_info* cur = s.at(1, 1);
    inter(cur, 0, 0, 0);
    for (int k : {5, 7, 13, 15}) {
        for (int i = 0; i < 16; ++i) cur->mv_l0[i] = mv_pack(i, 0);
        // A = k-1, B = k-4, D = k-5; the median of those three.
        const int e = 2 * (k / 8) + (k % 4) / 2;
        EXPECT_EQ(median(cur, k, 1, e), mv_pack(k - 4, 0)) << k;
    }
}

TEST_F(MvPredTest, PSkipRules) {
    mb_info* cur = s.at(1, 1);
    inter(cur, 0, 0, 0);
    mb_info* a = s.at(0, 1);
    mb_info* b = s.at(1, 0);
    a->mv_l0[3] = 0;
    b->mv_l0[12] = mv_pack(64, 64);
    s.at(2, 0)->mv_l0[12] = mv_pack(64, 64);
    EXPECT_EQ(mv_pred_pskip(cur, s.ctx.get()), 0u);  // A zero with reference 0
    set_refs(a, 0, 1);
    EXPECT_EQ(mv_pred_pskip(cur, s.ctx.get()), mv_pack(64, 64));  // full predictor
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cur->mv_l0[i], mv_pack(64, 64));
    b->mv_l0[12] = 0;  // B zero with reference 0
    EXPECT_EQ(mv_pred_pskip(cur, s.ctx.get()), 0u);
    b->mv_l0[12] = mv_pack(1, 0);
    a->slice_num = 6;  // A unavailable
    EXPECT_EQ(mv_pred_pskip(cur, s.ctx.get()), 0u);
}

}  // namespace
