// Direct prediction on hand-made neighbours and co-located macroblocks:
// spatial reference choice and the co-located zero test, temporal scaling
// and its clipping, the structure cases and the partition shapes recorded.
#include "video_codec/common/predict/direct.h"

#include <gtest/gtest.h>

#include <cstring>

#include "video_codec/common/picture.h"
#include "video_codec/common/predict/mvpred.h"
#include "video_codec/common/predict/predict_test_util.h"

using namespace vcodec;

namespace {

struct Direct : ::testing::Test {
    test_slice s{3, 3};
    mb_info* col_array = nullptr;
    codec_picture pics[2][4] = {};
    codec_picture* lists[2][CODEC_MAX_REFS] = {};
    mb_info* mb = s.at(1, 1);

    slice_context* ctx() { return s.ctx.get(); }
    mb_info* col() { return &col_array[4]; }  // (1, 1)

    void SetUp() override {
        col_array = mb_info_array_alloc(3, 3, ctx()->unavail_mb);
        for (int l = 0; l < 2; ++l) {
            for (int r = 0; r < 4; ++r) {
                pics[l][r].ref_marking = 1;
                lists[l][r] = &pics[l][r];
            }
        }
        ctx()->ref_list[0] = lists[0];
        ctx()->ref_list[1] = lists[1];
        ctx()->num_ref_l0 = ctx()->num_ref_l1 = 4;
        ctx()->slice_type = 2;
        ctx()->pic_width = 48;
        ctx()->pic_height = 48;
        ctx()->col_mb_array = col_array;
        ctx()->direct_8x8_inference_flag = 1;
        ctx()->direct_spatial_mv_pred_flag = 1;
        for (int i = 0; i < 9; ++i) {
            s.mbs[i].slice_num = 1;
            make_inter(&s.mbs[i], -1, -1, 0, 0);
            make_inter(&col_array[i], 0, -1, 0, 0);
            col_array[i].slice_num = 0;  // a P picture
        }
        mb->slice_num = 1;
        for (int i = 0; i < CODEC_MAX_REFS; ++i) {
            ctx()->col_map_p_l0[i] = ctx()->col_map_b_l0[i] = ctx()->col_map_b_l1[i] =
                static_cast<int8_t>(i < 4 ? i : -1);
        }
        // Current POC 8: list 0 at 4, 2, 0, -2; list 1 at 16, 24, ...
        for (int r = 0; r < 4; ++r) {
            ctx()->poc_dist_l0[r] = 4 + 2 * r;
            ctx()->poc_dist_l1[r] = -8 - 8 * r;
        }
    }
    void TearDown() override { aligned_free(col_array); }

    static void make_inter(mb_info* m, int r0, int r1, packed_mv v0, packed_mv v1) {
        m->intra = 0;
        m->mb_class = 0;
        m->part_shape = 0;
        std::memset(m->sub_shape, 0, 4);
        std::memset(m->ref_idx_l0, r0, 4);
        std::memset(m->ref_idx_l1, r1, 4);
        for (int i = 0; i < 16; ++i) {
            m->mv_l0[i] = v0;
            m->mv_l1[i] = v1;
        }
    }
    void derive() {
        direct_colocated_mb(mb, ctx());
        int ok = -1;
        direct_mv_16x16(mb, ctx(), &ok);
        direct_ok = ok;
    }
    int direct_ok = -1;
};

TEST_F(Direct, TxTableRows) {
    const struct {
        int td, tx;
    } rows[] = {{1, 16384}, {2, 8192},    {3, 5461},    {4, 4096},
                {127, 129}, {-1, -16384}, {-128, -128}, {0, 0}};
    for (const auto& r : rows) EXPECT_EQ(direct_tx_table[r.td + 128], r.tx) << r.td;
}

TEST_F(Direct, SpatialWithoutNeighboursPredictsFromBothListsWithZeroVectors) {
    for (int i = 0; i < 9; ++i) s.mbs[i].slice_num = 3;  // another slice
    mb->slice_num = 1;
    derive();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(mb->ref_idx_l0[k], 0);
        EXPECT_EQ(mb->ref_idx_l1[k], 0);
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mb->mv_l0[i] | mb->mv_l1[i], zero_mv);
    EXPECT_EQ(mb->part_shape, 0);
    EXPECT_EQ(mb->direct, 1);
}

TEST_F(Direct, SpatialTakesTheSmallestNonNegativeIndexAndListOneAlone) {
    make_inter(mb->nb_a, -1, 2, 0, mv_pack(4, 4));
    make_inter(mb->nb_b, -1, 0, 0, mv_pack(8, 0));
    make_inter(mb->nb_c, -1, -1, 0, 0);
    make_inter(col(), 0, -1, mv_pack(8, 8), 0);  // moving: no vector forced to zero
    derive();
    EXPECT_EQ(mb->ref_idx_l0[0], -1) << "no neighbour uses list 0";
    EXPECT_EQ(mb->ref_idx_l1[0], 0);
    EXPECT_EQ(mb->mv_l0[5], zero_mv);
    // One neighbour (B) matches index 0: its vector.
    EXPECT_EQ(mb->mv_l1[5], mv_pack(8, 0));
}

TEST_F(Direct, SpatialUsesDWhenCIsUnavailable) {
    mb->nb_c->slice_num = 7;
    make_inter(mb->nb_d, 1, -1, mv_pack(-4, 2), 0);
    derive();
    EXPECT_EQ(mb->ref_idx_l0[0], 1);
}

TEST_F(Direct, CoLocatedZeroTestForcesOnlyListsWithIndexZero) {
    make_inter(mb->nb_a, 0, 1, mv_pack(20, 20), mv_pack(-12, 4));
    make_inter(mb->nb_b, 0, 1, mv_pack(20, 20), mv_pack(-12, 4));
    make_inter(mb->nb_c, 0, 1, mv_pack(20, 20), mv_pack(-12, 4));
    make_inter(col(), 0, -1, mv_pack(1, -1), 0);
    derive();
    EXPECT_EQ(mb->mv_l0[0], zero_mv) << "index 0 and a still co-located block";
    EXPECT_EQ(mb->mv_l1[0], mv_pack(-12, 4)) << "index 1 is never forced";
    make_inter(col(), 0, -1, mv_pack(2, 0), 0);
    derive();
    EXPECT_EQ(mb->mv_l0[0], mv_pack(20, 20));
    // List 0 of the co-located MB decides when it is used, even if list 1 is still.
    make_inter(col(), 1, 0, mv_pack(40, 0), 0);
    col()->slice_num = 1;
    derive();
    EXPECT_EQ(mb->mv_l0[0], mv_pack(20, 20));
    // A long-term co-located picture forces nothing.
    make_inter(col(), 0, -1, 0, 0);
    pics[1][0].ref_marking = 2;
    derive();
    EXPECT_EQ(mb->mv_l0[0], mv_pack(20, 20));
    EXPECT_EQ(mb->part_shape, 0);
}

TEST_F(Direct, BothIndicesNonZeroIgnoreTheCoLocatedMotion) {
    for (mb_info* n : {mb->nb_a, mb->nb_b, mb->nb_c})
        make_inter(n, 1, 2, mv_pack(6, 6), mv_pack(2, 2));
    make_inter(col(), 0, -1, 0, 0);
    derive();
    EXPECT_EQ(mb->mv_l0[15], mv_pack(6, 6));
    EXPECT_EQ(mb->mv_l1[0], mv_pack(2, 2));
    EXPECT_EQ(mb->part_shape, 0);
}

TEST_F(Direct, SixteenByEightCoLocatedGivesSixteenByEight) {
    for (mb_info* n : {mb->nb_a, mb->nb_b, mb->nb_c})
        make_inter(n, 0, 0, mv_pack(9, 9), mv_pack(3, 3));
    make_inter(col(), 0, -1, 0, 0);
    col()->part_shape = 1;
    for (int i = 8; i < 16; ++i) col()->mv_l0[i] = mv_pack(30, 0);
    derive();
    EXPECT_EQ(mb->part_shape, 1);
    EXPECT_EQ(mb->mv_l0[0], zero_mv);
    EXPECT_EQ(mb->mv_l1[7], zero_mv);
    EXPECT_EQ(mb->mv_l0[8], mv_pack(9, 9));
    EXPECT_EQ(mb->mv_l1[15], mv_pack(3, 3));
}

TEST_F(Direct, SplitCoLocatedMbWithAllBlocksStillIsOnePartition) {
    for (mb_info* n : {mb->nb_a, mb->nb_b, mb->nb_c})
        make_inter(n, 0, 0, mv_pack(9, 9), mv_pack(3, 3));
    make_inter(col(), 0, -1, mv_pack(1, 1), 0);
    col()->mb_class = 1;
    col()->part_shape = 3;
    std::memset(col()->sub_shape, 3, 4);
    derive();
    EXPECT_EQ(mb->mb_class, 0);
    EXPECT_EQ(mb->part_shape, 0);
    // One corner block moves: with inference its 8x8 block takes predictors.
    col()->mv_l0[15] = mv_pack(5, 0);
    derive();
    EXPECT_EQ(mb->part_shape, 3);
    EXPECT_EQ(mb->mv_l0[10], mv_pack(9, 9));
    EXPECT_EQ(mb->mv_l0[0], zero_mv);
    // Without inference each 4x4 block follows its own co-located block.
    ctx()->direct_8x8_inference_flag = 0;
    derive();
    EXPECT_EQ(mb->mv_l0[15], mv_pack(9, 9));
    EXPECT_EQ(mb->mv_l0[14], zero_mv);
    EXPECT_EQ(mb->sub_shape[3], 3);
    EXPECT_EQ(mb->sub_shape[0], 0);
}

TEST_F(Direct, TemporalIntraCoLocatedGivesZeroVectorsAndIndicesZero) {
    ctx()->direct_spatial_mv_pred_flag = 0;
    col()->intra = 1;
    std::memset(col()->ref_idx_l0, -1, 4);
    derive();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(mb->ref_idx_l0[k] | mb->ref_idx_l1[k], 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mb->mv_l0[i] | mb->mv_l1[i], zero_mv);
    EXPECT_EQ(direct_ok, 1);
    // No co-located picture at all: the same.
    ctx()->no_colocated = 1;
    col()->intra = 0;
    derive();
    EXPECT_EQ(ctx()->col_mb, ctx()->unavail_mb);
    EXPECT_EQ(mb->mv_l0[3], zero_mv);
}

TEST_F(Direct, TemporalScalesByPocDistances) {
    ctx()->direct_spatial_mv_pred_flag = 0;
    // Co-located ref 1 maps to current list-0 index 1: tb = 6, td = 6 + 8 = 14.
    make_inter(col(), 1, -1, mv_pack(28, -28), 0);
    derive();
    EXPECT_EQ(mb->ref_idx_l0[0], 1);
    EXPECT_EQ(mb->ref_idx_l1[0], 0);
    // tx = (16384 + 7) / 14 = 1170, DSF = (6 * 1170 + 32) >> 6 = 110.
    EXPECT_EQ(mb->mv_l0[0], mv_pack((110 * 28 + 128) >> 8, (110 * -28 + 128) >> 8));
    EXPECT_EQ(mb->mv_l1[0], mv_pack(12 - 28, -12 + 28));
    // Arithmetic shifts: DSF 128, cx = -3 gives -1 and mvL1 = 2.
    ctx()->poc_dist_l0[1] = 8;
    ctx()->poc_dist_l1[0] = -8;
    make_inter(col(), 1, -1, mv_pack(-3, 0), 0);
    derive();
    EXPECT_EQ(mv_x(mb->mv_l0[0]), -1);
    EXPECT_EQ(mv_x(mb->mv_l1[0]), 2);
}

TEST_F(Direct, TemporalWithoutScaling) {
    ctx()->direct_spatial_mv_pred_flag = 0;
    make_inter(col(), 0, -1, mv_pack(7, -5), 0);
    pics[0][0].ref_marking = 2;  // long-term list-0 picture
    derive();
    EXPECT_EQ(mb->mv_l0[0], mv_pack(7, -5));
    EXPECT_EQ(mb->mv_l1[0], zero_mv);
    pics[0][0].ref_marking = 1;
    ctx()->poc_dist_l0[0] = ctx()->poc_dist_l1[0] = 3;  // the same picture order
    derive();
    EXPECT_EQ(mb->mv_l0[0], mv_pack(7, -5));
    EXPECT_EQ(mb->mv_l1[0], zero_mv);
}

TEST_F(Direct, TemporalClipsDistancesAndScaleFactor) {
    ctx()->direct_spatial_mv_pred_flag = 0;
    make_inter(col(), 0, -1, mv_pack(256, 0), 0);
    // tb = 127, td = 1: DSF 32512 clipped to 1023.
    ctx()->poc_dist_l0[0] = 127;
    ctx()->poc_dist_l1[0] = 126;
    derive();
    EXPECT_EQ(mv_x(mb->mv_l0[0]), (1023 * 256 + 128) >> 8);
    // tb = -128, td = 1: -1024.
    ctx()->poc_dist_l0[0] = -128;
    ctx()->poc_dist_l1[0] = -129;
    derive();
    EXPECT_EQ(mv_x(mb->mv_l0[0]), -1024);
    // Beyond the table: tb = 200 -> 127, td = -300 -> -128.
    ctx()->poc_dist_l0[0] = 200;
    ctx()->poc_dist_l1[0] = 500;
    derive();
    EXPECT_EQ(mv_x(mb->mv_l0[0]), (((127 * -128 + 32) >> 6) * 256 + 128) >> 8);
}

TEST_F(Direct, TemporalMapsByTheCoLocatedSliceKind) {
    ctx()->direct_spatial_mv_pred_flag = 0;
    ctx()->col_num_ref_l1 = 2;
    ctx()->col_map_p_l0[2] = 3;
    ctx()->col_map_b_l0[2] = 1;
    ctx()->col_map_b_l1[1] = 2;
    // A P co-located MB: its list-1 indices are never read.
    make_inter(col(), 2, 1, mv_pack(4, 0), mv_pack(8, 0));
    derive();
    EXPECT_EQ(mb->ref_idx_l0[0], 3);
    // B: list 0 through the B map; list 1 only where list 0 is unused.
    col()->slice_num = 1;
    derive();
    EXPECT_EQ(mb->ref_idx_l0[0], 1);
    std::memset(col()->ref_idx_l0, -1, 4);
    derive();
    EXPECT_EQ(mb->ref_idx_l0[0], 2);
    EXPECT_EQ(mb->mv_l1[0], mv_pack(mv_x(mb->mv_l0[0]) - 8, 0)) << "the list-1 vector is scaled";
    // An index without a counterpart: index 0 and not ok.
    ctx()->col_map_b_l1[1] = -1;
    derive();
    EXPECT_EQ(mb->ref_idx_l0[0], 0);
    EXPECT_EQ(direct_ok, 0);
}

TEST_F(Direct, TemporalSplitCoLocatedWithInferenceTakesCorners) {
    ctx()->direct_spatial_mv_pred_flag = 0;
    ctx()->poc_dist_l0[0] = ctx()->poc_dist_l1[0] = 0;  // vectors unscaled
    make_inter(col(), 0, -1, 0, 0);
    col()->mb_class = 1;
    col()->part_shape = 3;
    std::memset(col()->sub_shape, 3, 4);
    for (int i = 0; i < 16; ++i) col()->mv_l0[i] = mv_pack(i, 0);
    derive();
    EXPECT_EQ(mb->part_shape, 3);
    EXPECT_EQ(mb->sub_shape[1], 0);
    EXPECT_EQ(mb->mv_l0[2], mv_pack(3, 0));
    EXPECT_EQ(mb->mv_l0[14], mv_pack(15, 0));
    ctx()->direct_8x8_inference_flag = 0;
    derive();
    EXPECT_EQ(mb->sub_shape[1], 3);
    EXPECT_EQ(mb->mv_l0[2], mv_pack(2, 0));
    EXPECT_EQ(mb->mv_l0[7], mv_pack(7, 0));
}

TEST_F(Direct, FieldFromFramePairHalvesTowardZero) {
    ctx()->direct_spatial_mv_pred_flag = 0;
    ctx()->col_structure = 2;
    ctx()->poc_dist_l0[0] = ctx()->poc_dist_l1[0] = 0;  // vectors unscaled
    // Current field MB (1, 0): the pair is frame rows 0 and 1 at column 1.
    mb = s.at(1, 0);
    make_inter(&col_array[1], 0, -1, mv_pack(0, -3), 0);
    make_inter(&col_array[4], 0, -1, mv_pack(0, 5), 0);
    derive();
    EXPECT_EQ(ctx()->col_mb, &col_array[4]);
    EXPECT_EQ(mv_y(mb->mv_l0[0]), -1);
    EXPECT_EQ(mv_y(mb->mv_l0[15]), 2);
    EXPECT_EQ(mb->part_shape, 1);
}

TEST_F(Direct, FrameFromFieldDoublesAndTakesTheHalfOfTheRow) {
    ctx()->direct_spatial_mv_pred_flag = 0;
    ctx()->col_structure = 1;
    ctx()->poc_dist_l0[0] = ctx()->poc_dist_l1[0] = 0;
    // Frame MB row 1 (odd) lies in field MB row 0, lower half.
    mb = s.at(1, 1);
    make_inter(&col_array[1], 0, -1, 0, 0);
    col_array[1].part_shape = 1;
    for (int i = 8; i < 16; ++i) col_array[1].mv_l0[i] = mv_pack(1, 3);
    derive();
    EXPECT_EQ(ctx()->col_mb, &col_array[1]);
    EXPECT_EQ(mb->mv_l0[0], mv_pack(1, 6));
    EXPECT_EQ(mb->part_shape, 0);
}

TEST_F(Direct, EightByEightFormsFollowTheWholeMbForms) {
    for (bool spatial : {true, false}) {
        ctx()->direct_spatial_mv_pred_flag = spatial;
        for (mb_info* n : {mb->nb_a, mb->nb_b, mb->nb_c})
            make_inter(n, 0, 0, mv_pack(9, 9), mv_pack(3, 3));
        make_inter(col(), 1, -1, mv_pack(1, 0), 0);
        col()->mb_class = 1;
        col()->part_shape = 3;
        col()->mv_l0[15] = mv_pack(40, 8);
        derive();
        packed_mv whole[2][16];
        std::memcpy(whole[0], mb->mv_l0, sizeof whole[0]);
        std::memcpy(whole[1], mb->mv_l1, sizeof whole[1]);
        const std::vector<int8_t> refs(mb->ref_idx_l0, mb->ref_idx_l0 + 4);
        std::memset(mb->mv_l0, 0x55, MB_VECTORS_BYTES);
        direct_spatial_pred pred;
        if (spatial) direct_spatial_ref_mvp(mb, ctx(), &pred);
        for (int k = 0; k < 4; ++k) {
            if (spatial) {
                mb->ref_idx_l0[k] = static_cast<int8_t>(pred.ref[0]);
                mb->ref_idx_l1[k] = static_cast<int8_t>(pred.ref[1]);
                direct_spatial_mv_8x8(mb, k, ctx(), pred);
            } else {
                int use_l1, none, ok = 1;
                direct_temporal_ref_8x8(mb, k, ctx(), &use_l1, &none, &ok);
                direct_temporal_mv_8x8(mb, k, none, ctx(), use_l1);
            }
        }
        EXPECT_EQ(std::vector<int8_t>(mb->ref_idx_l0, mb->ref_idx_l0 + 4), refs);
        EXPECT_EQ(0, std::memcmp(whole[0], mb->mv_l0, sizeof whole[0])) << spatial;
        EXPECT_EQ(0, std::memcmp(whole[1], mb->mv_l1, sizeof whole[1])) << spatial;
    }
}

}  // namespace
