#include "video_codec/encoder/mb_search_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "video_codec/encoder/mb_rd.h"

using namespace vcodec;

namespace {

std::unique_ptr<enc_mb_coder> prepared_coder() {
    auto coder = std::make_unique<enc_mb_coder>();
    mbenc_ctx_init(coder.get());
    return coder;
}

// ref_idx lengths: none coded for one reference, te(v) of one bit for two,
// ue(v) for more (1, 3, 3, 5, 5 ... bits; 11 for index 32).
TEST(MbSearchSupport, ReferenceIndexLengthsFollowTheListLengths) {
    struct row {
        int cnt0, cnt1;
        std::vector<int> l0, l1;
    };
    const row rows[] = {
        {1, 1, {0}, {0}},
        {0, 1, {0}, {0}},
        {2, 1, {1, 1}, {0}},
        {1, 2, {0}, {1, 1}},
        {3, 5, {1, 3, 3}, {1, 3, 3, 5, 5}},
    };
    for (const row& r : rows) {
        auto coder = prepared_coder();
        std::fill(std::begin(coder->bits.ref_bits_l0_entries),
                  std::end(coder->bits.ref_bits_l0_entries), 0xEE);
        std::fill(std::begin(coder->bits.ref_bits_l1_entries),
                  std::end(coder->bits.ref_bits_l1_entries), 0xEE);
        coder->bits.qp_delta_bits = 9;
        coder->penalty_qp = 30;
        slice_context slice{};
        slice.num_ref_l0 = static_cast<int8_t>(r.cnt0);
        slice.num_ref_l1 = static_cast<int8_t>(r.cnt1);
        slice_init_ref_maps(&slice, coder.get());
        EXPECT_EQ(coder->penalty_qp, -1) << r.cnt0;
        EXPECT_EQ(coder->bits.qp_delta_bits, 1);
        EXPECT_EQ(coder->bits.ref_bits_l0[-1], 0);
        EXPECT_EQ(coder->bits.ref_bits_l1[-1], 0);
        for (size_t i = 0; i < r.l0.size(); ++i)
            EXPECT_EQ(coder->bits.ref_bits_l0[i], r.l0[i]) << r.cnt0 << " refs, index " << i;
        for (size_t i = 0; i < r.l1.size(); ++i)
            EXPECT_EQ(coder->bits.ref_bits_l1[i], r.l1[i]) << r.cnt1 << " refs, index " << i;
    }
    auto coder = prepared_coder();
    slice_context slice{};
    slice.num_ref_l0 = 33;
    slice_init_ref_maps(&slice, coder.get());
    EXPECT_EQ(coder->bits.ref_bits_l0[32], 11);
}

// (2r + 1) times the QP's weight, 2^((QP - 12) / 6) rounded, QP 12 and below
// weighing 1; nothing for a list of one reference.
TEST(MbSearchSupport, ReferencePenaltiesByListAndQp) {
    struct row {
        int cnt0, cnt1, qp;
        std::vector<int32_t> penalty;
    };
    const row rows[] = {
        {1, 1, 30, {0, 0}},
        {2, 1, 30, {8, 24, 0}},
        {1, 3, 24, {0, 4, 12, 20}},
        {2, 2, 5, {1, 3, 1, 3}},
        {3, 2, 51, {91, 273, 455, 91, 273}},
    };
    for (const row& r : rows) {
        auto coder = prepared_coder();
        me_build_ref_penalties(r.cnt0, r.cnt1, coder.get(), r.qp);
        for (size_t i = 0; i < r.penalty.size(); ++i)
            EXPECT_EQ(coder->ref_penalty[i], r.penalty[i])
                << r.cnt0 << "+" << r.cnt1 << " at QP " << r.qp << ", index " << i;
    }
}

TEST(MbSearchSupport, PenaltiesAreBuiltAgainWhenTheQpOrAListLengthChanges) {
    // A frame macroblock of a pair with one reference per list, then the
    // field macroblocks beside it with two, at the same QP.
    auto coder = prepared_coder();
    me_ref_penalties_for(coder.get(), 1, 1, 30);
    EXPECT_EQ(coder->ref_penalty[1], 0);
    me_ref_penalties_for(coder.get(), 2, 2, 30);
    EXPECT_EQ(std::vector<int32_t>(coder->ref_penalty, coder->ref_penalty + 4),
              (std::vector<int32_t>{8, 24, 8, 24}));
    me_ref_penalties_for(coder.get(), 2, 2, 24);
    EXPECT_EQ(coder->ref_penalty[1], 12);
}

TEST(MbSearchSupport, SeedsEachListsReferencesWithItsVector) {
    auto coder = prepared_coder();
    std::fill(std::begin(coder->best16_mv), std::end(coder->best16_mv), 0xABCDu);
    me_seed_best16_mv(coder.get(), 2, 3, 11, 22);
    const packed_mv expected[6] = {11, 11, 22, 22, 22, 0xABCD};
    for (int j = 0; j < 6; ++j) EXPECT_EQ(coder->best16_mv[j], expected[j]) << j;
}

// A 3x2 neighbourhood around the current macroblock; each neighbour's
// vectors and references name it and the block they belong to.
TEST(MbSearchSupport, NeighbourSlotsFromTheAvailableNeighbours) {
    enum { kLeft = 1, kTopLeft = 2, kTop = 3, kTopRight = 4 };
    struct slot {
        int who, block, ref8;  // who 0: empty
    };
    struct row {
        bool left, top_left, top, top_right;
        int nb_count;
        slot slots[6];
    };
    const row rows[] = {
        {true,
         true,
         true,
         true,
         2,
         {{kLeft, 11, 3},
          {kLeft, 3, 1},
          {kTop, 12, 2},
          {kTop, 14, 3},
          {kTopRight, 12, 2},
          {kTopRight, 12, 2}}},
        {true,
         true,
         true,
         false,
         2,
         {{kLeft, 11, 3},
          {kLeft, 3, 1},
          {kTop, 12, 2},
          {kTop, 14, 3},
          {kTopLeft, 15, 3},
          {kTop, 13, 2}}},
        {true,
         false,
         true,
         false,
         1,
         {{kLeft, 11, 3}, {kLeft, 3, 1}, {kTop, 12, 2}, {kTop, 14, 3}, {0, 0, 0}, {kTop, 13, 2}}},
        {false,
         false,
         false,
         false,
         0,
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {true,
         true,
         false,
         false,
         1,
         {{kLeft, 11, 3}, {kLeft, 3, 1}, {0, 0, 0}, {0, 0, 0}, {kTopLeft, 15, 3}, {0, 0, 0}}},
        {false,
         false,
         false,
         true,
         1,
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {kTopRight, 12, 2}, {kTopRight, 12, 2}}},
    };
    const auto vector_of = [](int who, int list, int block) {
        return static_cast<packed_mv>(1000 * who + 100 * list + block + 1);
    };
    for (const row& r : rows) {
        mb_info mbs[5] = {};
        packed_mv vectors[5][2][16];
        for (int who = 0; who < 5; ++who) {
            mbs[who].mv_l0 = vectors[who][0];
            mbs[who].mv_l1 = vectors[who][1];
            for (int b = 0; b < 16; ++b)
                for (int list = 0; list < 2; ++list)
                    vectors[who][list][b] = vector_of(who, list, b);
            for (int k = 0; k < 4; ++k) {
                mbs[who].ref_idx_l0[k] = static_cast<int8_t>(10 * who + k);
                mbs[who].ref_idx_l1[k] = static_cast<int8_t>(10 * who + 5 + k);
            }
        }
        mb_info& cur = mbs[0];
        cur.slice_num = 3;
        // An absent neighbour and one of another slice are both unavailable.
        mbs[kLeft].slice_num = static_cast<int16_t>(r.left ? 3 : 1);
        mbs[kTopLeft].slice_num = static_cast<int16_t>(r.top_left ? 3 : -1);
        mbs[kTop].slice_num = static_cast<int16_t>(r.top ? 3 : 1);
        mbs[kTopRight].slice_num = 3;
        cur.nb_a = &mbs[kLeft];
        cur.nb_d = &mbs[kTopLeft];
        cur.nb_b = &mbs[kTop];
        cur.nb_c = r.top_right ? &mbs[kTopRight] : nullptr;
        auto coder = prepared_coder();
        mb_gather_mv_neighbours(&cur, coder.get());
        EXPECT_EQ(coder->nb_count, r.nb_count);
        for (int s = 0; s < 6; ++s) {
            const mv_neighbour_slot& got = coder->mv_neighbours[s];
            const slot& want = r.slots[s];
            SCOPED_TRACE(testing::Message() << "slot " << s << ", nb_count " << r.nb_count);
            if (!want.who) {
                EXPECT_EQ(got.ref_l0, -1);
                EXPECT_EQ(got.ref_l1, -1);
                EXPECT_EQ(got.mv_l0, 0u);
                EXPECT_EQ(got.mv_l1, 0u);
                continue;
            }
            EXPECT_EQ(got.mv_l0, vector_of(want.who, 0, want.block));
            EXPECT_EQ(got.mv_l1, vector_of(want.who, 1, want.block));
            EXPECT_EQ(got.ref_l0, 10 * want.who + want.ref8);
            EXPECT_EQ(got.ref_l1, 10 * want.who + 5 + want.ref8);
        }
    }
}

}  // namespace

// The full B decision's weights follow the macroblock's own QP: the mode
// weight floor(128 x 0.85 x 2^((QP - 12) / 3)), the three exit thresholds,
// and the se(v) length of the QP change from the slice's previous QP.
TEST(MbRdSetup, WeightsAndThresholdsFollowTheMacroblockQp) {
    const struct {
        int qp, prev_qp;
        int32_t lambda, direct_exit, inter16_exit, partition_exit;
        int qp_delta_bits;
    } cases[] = {
        {0, 0, 6, 650, 680, 1370, 1},           {12, 14, 108, 660, 690, 1370, 5},
        {24, 24, 1740, 915, 4675, 6440, 1},     {26, 25, 2763, 1090, 6015, 8130, 3},
        {40, 30, 70184, 6200, 10170, 22130, 9}, {51, 51, 891289, 13650, 10470, 33830, 1},
    };
    for (const auto& c : cases) {
        auto coder = prepared_coder();
        enc_slice_state state{};
        state.prev_qp = c.prev_qp;
        mb_info mb{};
        mb.mb_qp = static_cast<uint8_t>(c.qp);
        slice_context slice{};
        slice.enc = &state;
        slice.cur_mb = &mb;
        mb_rd_setup(coder.get(), &slice);
        EXPECT_EQ(coder->lambda_mode, c.lambda) << "QP " << c.qp;
        EXPECT_EQ(coder->direct_exit_threshold, c.direct_exit) << "QP " << c.qp;
        EXPECT_EQ(coder->inter16_exit_threshold, c.inter16_exit) << "QP " << c.qp;
        EXPECT_EQ(coder->partition_exit_threshold, c.partition_exit) << "QP " << c.qp;
        EXPECT_EQ(coder->bits.qp_delta_bits, c.qp_delta_bits) << "QP " << c.qp;
    }
}
